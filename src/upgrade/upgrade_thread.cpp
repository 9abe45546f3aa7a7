#include "upgrade_thread.h"

#include <QMetaType>

namespace {

constexpr std::chrono::milliseconds kPause{500};

} // namespace

UpgradeThread::UpgradeThread(nlohmann::json item, QObject *parent) : QThread(parent), m_item(std::move(item))
{
    qRegisterMetaType<UpgradeThread::ByteCounts>("UpgradeThread::ByteCounts");
}

UpgradeThread::~UpgradeThread()
{
    requestStop();
    wait();
}

void UpgradeThread::requestStop()
{
    m_stop.set();
}

DownloadResult UpgradeThread::result() const
{
    QMutexLocker lock(&m_mutex);
    return m_result;
}

void UpgradeThread::run()
{
    const auto clock = Clock::instance();
    if (!clock->sleep(kPause, &m_stop))
        return;
    DownloadReports reports;
    reports.progress = [this](qint64 value, qint64 maximum) { emit signal_updateProgress({value, maximum}); };
    reports.status = [this](qint64 recent, qint64 total) { emit signal_updateStatusText({recent, total}); };
    const DownloadResult result = downloadFile(m_item, reports, &m_stop, m_limits);
    {
        QMutexLocker lock(&m_mutex);
        m_result = result;
    }
    if (!clock->sleep(kPause, &m_stop))
        return;
    emit signal_finished(result.success);
}
