#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "config/config_manager.h"

// What a recording leaves beside its cache file so that a crash does not orphan the segment:
// the entry it belongs to and the name its file was to get.
struct Sidecar
{
    Sidecar() = default;
    Sidecar(std::int64_t id, QString begin, QString planned)
        : entry_id(id), begin_time(std::move(begin)), planned_name(std::move(planned))
    {}

    std::int64_t entry_id = 0;
    QString begin_time;
    QString planned_name;
    // The file the segment's remux writes (in place only once complete; "<name>.part" until then),
    // or the cache kept under its .flv name; empty before the remux began.
    QString output_name;
    int duration = -1; // the entry's duration once known
};

// "<cache file>.json"
QString sidecarPath(const QString &cache_path);
// Written whole (a temporary file renamed over it); false when it could not be.
bool writeSidecar(const QString &cache_path, const Sidecar &sidecar);
inline bool writeSidecar(const QString &cache_path, std::int64_t entry_id, const QString &begin_time,
                         const QString &planned_name)
{
    return writeSidecar(cache_path, Sidecar{entry_id, begin_time, planned_name});
}
std::optional<Sidecar> readSidecar(const QString &cache_path);
void removeSidecar(const QString &cache_path);

// For a segment remuxed while the next one is captured: renames the cache file and its sidecar
// to the first free "cache_<n>.dat" of its folder and gives the new path; empty when the cache
// could not be renamed (then nothing changed). A sidecar whose cache is gone moves alone.
QString setAsideCache(const QString &cache_path);

// Cache files of a folder a recording may have left: "cache.dat" and "cache_<n>.dat", and those
// whose sidecar is left without them (a segment whose file is made but whose entry is not).
QStringList leftoverCaches(const QString &folder);

// The media time an FLV file holds, in seconds, from its tag timestamps: the spans between
// timestamp restarts (a step back or a jump ahead of more than 5 s) added up. -1 when the file is
// not an FLV. A cut-off last tag is ignored.
double flvMediaSeconds(const QString &path);

// Whether a cache holds anything to watch: an FLV with at least one audio or video frame (sequence
// headers and metadata alone are none), or an MPEG-TS stream. A CDN's error text, an FLV header
// without media, or bytes of no known kind are no recording.
bool cacheHoldsMedia(const QString &path);

// The streamer a folder belongs to, for the entries recovery completes or makes.
struct RecoveryStreamer
{
    int platform = 0;
    std::int64_t uid = 0;
    QString nickname;
    QString user_id;
    QString file_type = QStringLiteral("mp4"); // the remux's container
};

// A recording-log event (kind CREATE or UPDATE and its payload) for whoever shows the history.
struct RecoveryEvent
{
    int kind = 0;
    SettingsDict payload;
};

// Marks entry `id` as one a segment of this process is recording (or no longer): recovery never
// finishes it.
void noteLiveEntry(std::int64_t id, bool live);

// Whether another user may write in `folder`: group- or world-writable without the sticky bit.
// Such a folder is treated like a foreign one.
bool folderOthersMayWrite(const QString &folder);
// Whether `folder` holds anything recoverFolder would finish: leftover caches, part files or
// segment sidecars no running segment holds, or an open entry of the streamer.
bool folderNeedsRecovery(const QString &folder, const RecoveryStreamer &who);

// Turns every leftover of `folder` into a file and a finished entry. A segment's part file
// ("<name>.part", written as the stream came) is completed from its index and renamed into place
// (recoverPartFile); a sidecar whose file is in place gets its entry once the file is read back;
// the entry is the sidecar's by its id. Then every entry of `who` still at status 0 that no sidecar
// of the folder owns is finished from the file it names or marked failed (status 2). Files are
// only deleted once read through (a part file without media). Segments this process is writing
// (their names reserved) are left alone. A folder others may write is not looked at.
//
// Caches of an earlier version ("cache.dat", "cache_<n>.dat") are remuxed into the sidecar's
// planned name (else one after the cache's time), or kept as .flv when that fails, and their
// entries completed (end time = the cache's modification time, duration = its FLV media time); a
// cache without a usable entry gets a new entry of `who`. A file the sidecar names is taken as it is
// only once read back and found to hold the cache's media time. A cache goes only once its file and
// its entry are complete. The caller holds the folder's CacheLock.
QList<RecoveryEvent> recoverFolder(const QString &folder, const RecoveryStreamer &who);
// The same for the given caches of `folder` only (found there before, e.g. by leftoverCaches).
QList<RecoveryEvent> recoverCaches(const QStringList &caches, const QString &folder, const RecoveryStreamer &who);

// Told of every entry a recovery made or completed, on the thread that recovers (the history
// shown already must learn of them).
using RecoveryEventHandler = std::function<void(const RecoveryEvent &)>;

// recoverFolder for the folder of every stored streamer under `save_root`, or under its own save
// folder where it has one (a folder named "<nickname>_<unique_id>" in its platform's folder), each
// under its lock; a folder whose lock a
// running task holds is left to that task. Gives the number of caches recovered.
int recoverStoredStreamers(const QString &save_root, const RecoveryEventHandler &on_event = {});

// True while recoverStoredStreamers of this process, or of another recorder (the window while a
// korvane-cli starts), works on `folder`: a task that finds the folder locked waits for it instead
// of taking it for another recorder.
bool startUpRecoveryHolds(const QString &folder);

// What tells other processes that the start-up scan holds a folder's lock: a small file in the
// folder for as long as this object lives. Made only by the holder of the folder's CacheLock; one
// left by a scan that died goes with clearStartUpScanMark() when the lock is next taken.
class StartUpScanMark final
{
public:
    explicit StartUpScanMark(const QString &folder);
    ~StartUpScanMark();
    StartUpScanMark(const StartUpScanMark &) = delete;
    StartUpScanMark &operator=(const StartUpScanMark &) = delete;

private:
    QString m_path;
};
void clearStartUpScanMark(const QString &folder);

// recoverStoredStreamers(the configured save path; a streamer's own folder where it has one) on a thread of its own;
// destroying the object waits for it.
class LeftoverRecovery final
{
public:
    explicit LeftoverRecovery(const QString &save_root, RecoveryEventHandler on_event = {});
    ~LeftoverRecovery();
    LeftoverRecovery(const LeftoverRecovery &) = delete;
    LeftoverRecovery &operator=(const LeftoverRecovery &) = delete;
    void wait();

private:
    std::thread m_thread;
};
