#include "download_thread.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "base/mylog.h"
#include "base/util.h"

namespace {

std::unique_ptr<LivePlatform> platformFor(int platform)
{
    std::unique_ptr<LivePlatform> adapter = createPlatform(platform);
    if (!adapter)
        throw std::invalid_argument("未知平台");
    return adapter;
}

} // namespace

DownloadThread::DownloadThread(std::shared_ptr<SharedUserInfo> userinfo, const QString &save_path, QObject *parent)
    : QObject(parent), m_userinfo(std::move(userinfo)), m_root_save_path(save_path)
{
    if (!m_userinfo)
        m_userinfo = std::make_shared<SharedUserInfo>();
    m_platform = platformFor(m_userinfo->get().platform);
    init();
}

DownloadThread::DownloadThread(const UserInfo &userinfo, const QString &save_path, QObject *parent)
    : DownloadThread(std::make_shared<SharedUserInfo>(userinfo), save_path, parent)
{}

DownloadThread::DownloadThread(std::shared_ptr<SharedUserInfo> userinfo, const QString &save_path,
                               std::unique_ptr<LivePlatform> platform, QObject *parent)
    : QObject(parent), m_userinfo(std::move(userinfo)), m_root_save_path(save_path), m_platform(std::move(platform))
{
    if (!m_userinfo)
        m_userinfo = std::make_shared<SharedUserInfo>();
    if (!m_platform)
        throw std::invalid_argument("未知平台");
    init();
}

void DownloadThread::init()
{
    qRegisterMetaType<LogPayload>("LogPayload");
    qRegisterMetaType<LogPayload>("SettingsDict");
    m_nickname = keep_alphanumeric_and_chinese(m_userinfo->get().nickname);
    m_clock = Clock::instance();
    m_signals.updateItem = [this](int type, const QVariantList &values) { emit signal_updateItem(type, values); };
    m_signals.outLog = [this](int type, const LogPayload &data) { emit signal_outLog(type, data); };
    m_signals.openLive = [this] { emit signal_openLive(); };
    m_monitor = std::make_unique<MonitorLoop>(m_userinfo, *m_platform, m_stop, m_signals);
    m_session = std::make_unique<RecordingSession>(m_userinfo, m_nickname, *m_platform, m_stop, m_signals);
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("DownloadThread"));
}

DownloadThread::~DownloadThread()
{
    m_stop.set();
    m_thread->wait();
}

void DownloadThread::setClock(std::shared_ptr<const Clock> clock)
{
    if (m_started.load())
        return;
    if (!clock)
        clock = Clock::instance();
    m_clock = clock;
    m_monitor->setClock(clock);
    m_session->setClock(std::move(clock));
}

void DownloadThread::start()
{
    if (m_started.exchange(true))
        return;
    m_stop.clear();
    m_thread->start();
}

void DownloadThread::stop()
{
    m_stop.set();
}

bool DownloadThread::wait(unsigned long ms)
{
    return m_thread->wait(ms);
}

bool DownloadThread::isRunning() const
{
    return m_thread->isRunning();
}

void DownloadThread::finish(ExitStatusCode c)
{
    emit finished(code(c));
}

std::optional<ExitStatusCode> DownloadThread::monitor()
{
    return m_monitor->monitor(m_place);
}

void DownloadThread::run()
{
    ExitStatusCode exit_code = ExitStatusCode::FINISHED;
    try {
        MonitorStart start;
        for (;;) {
            // A live result of the pass has taken a recording place; every way out before the
            // live period gives it back.
            bool continued = false;
            const std::optional<ExitStatusCode> ended = m_monitor->monitor(m_place, start, &continued);
            if (ended == ExitStatusCode::REQUEST_FAST) {
                m_place.release();
                m_session->close();
                finish(ExitStatusCode::REQUEST_FAST);
                return;
            }
            if (m_stop.isSet()) {
                m_place.release();
                m_session->close();
                finish(ExitStatusCode::STOP);
                return;
            }
            if (ended) {
                // The platform says the broadcast is over, and contMonitor is off.
                m_place.release();
                m_session->close();
                m_stop.set();
                finish(*ended);
                return;
            }
            const std::optional<QString> video_url = getVideoUrl();
            if (!video_url) {
                m_place.release();
                m_session->close();
                m_stop.set();
                finish(ExitStatusCode::GETURL_FAILED);
                return;
            }
            const RecordingSession::PeriodEnd end = m_session->record(m_root_save_path, *video_url, m_place, continued);
            exit_code = end.code;
            if (end.end_task) {
                m_place.release();
                m_session->close();
                m_stop.set();
                finish(exit_code);
                return;
            }
            if (m_stop.isSet()) {
                m_place.release();
                m_session->close();
                finish(exit_code);
                return;
            }
            if (end.split_limit && !config.basic().contMonitor) {
                m_session->close();
                m_stop.set();
                finish(ExitStatusCode::SPLIT);
                return;
            }
            start = end.next;
            m_clock->sleep(std::chrono::seconds(1), &m_stop);
        }
    } catch (const std::exception &e) {
        Logout("录制任务异常 {}", e.what());
    } catch (...) {
        Logout("录制任务异常");
    }
    m_session->close();
    m_place.release();
    m_stop.set();
    finish(exit_code);
}
