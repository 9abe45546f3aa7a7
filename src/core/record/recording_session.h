#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "config/config_manager.h"
#include "platform/live_platform.h"
#include "record/cache_lock.h"
#include "record/monitor_loop.h"
#include "record/segment_worker.h"
#include "record/shared_user_info.h"
#include "record/task_codes.h"

// The recording half of a task: one live period of a streamer, segment after segment, into the
// streamer's folder, each segment with its recording entry. The capture runs on the task's thread
// and writes each segment's file once, as the stream arrives; the entries (and the recovery of
// what a crash left) are written on the session's segment worker, in order, so that a busy
// database never holds up the capture, the next request or the next monitoring pass. A segment's sidecar, written
// before its entry, keeps what the database has not taken yet.
class RecordingSession final
{
public:
    RecordingSession(std::shared_ptr<SharedUserInfo> userinfo, QString nickname, LivePlatform &platform, StopFlag &stop,
                     const TaskSignals &events);
    ~RecordingSession();
    RecordingSession(const RecordingSession &) = delete;
    RecordingSession &operator=(const RecordingSession &) = delete;

    void setClock(std::shared_ptr<const Clock> clock) { m_clock = std::move(clock); }

    // How a live period ended.
    struct PeriodEnd
    {
        ExitStatusCode code = ExitStatusCode::FINISHED;
        bool end_task = false;    // nothing more can be recorded (folder, lock, write error): the card keeps the text
        bool split_limit = false; // the broadcast reached maxSplitCount segments
        MonitorStart next;        // how the monitoring pass that follows begins
    };
    // Records from `video_url` into the streamer folder under `root` (or under the streamer's own
    // save folder, which takes its place; the streamer's own settings are taken as they stand now,
    // for the whole live period) until its stream ends or
    // fails, a stop, the split limit or a full disk. Whether the broadcast goes on is then the
    // platform's to say (the next monitoring pass, as `next` describes). `place` is held while
    // recording; it stays held when the stream ended with media, for the broadcast's next stream.
    // `continued`: the broadcast recorded before goes on (no BEGIN_RECORD, its segments count on).
    PeriodEnd record(const QString &root, const QString &video_url, RecordPlace &place, bool continued = false);
    // Waits for the entries (and recoveries) given to the worker so far.
    void drain() { m_worker.drain(); }
    // At the task's end: the entries written, the folder let go. A database another program keeps
    // locked is waited for a few seconds only; the entries it did not take then stay with their
    // sidecars, which the next task of the folder or the next start completes them from.
    void close();

    int currentDoneCount() const { return m_currentDoneCount.load(); }
    // Splits made in the broadcast being recorded.
    int broadcastSplitCount() const { return m_broadcastSplits.load(); }
    std::int64_t last_insert_id() const { return m_last_insert_id.load(); }

    ExitStatusCode downloadVideo(const QString &save_path, const QString &video_url);
    void create_log(const QString &start_time);
    void update_log(const QString &start_time, const QString &save_path, const QString &save_filename,
                    std::int64_t file_size, int duration);
    bool is_split(double elapsed_seconds, std::uint64_t file_size) const;
    QString getSaveFileName() const;

private:
    struct Segment;
    struct OpenSegment;
    // A new segment's file in `folder`, its sidecar, and its entry given to the worker; false
    // (m_writeError set) when the file cannot be made.
    bool openSegment(const QString &folder, OpenSegment &out);
    // Completes the segment's file and gives its entry to the worker.
    void finishSegment(OpenSegment &segment, double duration);
    void finishEntry(const std::shared_ptr<Segment> &segment, bool saved, bool kept_for_recovery,
                     const QString &filename, std::int64_t size, int duration);
    void fetchUniqueId();
    // `job` on the segment worker, its database waits cut short once close() has waited enough.
    void post(std::function<void()> job);
    bool closeWaitOver() const;
    // Makes the entry of a segment that begins at `start_time`: its id, 0 when none was made.
    std::int64_t createEntry(const QString &start_time);
    // Creates the platform and streamer folders; the streamer folder, or empty with the reason.
    QString prepareFolder(const QString &root, QString *error);
    // One recorder per streamer folder: locks `folder` for the rest of the task and recovers what
    // a crashed recording left there. False (with the status said) when another task holds it.
    bool takeFolder(const QString &folder);
    void recoverLeftovers(const QString &folder);
    // Finishes entry `id` (and sends UPDATE when a row changed); false when it could not be written
    // (no entry was made, or the database would not take it).
    bool writeEntry(std::int64_t id, const QString &start_time, const QString &save_path, const QString &save_filename,
                    std::int64_t file_size, int duration);
    // Waits, looking once a minute, until the save folder has basic.minFreeSpaceMB free again;
    // false when the task was stopped first.
    bool waitForDiskSpace(const QString &folder);
    bool splitLimitReached() const;

    // The split rule in effect: the settings file's, with the streamer's own over it.
    VideoSplit split() const;

    std::shared_ptr<SharedUserInfo> m_userinfo;
    // The streamer's own settings of the live period being recorded (task thread; is_split reads
    // them from the capture's report on the same thread).
    StreamerSettings m_settings;
    const QString m_nickname;
    LivePlatform &m_platform;
    StopFlag &m_stop;
    const TaskSignals &m_signals;
    std::shared_ptr<const Clock> m_clock;
    std::atomic<int> m_currentDoneCount{0};
    std::atomic<int> m_broadcastSplits{0};
    std::atomic<std::int64_t> m_last_insert_id{0};
    CacheLock m_folderLock;
    RoomLock m_roomLock; // one recorder per room, across programs
    // Why the last capture could not write its segment's file; empty when it could.
    QString m_writeError;
    // What the last capture got: any bytes at all, and whether it ended by breaking off.
    struct
    {
        bool received = false;
        bool broke_off = false;
        bool network_fault = false; // the stream could not be requested at all
        bool low_disk = false;      // ended because the save folder ran short of space
    } m_lastCapture;
    // Captures in a row that received nothing (stream refused, gone, empty).
    int m_noData = 0;
    // Set by close() while it waits for the worker; the moments its lock waits end (task clock,
    // real clock).
    std::atomic<bool> m_closing{false};
    std::atomic<std::int64_t> m_closeDeadline{0};
    std::atomic<std::int64_t> m_closeFloor{0};
    // Entries and recoveries are written here; declared last so that it ends first.
    SegmentWorker m_worker;
};
