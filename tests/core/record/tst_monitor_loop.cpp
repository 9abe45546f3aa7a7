// Monitoring through a network outage: a fault of the network is retried with a growing pause and
// never ends the task; only the platform's refusals count.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/share_data.h"
#include "config/config_manager.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "record/download_thread.h"
#include "record/monitor_loop.h"
#include "record_test_support.h"

using namespace recordtest;

namespace {

// An adapter of a room that is live all along, on a network that is gone between two moments of
// the task's clock: lookups fail as network faults (when `lookups_fail`), stream requests get no
// answer and a stream being read breaks off.
class OutagePlatform final : public LivePlatform
{
public:
    OutagePlatform(std::shared_ptr<const Clock> clock, double from, double to, bool lookups_fail, QByteArray flv,
                   LookupFault fault = LookupFault::Network)
        : m_clock(std::move(clock)), m_start(m_clock->now()), m_from(from), m_to(to), m_lookupsFail(lookups_fail),
          m_flv(std::move(flv)), m_fault(fault)
    {}

    double elapsed() const { return Clock::seconds(m_clock->now() - m_start); }
    bool down() const
    {
        const double t = elapsed();
        return t >= m_from && t < m_to;
    }

    LookupResult getVideoInfo(const QString &) override { return lookup(); }
    LookupResult getUserInfoByUserHomepage(const QString &, const QString &) override { return lookup(); }
    LookupResult getVideoInfoById(const QString &) override { return lookup(); }
    int checkUrlValid(const QString &) override { return 0; }
    LookupResult getVideoInfoBySharelink(const QString &) override { return {}; }
    void changeCookie() override { m_cookieChanges.fetch_add(1); }
    QString get_unique_id(const QString &) override { return QString(); }
    std::unique_ptr<net::StreamResponse> requestVideoStream(const QString &) override
    {
        if (down())
            return nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_streams.push_back(elapsed());
        }
        return std::make_unique<Stream>(*this);
    }

    std::vector<double> lookupTimes() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lookups;
    }
    std::vector<double> streamTimes() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_streams;
    }
    int cookieChanges() const { return m_cookieChanges.load(); }

private:
    // The sample FLV over about ten seconds of the task's clock, or a break-off when the network goes.
    class Stream final : public net::StreamResponse
    {
    public:
        explicit Stream(OutagePlatform &owner) : m_owner(owner) {}
        long status() const override { return 200; }
        const net::Fields &headers() const override { return m_headers; }
        std::string header(std::string_view) const override { return {}; }
        std::string error() const override { return "connection reset"; }
        ReadResult read(char *buffer, std::size_t max) override
        {
            if (m_offset >= m_owner.m_flv.size())
                return {ReadStatus::End, 0};
            m_owner.m_clock->sleep(std::chrono::milliseconds(10000 * 1024 / std::max(1, int(m_owner.m_flv.size()))));
            if (m_owner.down())
                return {ReadStatus::Error, 0};
            const std::size_t n = std::min<std::size_t>(max, std::size_t(m_owner.m_flv.size() - m_offset));
            std::memcpy(buffer, m_owner.m_flv.constData() + m_offset, n);
            m_offset += int(n);
            return {ReadStatus::Data, n};
        }
        void close() override {}

    private:
        OutagePlatform &m_owner;
        net::Fields m_headers;
        int m_offset = 0;
    };

    LookupResult lookup()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lookups.push_back(elapsed());
        }
        if (m_lookupsFail && down()) {
            setLastFault(m_fault);
            return {};
        }
        setLastFault(LookupFault::None);
        return {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://cdn/live.flv")}}), QString()};
    }

    std::shared_ptr<const Clock> m_clock;
    Clock::TimePoint m_start;
    double m_from;
    double m_to;
    bool m_lookupsFail;
    QByteArray m_flv;
    LookupFault m_fault;
    mutable std::mutex m_lock;
    std::vector<double> m_lookups;
    std::vector<double> m_streams;
    std::atomic<int> m_cookieChanges{0};
};

} // namespace

class TestMonitorLoop final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_media;
    QByteArray m_flv;

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        const QString flv = makeFlv(m_media.path(), 10);
        QVERIFY2(!flv.isEmpty(), "ffmpeg could not make the sample FLV");
        QFile f(flv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        m_flv = f.readAll();
        UserTable users;
        users.create_table();
        users.close();
        LogTable log;
        log.create_table();
        log.close();
    }

    void retryDelayGrowsToFiveMinutes_data()
    {
        QTest::addColumn<int>("faults");
        QTest::addColumn<int>("seconds");
        QTest::newRow("first") << 1 << 15;
        QTest::newRow("second") << 2 << 30;
        QTest::newRow("third") << 3 << 60;
        QTest::newRow("fifth") << 5 << 240;
        QTest::newRow("sixth: the cap") << 6 << 300;
        QTest::newRow("many") << 40 << 300;
    }
    void retryDelayGrowsToFiveMinutes()
    {
        QFETCH(int, faults);
        QFETCH(int, seconds);
        QCOMPARE(std::chrono::duration_cast<std::chrono::seconds>(MonitorLoop::networkRetryDelay(faults)).count(),
                 qint64(seconds));
    }

    // The platform's refusals (and lookups that say nothing of why) still count: the third in a
    // row ends the task, each answered by another cookie.
    void refusalsStillEndTheTask_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("refused") << int(LookupFault::Refusal);
        QTest::newRow("no reason given") << int(LookupFault::None);
    }
    void refusalsStillEndTheTask()
    {
        QFETCH(int, fault);
        BasicSetting basic;
        basic.checkSpan = 10;
        basic.concurrencyTask = 5;
        config.setBasic(basic);
        auto clock = std::make_shared<FastClock>(100);
        auto owned = std::make_unique<OutagePlatform>(clock, 0, 1e9, true, m_flv, static_cast<LookupFault>(fault));
        OutagePlatform *platform = owned.get();
        UserInfo info(PlatformType::DOUYIN);
        info.nickname = QStringLiteral("拒绝");
        info.web_rid = QStringLiteral("R-refused");
        QTemporaryDir save;
        DownloadThread task(std::make_shared<SharedUserInfo>(info), save.path(), std::move(owned));
        task.setClock(clock);
        QList<int> finished;
        connect(
            &task, &DownloadThread::finished, this, [&](int c) { finished << c; }, Qt::QueuedConnection);
        task.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished, QList<int>{code(ExitStatusCode::REQUEST_FAST)}, waitMs());
        QCOMPARE(int(platform->lookupTimes().size()), 3);
        QCOMPARE(platform->cookieChanges(), 3);
    }

    // The network gone from 20 s to 80 s of a broadcast that goes on: the task lives on, says so on
    // the card, changes no cookie and records again once the network is back.
    void outageKeepsTheTaskAndRecordsAgain_data()
    {
        QTest::addColumn<bool>("contMonitor");
        QTest::addColumn<bool>("lookupsFail");
        QTest::addColumn<int>("checksDuring"); // lookups while the network is gone
        QTest::newRow("contMonitor on") << true << true << 3;
        // Without contMonitor the platform is asked the same way: the network says nothing of the broadcast.
        QTest::newRow("contMonitor off") << false << true << 3;
        QTest::newRow("only the stream server unreachable, contMonitor off") << false << false << 0;
    }
    void outageKeepsTheTaskAndRecordsAgain()
    {
        QFETCH(bool, contMonitor);
        QFETCH(bool, lookupsFail);
        QFETCH(int, checksDuring);
        BasicSetting basic;
        basic.checkSpan = 10;
        basic.concurrencyTask = 5;
        basic.contMonitor = contMonitor;
        basic.resolution = QStringLiteral("蓝光");
        config.setBasic(basic);

        auto clock = std::make_shared<FastClock>(25);
        auto owned = std::make_unique<OutagePlatform>(clock, 20, 80, lookupsFail, m_flv);
        OutagePlatform *platform = owned.get();
        UserInfo info(PlatformType::DOUYIN);
        info.nickname = QStringLiteral("网络");
        info.web_rid = QStringLiteral("R-net");
        QTemporaryDir save;
        DownloadThread task(std::make_shared<SharedUserInfo>(info), save.path(), std::move(owned));
        task.setClock(clock);
        QStringList statuses;
        int finished = 0;
        int created = 0;
        connect(
            &task, &DownloadThread::signal_updateItem, this,
            [&](int kind, const QVariantList &values) {
                if (kind == code(UpdateType::STATUS))
                    statuses << values.value(0).toString();
            },
            Qt::QueuedConnection);
        connect(
            &task, &DownloadThread::finished, this, [&](int) { ++finished; }, Qt::QueuedConnection);
        connect(
            &task, &DownloadThread::signal_outLog, this,
            [&](int kind, const LogPayload &) { created += kind == code(DataType::CREATE); }, Qt::QueuedConnection);
        task.start();
        QTRY_VERIFY_WITH_TIMEOUT(platform->elapsed() >= 180, waitMs(60000));
        QCoreApplication::processEvents();
        QVERIFY(task.isRunning());
        QCOMPARE(finished, 0);
        task.stop();
        QVERIFY(task.wait(waitMs(60000)));
        QTRY_COMPARE_WITH_TIMEOUT(finished, 1, waitMs());
        QCOMPARE(platform->cookieChanges(), 0);

        const std::vector<double> streams = platform->streamTimes();
        const auto after = std::find_if(streams.begin(), streams.end(), [](double t) { return t >= 80; });
        QVERIFY2(after != streams.end(), "nothing was recorded after the outage");
        QCOMPARE(created, int(streams.size()));
        if (lookupsFail) {
            QVERIFY(statuses.contains(QStringLiteral("网络异常，15 秒后重试")));
            QVERIFY(statuses.contains(QStringLiteral("网络异常，30 秒后重试")));
            QVERIFY(statuses.contains(QStringLiteral("网络异常，60 秒后重试")));
            const std::vector<double> lookups = platform->lookupTimes();
            const auto back = std::find_if(lookups.begin(), lookups.end(), [](double t) { return t >= 80; });
            QVERIFY(back != lookups.end());
            // 20 s + 1 s, then 15, 30 and 60 s of back-off: the first check after the outage near 126 s
            // (a little later by the real time the remuxes and requests take on the fast clock).
            QVERIFY2(*back > 120 && *back < 140, qPrintable(QString::number(*back)));
            QVERIFY2(*after - *back < 5, qPrintable(QString::number(*after)));
            const int during =
                int(std::count_if(lookups.begin(), lookups.end(), [](double t) { return t >= 20 && t < 80; }));
            QCOMPARE(during, checksDuring);
        } else {
            // Lookups answer: the stream is asked for again at every check until it answers.
            QVERIFY(*after < 80 + basic.checkSpan + 5);
        }
    }
};

QTEST_GUILESS_MAIN(TestMonitorLoop)
#include "tst_monitor_loop.moc"
