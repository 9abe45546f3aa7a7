#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantList>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "config/config_manager.h"
#include "platform/live_platform.h"
#include "record/monitor_loop.h"
#include "record/recording_session.h"
#include "record/save_video.h"
#include "record/segment_naming.h"
#include "record/shared_user_info.h"
#include "record/task_codes.h"

// The recording task of one monitored streamer. It owns its thread: start() runs the task body
// there, which alternates a monitoring pass (MonitorLoop) and a live period (RecordingSession).
// Everything it owns (adapter, database accessors, cache file) is used on that thread, and it
// reaches the user interface only through its signals, which are emitted on the task's thread
// and so arrive queued at receivers on the user-interface thread.
class DownloadThread final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DownloadThread)

public:
    // The adapter for the record's platform is made here; an unknown platform throws
    // std::invalid_argument with the text "未知平台".
    DownloadThread(std::shared_ptr<SharedUserInfo> userinfo, const QString &save_path, QObject *parent = nullptr);
    DownloadThread(const UserInfo &userinfo, const QString &save_path, QObject *parent = nullptr);
    // With an adapter of the caller's choosing (tests, benchmarks).
    DownloadThread(std::shared_ptr<SharedUserInfo> userinfo, const QString &save_path,
                   std::unique_ptr<LivePlatform> platform, QObject *parent = nullptr);
    // Asks the task to stop and waits for its thread.
    ~DownloadThread() override;

    // Before start(): the clock for every sleep and reading of time (default: Clock::instance()).
    void setClock(std::shared_ptr<const Clock> clock);

    void start();
    void stop();
    bool isStopRequested() const { return m_stop.isSet(); }
    // Waits until the task's thread has ended; false when `ms` ran out first.
    bool wait(unsigned long ms = ULONG_MAX);
    bool isRunning() const;

    std::shared_ptr<SharedUserInfo> userinfo() const { return m_userinfo; }
    QString root_save_path() const { return m_root_save_path; }
    QString nickname() const { return m_nickname; }
    int currentDoneCount() const { return m_session->currentDoneCount(); }
    std::int64_t last_insert_id() const { return m_session->last_insert_id(); }
    LivePlatform *platform() const { return m_platform.get(); }

    // The steps of the task body, on whatever thread runs it.
    void run();
    std::optional<ExitStatusCode> monitor();
    // 1 live, 0 not live, 2 lookup failed, -1 platform without a check; and the lookup's text.
    std::pair<int, QString> checkUserLive() { return m_monitor->checkUserLive(); }
    std::optional<QString> getVideoUrl() const { return m_monitor->getVideoUrl(); }
    // One capture, and its entries written (they are written beside the capture).
    ExitStatusCode downloadVideo(const QString &save_path, const QString &video_url)
    {
        const ExitStatusCode result = m_session->downloadVideo(save_path, video_url);
        m_session->drain();
        return result;
    }
    void create_log(const QString &start_time) { m_session->create_log(start_time); }
    void update_log(const QString &start_time, const QString &save_path, const QString &save_filename,
                    std::int64_t file_size, int duration)
    {
        m_session->update_log(start_time, save_path, save_filename, file_size, duration);
    }
    bool is_split(double elapsed_seconds, std::uint64_t file_size) const
    {
        return m_session->is_split(elapsed_seconds, file_size);
    }
    QString getSaveFileName() const { return m_session->getSaveFileName(); }
    // "抖音", "快手" or "虎牙"; empty for another platform.
    static QString platformFolderName(int platform) { return ::platformFolderName(platform); }
    // The streamer's folder name: cleaned nickname, "_", the platform's id made safe for a path, cut
    // to what a file system takes with the id kept whole.
    static QString streamerFolderName(const QString &nickname, const QString &unique_id)
    {
        return ::streamerFolderName(nickname, unique_id);
    }

signals:
    void signal_updateItem(int type, const QVariantList &values);
    void finished(int code);
    void signal_outLog(int type, const LogPayload &data);
    void signal_openLive();

private:
    void init();
    void finish(ExitStatusCode code);

    std::shared_ptr<SharedUserInfo> m_userinfo;
    const QString m_root_save_path;
    QString m_nickname;
    std::unique_ptr<LivePlatform> m_platform;
    std::shared_ptr<const Clock> m_clock;
    std::unique_ptr<QThread> m_thread;
    StopFlag m_stop;
    std::atomic<bool> m_started{false};
    TaskSignals m_signals;
    RecordPlace m_place; // the task's thread only
    std::unique_ptr<MonitorLoop> m_monitor;
    // Declared last so that its segment worker ends first.
    std::unique_ptr<RecordingSession> m_session;
};
