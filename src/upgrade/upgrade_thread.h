#pragma once

#include <QMutex>
#include <QPair>
#include <QThread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "update/installer_download.h"

// The updater's worker: waits a moment, resolves the share page, downloads and verifies the
// installer, waits a moment, and reports the outcome. It talks to the window only through its
// three signals (queued). A stop request ends it at once, also while it waits on the network.
class UpgradeThread : public QThread
{
    Q_OBJECT
public:
    // (value, maximum) for progress; (bytes in the last interval, bytes in total) for the status.
    using ByteCounts = QPair<qint64, qint64>;

    explicit UpgradeThread(nlohmann::json item, QObject *parent = nullptr);
    // Stops the work and waits for the thread.
    ~UpgradeThread() override;

    void requestStop();
    // The time limits of the four requests (tests shorten them); set before start().
    void setLimits(const ShareRequestLimits &limits) { m_limits = limits; }

    // The outcome, once signal_finished has come.
    DownloadResult result() const;

signals:
    void signal_updateProgress(UpgradeThread::ByteCounts progress);
    void signal_updateStatusText(UpgradeThread::ByteCounts status);
    void signal_finished(bool is_success);

protected:
    void run() override;

private:
    const nlohmann::json m_item;
    ShareRequestLimits m_limits;
    StopFlag m_stop;
    mutable QMutex m_mutex;
    DownloadResult m_result;
};
