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
#include "record/cache_lock.h"
#include "record/save_video.h"
#include "record/segment_worker.h"
#include "record/shared_user_info.h"

// End codes of a task, and the results of one capture. Bit values.
enum class ExitStatusCode : int
{
    STOP = 1,
    FINISHED = 2,
    FINISHED_STOP = 3,
    GETURL_FAILED = 4,
    REQ_STREAM_FAILED = 8,
    CLOSE_LIVE = 16,
    SPLIT = 32,
    REQUEST_FAST = 64,
};

// First argument of signal_updateItem.
enum class UpdateType : int
{
    STATUS = 1,
    PROGRESS = 2,
    NICKNAME = 4,
    AVATAR = 8,
    BEGIN_RECORD = 16,
    END_RECORD = 32,
};

// First argument of signal_outLog.
enum class DataType : int
{
    CREATE = 1,
    UPDATE = 2,
};

// The payload of signal_outLog: keys in a fixed order.
using LogPayload = SettingsDict;

// The recording task of one monitored streamer. It owns its thread: start() runs the task body
// there; everything it owns (adapter, database accessors, cache file) is used on that thread, and
// it reaches the user interface only through its signals, which are emitted on the task's thread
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
    int currentDoneCount() const { return m_currentDoneCount.load(); }
    std::int64_t last_insert_id() const { return m_last_insert_id.load(); }
    LivePlatform *platform() const { return m_platform.get(); }

    // The steps of the task body, on whatever thread runs it.
    void run();
    std::optional<ExitStatusCode> monitor();
    // 1 live, 0 not live, 2 lookup failed, -1 platform without a check; and the lookup's text.
    std::pair<int, QString> checkUserLive();
    std::optional<QString> getVideoUrl() const;
    ExitStatusCode downloadVideo(const QString &save_path, const QString &video_url);
    void create_log(const QString &start_time);
    void update_log(const QString &start_time, const QString &save_path, const QString &save_filename,
                    std::int64_t file_size, int duration);
    bool is_split(double elapsed_seconds, std::uint64_t file_size) const;
    // Turns a finished segment into its file and completes its entry by the job's id: remux (or
    // the cache kept as .flv, with that said on the card), entry, UPDATE event, then the cache and
    // its sidecar go. Safe on any thread (a background remux while the next segment is captured).
    SegmentOutcome completeSegment(const SegmentJob &job);
    QString getSaveFileName() const;
    // "抖音", "快手" or "虎牙"; empty for another platform.
    static QString platformFolderName(int platform);
    // The streamer's folder name: cleaned nickname, "_", the platform's id made safe for a path, cut
    // to what a file system takes with the id kept whole.
    static QString streamerFolderName(const QString &nickname, const QString &unique_id);

signals:
    void signal_updateItem(int type, const QVariantList &values);
    void finished(int code);
    void signal_outLog(int type, const LogPayload &data);
    void signal_openLive();

private:
    void init();
    void sendStatus(const QString &text);
    void finish(ExitStatusCode code);
    // Creates the platform and streamer folders; the streamer folder, or empty with the reason.
    QString prepareFolder(QString *error);
    void fetchUniqueId();
    void releaseRecordPlace();
    Clock::Duration checkSpanDuration() const;
    // One recorder per streamer folder: locks `folder` for the rest of the task and recovers what
    // a crashed recording left there. False (with the status said) when another task holds it.
    bool takeFolder(const QString &folder);
    void recoverLeftovers(const QString &folder);
    // Finishes entry `id`; true when a row changed (and UPDATE was sent).
    bool finishEntry(std::int64_t id, const QString &start_time, const QString &save_path, const QString &save_filename,
                     std::int64_t file_size, int duration);

    std::shared_ptr<SharedUserInfo> m_userinfo;
    const QString m_root_save_path;
    QString m_nickname;
    std::unique_ptr<LivePlatform> m_platform;
    std::shared_ptr<const Clock> m_clock;
    std::unique_ptr<QThread> m_thread;
    StopFlag m_stop;
    std::atomic<int> m_currentDoneCount{0};
    std::atomic<std::int64_t> m_last_insert_id{0};
    std::atomic<bool> m_started{false};
    CacheLock m_folderLock; // the task's thread only
    // Why the last capture could not write its cache file; empty when it could.
    QString m_writeError;
    // What the last capture got: any bytes at all, and whether it ended by breaking off.
    struct
    {
        bool received = false;
        bool broke_off = false;
    } m_lastCapture;
    // This task holds one of the shared recording places (task thread only).
    bool m_recordPlace = false;
    // Finished segments are remuxed here; declared last so that it ends first.
    SegmentWorker m_worker;
};

inline int code(ExitStatusCode c)
{
    return static_cast<int>(c);
}
inline int code(UpdateType t)
{
    return static_cast<int>(t);
}
inline int code(DataType t)
{
    return static_cast<int>(t);
}
