#include "recovery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <exception>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/mylog.h"
#include "base/util.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "record/cache_lock.h"
#include "record/save_video.h"
#include "record/segment_file.h"
#include "record/segment_naming.h"
#include "record/task_codes.h"

namespace {

const QString kTimeForm = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kScanMarkName = QStringLiteral(".recovering");

std::mutex g_recoveringLock;
QSet<QString> g_recovering;
QSet<std::int64_t> g_liveEntries; // entries of segments this process is recording

// Marks a folder as worked on by the start-up scan for as long as it lives.
class RecoveringMark final
{
public:
    explicit RecoveringMark(QString folder) : m_folder(QDir::cleanPath(std::move(folder)))
    {
        std::lock_guard<std::mutex> guard(g_recoveringLock);
        g_recovering.insert(m_folder);
    }
    ~RecoveringMark()
    {
        std::lock_guard<std::mutex> guard(g_recoveringLock);
        g_recovering.remove(m_folder);
    }
    RecoveringMark(const RecoveringMark &) = delete;
    RecoveringMark &operator=(const RecoveringMark &) = delete;

private:
    QString m_folder;
};

// Opens `path` for reading, never through a link (a link planted in a streamer folder would
// have recovery read, and publish, whatever it points to).
bool openNoFollow(QFile &file, const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// A regular file itself, not a link to one.
bool isPlainFile(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint32_t be24(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | std::uint32_t(p[2]);
}

struct EntryState
{
    bool exists = false;
    int status = 0;
    QString path;
    QString filename;
};

EntryState entryState(std::int64_t id)
{
    EntryState state;
    if (id <= 0)
        return state;
    LogTable table;
    for (const QVariantList &row : table.select_all_data(
             {QStringLiteral("id"), QStringLiteral("status"), QStringLiteral("path"), QStringLiteral("filename")})) {
        if (row.value(0).toLongLong() != id)
            continue;
        state.exists = true;
        state.status = row.value(1).toInt();
        state.path = row.value(2).toString();
        state.filename = row.value(3).toString();
        break;
    }
    table.close();
    return state;
}

SettingsDict updatePayload(std::int64_t id, const RecoveryStreamer &who, const QString &folder,
                           const SegmentOutcome &outcome, const QString &begin, const QString &end, int duration)
{
    return {{QStringLiteral("id"), QVariant::fromValue<qint64>(id)},
            {QStringLiteral("platform"), who.platform},
            {QStringLiteral("uid"), QVariant::fromValue<qint64>(who.uid)},
            {QStringLiteral("nickname"), who.nickname},
            {QStringLiteral("userid"), who.user_id},
            {QStringLiteral("path"), folder},
            {QStringLiteral("filename"), outcome.filename},
            {QStringLiteral("filesize"), QVariant::fromValue<qint64>(outcome.filesize)},
            {QStringLiteral("status"), outcome.status},
            {QStringLiteral("begin_time"), begin},
            {QStringLiteral("end_time"), end},
            {QStringLiteral("duration"), duration}};
}

ColumnValues entryColumns(const QString &folder, const SegmentOutcome &outcome, const QString &end, int duration)
{
    return {{QStringLiteral("path"), folder},
            {QStringLiteral("filename"), outcome.filename},
            {QStringLiteral("filesize"), QVariant::fromValue<qint64>(outcome.filesize)},
            {QStringLiteral("status"), outcome.status},
            {QStringLiteral("end_time"), end},
            {QStringLiteral("duration"), duration}};
}

// Completes (or makes) the entry of one leftover cache; false when the database would not take it.
bool recoverCache(const QString &cache, const QString &folder, const RecoveryStreamer &who,
                  QList<RecoveryEvent> *events)
{
    const QFileInfo info(cache);
    const bool have_cache = isPlainFile(cache);
    const std::optional<Sidecar> sidecar = readSidecar(cache);
    const EntryState entry = sidecar ? entryState(sidecar->entry_id) : EntryState();

    // What the segment's remux had made: a file in place is complete once checked; one still
    // under its temporary name is not, and the cache is remuxed again (into a name of its own).
    QString output;
    if (sidecar && !sidecar->output_name.isEmpty())
        output = QDir(folder).filePath(sidecar->output_name);
    // The remux of this very cache was cut off: its temporary output (no index and no sidecar of its
    // own, so no segment written as it came) is made again from the cache that is still here.
    if (sidecar && have_cache) {
        for (const QString &name : {sidecar->output_name, sidecar->planned_name}) {
            if (name.isEmpty())
                continue;
            const QString part = partPath(QDir(folder).filePath(name));
            if (isPlainFile(part) && !QFileInfo::exists(partIndexPath(part)) && !QFileInfo::exists(sidecarPath(part)) &&
                QFile::remove(part))
                Logout("删除未完成的输出文件 {}", QDir::toNativeSeparators(part));
        }
    }
    const QFileInfo made_before(output);
    bool adopted = !output.isEmpty() && isPlainFile(output) && made_before.size() > 0 &&
                   made_before.absoluteFilePath() != info.absoluteFilePath();
    if (adopted && have_cache) {
        // Taken as the segment's only once it was read back and holds the media of the cache it
        // came from: a file that merely has the name (another segment's) is not.
        double out_seconds = 0;
        const double cache_seconds = flvMediaSeconds(cache);
        if (!checkOutputFile(folder, made_before.fileName(), &out_seconds) ||
            (cache_seconds >= 0 &&
             out_seconds + kRemuxToleranceSeconds + kRemuxToleranceShare * cache_seconds < cache_seconds)) {
            Logout("残留录制的输出文件与缓存不符，重新转封装 {}", QDir::toNativeSeparators(output));
            adopted = false;
        }
    }

    if (entry.exists && entry.status != 0) {
        // The entry was finished before the cache could go: its file is the replacement.
        const QFileInfo named(QDir(entry.path).filePath(entry.filename));
        if (!have_cache || (!entry.filename.isEmpty() && named.isFile() && named.size() > 0 &&
                            named.absoluteFilePath() != info.absoluteFilePath())) {
            if (have_cache)
                Logout("残留缓存文件的记录已完成，删除 {}", QDir::toNativeSeparators(cache));
            QFile::remove(cache);
            removeSidecar(cache);
            return true;
        }
    }
    const bool own_entry = entry.exists && entry.status == 0;
    const bool media = have_cache && cacheHoldsMedia(cache);
    if (!adopted && !media && !own_entry) {
        // Nothing to watch was received and no entry waits for it.
        QFile::remove(cache);
        removeSidecar(cache);
        return true;
    }
    const QDateTime mtime = have_cache ? info.lastModified() : adopted ? made_before.lastModified() : QDateTime();
    const QString end = formatDateTime(mtime.isValid() ? mtime : QDateTime::currentDateTime(), kTimeForm);
    const double seconds = media ? flvMediaSeconds(cache) : -1;
    const int duration = seconds > 0                                   ? static_cast<int>(seconds)
                         : sidecar && sidecar->duration > 0 && adopted ? sidecar->duration
                                                                       : 0;

    SegmentJob job;
    job.cache_path = cache;
    job.folder = folder;
    job.entry_id = own_entry ? sidecar->entry_id : 0;
    job.media_seconds = seconds;
    job.duration = duration;
    job.planned_name = own_entry && !sidecar->planned_name.isEmpty()
                           ? sidecar->planned_name
                           : segmentFileName(keep_alphanumeric_and_chinese(who.nickname), QString(),
                                             mtime.addSecs(-duration), who.file_type);
    job.begin_time = own_entry ? sidecar->begin_time : formatDateTime(mtime.addSecs(-duration), kTimeForm);

    SegmentOutcome outcome;
    if (adopted) {
        Logout("残留录制的输出文件已完成，沿用 {}", QDir::toNativeSeparators(output));
        outcome.remux = RemuxResult::Saved;
        outcome.filename = made_before.fileName();
        outcome.filesize = made_before.size();
        outcome.status = 1;
    } else if (media) {
        outcome = remuxSegment(job);
    }

    std::int64_t id = job.entry_id;
    bool written = false;
    try {
        LogTable table;
        if (own_entry) {
            written = table.update_data(entryColumns(folder, outcome, end, duration),
                                        {QStringLiteral("id"), QVariant::fromValue<qint64>(id)}) > 0;
        } else {
            ColumnValues row{{QStringLiteral("platform"), who.platform},
                             {QStringLiteral("uid"), QVariant::fromValue<qint64>(who.uid)},
                             {QStringLiteral("begin_time"), job.begin_time}};
            row += entryColumns(folder, outcome, end, duration);
            const auto inserted = table.insert_data(row);
            if (inserted) {
                id = inserted->second;
                written = true;
                events->append({code(DataType::CREATE),
                                {{QStringLiteral("platform"), who.platform},
                                 {QStringLiteral("uid"), QVariant::fromValue<qint64>(who.uid)},
                                 {QStringLiteral("begin_time"), job.begin_time},
                                 {QStringLiteral("id"), QVariant::fromValue<qint64>(id)},
                                 {QStringLiteral("nickname"), who.nickname}}});
            }
        }
        table.close();
    } catch (const std::exception &e) {
        Logout("恢复录制记录失败 {} {}", QDir::toNativeSeparators(cache), e.what());
    }
    if (!written) {
        // The file stays and the sidecar names it, so that the next try takes it as it is.
        Sidecar keep = sidecar.value_or(Sidecar{job.entry_id, job.begin_time, job.planned_name});
        keep.output_name = outcome.filename;
        keep.duration = duration;
        writeSidecar(cache, keep);
        return false;
    }
    events->append({code(DataType::UPDATE), updatePayload(id, who, folder, outcome, job.begin_time, end, duration)});
    if (outcome.remux == RemuxResult::Saved || !media)
        QFile::remove(cache);
    removeSidecar(cache);
    Logout("已恢复残留录制 {} -> {}", QDir::toNativeSeparators(cache), outcome.filename);
    return true;
}

} // namespace

QString sidecarPath(const QString &cache_path)
{
    return cache_path + QStringLiteral(".json");
}

bool writeSidecar(const QString &cache_path, const Sidecar &sidecar)
{
    nlohmann::json doc{{"entry_id", sidecar.entry_id},
                       {"begin_time", sidecar.begin_time.toStdString()},
                       {"planned_name", sidecar.planned_name.toStdString()}};
    if (!sidecar.output_name.isEmpty())
        doc["output_name"] = sidecar.output_name.toStdString();
    if (sidecar.duration >= 0)
        doc["duration"] = sidecar.duration;
    QSaveFile file(sidecarPath(cache_path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const std::string text = doc.dump();
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<Sidecar> readSidecar(const QString &cache_path)
{
    QFile file;
    // A sidecar is a few dozen bytes; anything large is not one of ours.
    if (!openNoFollow(file, sidecarPath(cache_path)) || file.size() > 65536)
        return std::nullopt;
    const auto doc = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (!doc.is_object())
        return std::nullopt;
    Sidecar sidecar;
    const auto id = doc.find("entry_id");
    const auto begin = doc.find("begin_time");
    const auto name = doc.find("planned_name");
    if (id == doc.end() || !id->is_number_integer() || begin == doc.end() || !begin->is_string() || name == doc.end() ||
        !name->is_string())
        return std::nullopt;
    sidecar.entry_id = id->get<std::int64_t>();
    sidecar.begin_time = QString::fromStdString(begin->get<std::string>());
    // Only a plain name: a sidecar cannot send a file elsewhere.
    sidecar.planned_name = QFileInfo(QString::fromStdString(name->get<std::string>())).fileName();
    const auto output = doc.find("output_name");
    if (output != doc.end() && output->is_string())
        sidecar.output_name = QFileInfo(QString::fromStdString(output->get<std::string>())).fileName();
    const auto duration = doc.find("duration");
    if (duration != doc.end() && duration->is_number_integer())
        sidecar.duration = duration->get<int>();
    return sidecar;
}

void removeSidecar(const QString &cache_path)
{
    QFile::remove(sidecarPath(cache_path));
}

QString setAsideCache(const QString &cache_path)
{
    const QFileInfo cache(cache_path);
    const QDir folder = cache.absoluteDir();
    for (int n = 1;; ++n) {
        const QString target = folder.filePath(QStringLiteral("cache_%1.dat").arg(n));
        if (QFileInfo::exists(target) || QFileInfo::exists(sidecarPath(target)))
            continue;
        if (!cache.exists()) {
            if (!QFileInfo::exists(sidecarPath(cache_path)) ||
                !QFile::rename(sidecarPath(cache_path), sidecarPath(target)))
                return QString();
            return target;
        }
        if (!QFile::rename(cache_path, target))
            return QString();
        if (QFileInfo::exists(sidecarPath(cache_path)))
            QFile::rename(sidecarPath(cache_path), sidecarPath(target));
        return target;
    }
}

QStringList leftoverCaches(const QString &folder)
{
    static const QRegularExpression name(QStringLiteral("^cache(_\\d+)?\\.dat$"));
    QStringList found;
    const QDir dir(folder);
    // A link is no cache of ours: it is neither read nor moved.
    for (const QString &entry :
         dir.entryList({QStringLiteral("cache*.dat")}, QDir::Files | QDir::NoSymLinks, QDir::Name))
        if (name.match(entry).hasMatch())
            found << dir.filePath(entry);
    for (const QString &entry : dir.entryList({QStringLiteral("cache*.dat.json")}, QDir::Files, QDir::Name)) {
        const QString cache = entry.left(entry.size() - 5);
        if (name.match(cache).hasMatch() && !found.contains(dir.filePath(cache)))
            found << dir.filePath(cache);
    }
    return found;
}

double flvMediaSeconds(const QString &path)
{
    QFile file;
    if (!openNoFollow(file, path))
        return -1;
    unsigned char header[13];
    if (file.read(reinterpret_cast<char *>(header), 9) != 9 || header[0] != 'F' || header[1] != 'L' || header[2] != 'V')
        return -1;
    const std::uint32_t data_offset = (std::uint32_t(header[5]) << 24) | be24(header + 6);
    // The header, then the first "previous tag size".
    qint64 pos = static_cast<qint64>(data_offset) + 4;
    const qint64 size = file.size();
    constexpr std::int64_t kRestartJumpMs = 5000;
    // Audio and video interleave a little out of order; only a larger step back is a restart.
    constexpr std::int64_t kInterleaveMs = 1000;
    std::int64_t total_ms = 0;
    std::int64_t run_start = -1;
    std::int64_t run_max = -1;
    while (pos + 11 <= size) {
        if (!file.seek(pos) || file.read(reinterpret_cast<char *>(header), 11) != 11)
            break;
        const int type = header[0] & 0x1f;
        const std::uint32_t data_size = be24(header + 1);
        const std::int64_t ts = static_cast<std::int64_t>(be24(header + 4) | (std::uint32_t(header[7]) << 24));
        const qint64 next = pos + 11 + data_size + 4;
        if (next - 4 > size)
            break; // cut off mid-tag
        pos = next;
        if (type != 8 && type != 9)
            continue;
        if (run_start < 0) {
            run_start = run_max = ts;
        } else if (ts + kInterleaveMs < run_max || ts > run_max + kRestartJumpMs) {
            total_ms += run_max - run_start;
            run_start = run_max = ts;
        } else {
            run_max = std::max(run_max, ts);
        }
    }
    if (run_start >= 0)
        total_ms += run_max - run_start;
    return static_cast<double>(total_ms) / 1000.0;
}

bool cacheHoldsMedia(const QString &path)
{
    QFile file;
    if (!openNoFollow(file, path))
        return false;
    constexpr int kTsPacket = 188;
    const QByteArray head = file.read(2 * kTsPacket + 1);
    if (head.size() >= 9 && head.startsWith("FLV")) {
        const auto *h = reinterpret_cast<const unsigned char *>(head.constData());
        qint64 pos = static_cast<qint64>((std::uint32_t(h[5]) << 24) | be24(h + 6)) + 4;
        const qint64 size = file.size();
        unsigned char tag[13];
        while (pos + 13 <= size) {
            if (!file.seek(pos) || file.read(reinterpret_cast<char *>(tag), 13) != 13)
                return false;
            const int type = tag[0] & 0x1f;
            const std::uint32_t data_size = be24(tag + 1);
            if (data_size >= 2 && (type == 8 || type == 9)) {
                const unsigned char first = tag[11];
                const unsigned char second = tag[12];
                bool frame = true;
                if (type == 9 && (first & 0x80)) // Enhanced FLV: the packet type is in the low bits
                    frame = (first & 0x0f) == 1 || (first & 0x0f) == 3;
                else if (type == 9 && ((first & 0x0f) == 7 || (first & 0x0f) == 12))
                    frame = second == 1; // AVC/HEVC: a NAL unit, not the configuration or the end
                else if (type == 8 && (first >> 4) == 10)
                    frame = second == 1; // AAC: raw data, not the AudioSpecificConfig
                if (frame)
                    return true;
            }
            pos += 11 + static_cast<qint64>(data_size) + 4;
        }
        return false;
    }
    // MPEG-TS: the sync byte at the start of every 188-byte packet.
    if (head.isEmpty() || head[0] != 0x47)
        return false;
    for (int at = kTsPacket; at < head.size(); at += kTsPacket)
        if (head[at] != 0x47)
            return false;
    return head.size() >= kTsPacket;
}

namespace {

struct OpenEntry
{
    std::int64_t id = 0;
    QString path;
    QString filename;
    QString begin;
};

// The streamer's entries at status 0.
QList<OpenEntry> openEntries(const RecoveryStreamer &who)
{
    QList<OpenEntry> out;
    LogTable table;
    for (const QVariantList &row : table.select_all_data(
             {QStringLiteral("id"), QStringLiteral("platform"), QStringLiteral("uid"), QStringLiteral("path"),
              QStringLiteral("filename"), QStringLiteral("status"), QStringLiteral("begin_time")})) {
        if (row.value(1).toInt() != who.platform || row.value(2).toLongLong() != who.uid || row.value(5).toInt() != 0)
            continue;
        out.append(
            {row.value(0).toLongLong(), row.value(3).toString(), row.value(4).toString(), row.value(6).toString()});
    }
    table.close();
    return out;
}

// Entry ids the sidecars of `folder` name (segments recovery did not finish, and running ones).
QSet<std::int64_t> ownedEntries(const QString &folder)
{
    QSet<std::int64_t> owned;
    const QDir dir(folder);
    for (const QString &name :
         dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden)) {
        const QString base = dir.filePath(name.chopped(5));
        if (const std::optional<Sidecar> sidecar = readSidecar(base))
            if (sidecar->entry_id > 0)
                owned.insert(sidecar->entry_id);
    }
    return owned;
}

// Writes (or makes) the entry of a recovered segment; false when the database would not take it.
bool writeRecoveredEntry(std::int64_t &id, bool update, const QString &folder, const RecoveryStreamer &who,
                         const SegmentOutcome &outcome, const QString &begin, const QString &end, int duration,
                         QList<RecoveryEvent> *events)
{
    bool written = false;
    try {
        LogTable table;
        if (update) {
            written = table.update_data(entryColumns(folder, outcome, end, duration),
                                        {QStringLiteral("id"), QVariant::fromValue<qint64>(id)}) > 0;
        } else {
            ColumnValues row{{QStringLiteral("platform"), who.platform},
                             {QStringLiteral("uid"), QVariant::fromValue<qint64>(who.uid)},
                             {QStringLiteral("begin_time"), begin}};
            row += entryColumns(folder, outcome, end, duration);
            if (const auto inserted = table.insert_data(row)) {
                id = inserted->second;
                written = true;
                events->append({code(DataType::CREATE),
                                {{QStringLiteral("platform"), who.platform},
                                 {QStringLiteral("uid"), QVariant::fromValue<qint64>(who.uid)},
                                 {QStringLiteral("begin_time"), begin},
                                 {QStringLiteral("id"), QVariant::fromValue<qint64>(id)},
                                 {QStringLiteral("nickname"), who.nickname}}});
            }
        }
        table.close();
    } catch (const std::exception &e) {
        Logout("恢复录制记录失败 {} {}", QDir::toNativeSeparators(folder), e.what());
    }
    if (written)
        events->append({code(DataType::UPDATE), updatePayload(id, who, folder, outcome, begin, end, duration)});
    return written;
}

// One segment a crash (or a database that would not take its entry) left: "<name>.part" with its
// index and sidecar, or the sidecar alone beside a finished file.
void recoverSegment(const QString &folder, const QString &part_name, const RecoveryStreamer &who,
                    QList<OpenEntry> &open, QList<RecoveryEvent> *events)
{
    const QDir dir(folder);
    const QString part_path = dir.filePath(part_name);
    const std::optional<Sidecar> sidecar = readSidecar(part_path);
    const bool have_part = isPlainFile(part_path);
    const QString for_name = part_name.chopped(5);

    // The entry is the sidecar's by its id; a sidecar written before its entry's id was known
    // takes the open entry of its start time.
    std::int64_t id = sidecar ? sidecar->entry_id : 0;
    EntryState entry = entryState(id);
    if (!entry.exists && sidecar) {
        for (int i = 0; i < open.size(); ++i) {
            if (open[i].begin == sidecar->begin_time && open[i].filename.isEmpty()) {
                id = open[i].id;
                entry = entryState(id);
                break;
            }
        }
    }
    for (int i = open.size() - 1; i >= 0; --i)
        if (open[i].id == id)
            open.removeAt(i);
    const bool own_entry = entry.exists && entry.status == 0;
    if (entry.exists && !own_entry && !have_part) {
        removeSidecar(part_path); // finished already: only the note was left
        return;
    }

    SegmentOutcome outcome;
    double seconds = 0;
    QDateTime mtime;
    bool checked_empty = false;
    if (have_part) {
        mtime = QFileInfo(part_path).lastModified();
        const QString planned = sidecar && !sidecar->output_name.isEmpty()    ? sidecar->output_name
                                : sidecar && !sidecar->planned_name.isEmpty() ? sidecar->planned_name
                                                                              : for_name;
        const PartRecovery made = recoverPartFile(folder, part_name, planned);
        if (made.saved) {
            outcome.remux = RemuxResult::Saved;
            outcome.filename = made.filename;
            outcome.filesize = made.size;
            outcome.status = 1;
            seconds = made.seconds;
            Logout("已恢复残留录制 {} -> {}", QDir::toNativeSeparators(part_path), made.filename);
        } else if (made.error == QStringLiteral("没有音视频数据")) {
            // Read through: nothing to watch in it.
            checked_empty = true;
            QFile::remove(part_path);
            QFile::remove(partIndexPath(part_path));
        } else {
            Logout("残留录制无法恢复，保留 {} {}", QDir::toNativeSeparators(part_path), made.error);
        }
    } else if (sidecar && !sidecar->output_name.isEmpty()) {
        // The file was in place; its entry was not written.
        const QString name = sidecar->output_name;
        if (checkOutputFile(folder, name, &seconds)) {
            outcome.remux = RemuxResult::Saved;
            outcome.filename = name;
            outcome.filesize = QFileInfo(dir.filePath(name)).size();
            outcome.status = 1;
            mtime = QFileInfo(dir.filePath(name)).lastModified();
            QFile::remove(partIndexPath(part_path)); // the file it described is complete
        }
    }
    if (outcome.status != 1 && !own_entry) {
        // Nothing saved and no entry waits: only the note goes (a part file kept stays).
        if (!have_part || checked_empty)
            removeSidecar(part_path);
        return;
    }
    if (!mtime.isValid())
        mtime = QDateTime::currentDateTime();
    const int duration = sidecar && sidecar->duration > 0 ? sidecar->duration : static_cast<int>(seconds);
    const QString end = formatDateTime(mtime, kTimeForm);
    const QString begin =
        own_entry && sidecar ? sidecar->begin_time : formatDateTime(mtime.addSecs(-duration), kTimeForm);
    if (writeRecoveredEntry(id, own_entry, folder, who, outcome, begin, end, duration, events)) {
        // A part file that could not be completed stays; its entry is not left open.
        removeSidecar(part_path);
    } else if (sidecar) {
        Sidecar keep = *sidecar;
        keep.entry_id = id;
        keep.output_name = outcome.filename;
        keep.duration = duration;
        writeSidecar(part_path, keep);
    }
}

// Part files and segment sidecars of `folder` that no running segment of this process holds.
QStringList leftoverParts(const QString &folder)
{
    QStringList found;
    const QDir dir(folder);
    const auto add = [&](const QString &part) {
        if (!found.contains(part) && !segmentNameReserved(folder, part.chopped(5)))
            found << part;
    };
    for (const QString &name : dir.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::NoSymLinks))
        add(name);
    for (const QString &name : dir.entryList({QStringLiteral("*.part.json")}, QDir::Files | QDir::NoSymLinks))
        add(name.chopped(5));
    return found;
}

} // namespace

void noteLiveEntry(std::int64_t id, bool live)
{
    std::lock_guard<std::mutex> guard(g_recoveringLock);
    if (live)
        g_liveEntries.insert(id);
    else
        g_liveEntries.remove(id);
}

bool folderOthersMayWrite(const QString &folder)
{
    struct stat st;
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

QList<RecoveryEvent> recoverFolder(const QString &folder, const RecoveryStreamer &who)
{
    // What others may write is no recording of ours to read or to finish.
    if (folderOthersMayWrite(folder)) {
        Logout("文件夹可被其他用户写入，跳过残留检查 {}", QDir::toNativeSeparators(folder));
        return {};
    }
    QList<RecoveryEvent> events = recoverCaches(leftoverCaches(folder), folder, who);
    QList<OpenEntry> open;
    try {
        open = openEntries(who);
    } catch (const std::exception &e) {
        Logout("残留录制检查失败 {}", e.what());
    }
    for (const QString &part : leftoverParts(folder)) {
        try {
            recoverSegment(folder, part, who, open, &events);
        } catch (const std::exception &e) {
            Logout("恢复残留录制失败 {} {}", QDir::toNativeSeparators(part), e.what());
        }
    }
    // An entry at status 0 that nothing owns any more (its sidecar never written, or lost) is
    // finished from the file it names, or marked failed: never left open.
    // (Entries of no stored streamer, uid 0, cannot be told apart from another task's.)
    const QSet<std::int64_t> owned = ownedEntries(folder);
    QSet<std::int64_t> live;
    {
        std::lock_guard<std::mutex> guard(g_recoveringLock);
        live = g_liveEntries;
    }
    for (const OpenEntry &entry : open) {
        if (who.uid <= 0 || owned.contains(entry.id) || live.contains(entry.id))
            continue;
        SegmentOutcome outcome;
        double seconds = 0;
        if (!entry.filename.isEmpty() && QDir::cleanPath(entry.path) == QDir::cleanPath(folder) &&
            checkOutputFile(folder, entry.filename, &seconds)) {
            outcome.remux = RemuxResult::Saved;
            outcome.filename = entry.filename;
            outcome.filesize = QFileInfo(QDir(folder).filePath(entry.filename)).size();
            outcome.status = 1;
        }
        std::int64_t id = entry.id;
        const QString now = formatDateTime(QDateTime::currentDateTime(), kTimeForm);
        writeRecoveredEntry(id, true, folder, who, outcome, entry.begin, now, static_cast<int>(seconds), &events);
        Logout("未完成的录制记录已结束 {} 状态 {}", id, outcome.status);
    }
    return events;
}

bool folderNeedsRecovery(const QString &folder, const RecoveryStreamer &who)
{
    if (!leftoverCaches(folder).isEmpty() || !leftoverParts(folder).isEmpty())
        return true;
    if (who.uid <= 0)
        return false;
    try {
        return !openEntries(who).isEmpty();
    } catch (const std::exception &) {
        return false;
    }
}

QList<RecoveryEvent> recoverCaches(const QStringList &caches, const QString &folder, const RecoveryStreamer &who)
{
    QList<RecoveryEvent> events;
    for (const QString &cache : caches) {
        if (!isPlainFile(cache) && !isPlainFile(sidecarPath(cache)))
            continue;
        try {
            recoverCache(cache, folder, who, &events);
        } catch (const std::exception &e) {
            Logout("恢复残留录制失败 {} {}", QDir::toNativeSeparators(cache), e.what());
        }
    }
    return events;
}

int recoverStoredStreamers(const QString &save_root, const RecoveryEventHandler &on_event)
{
    // Each streamer under the save path and, where it has one, under its own save folder (what it
    // left under the save path before it had one is looked at too).
    struct Place
    {
        UserInfo ids;
        QString root;
    };
    QList<Place> places;
    try {
        UserTable users;
        users.create_table();
        for (const QVariantList &row : users.select_all_data(users.record_columns(), UserTable::list_condition)) {
            const UserInfo ids = UserTable::recordOfListRow(row);
            places.append({ids, save_root});
            if (ids.settings.savePath && *ids.settings.savePath != QDir::cleanPath(save_root))
                places.append({ids, *ids.settings.savePath});
        }
        users.close();
        LogTable log;
        log.create_table();
        log.close();
    } catch (const std::exception &e) {
        Logout("残留录制检查失败 {}", e.what());
        return 0;
    }
    const QString file_type = config.basic().saveFileType;
    int recovered = 0;
    for (const Place &place : qAsConst(places)) {
        if (place.root.isEmpty() || !QFileInfo(place.root).isDir())
            continue;
        const UserInfo &ids = place.ids;
        RecoveryStreamer who;
        who.uid = ids.id;
        who.platform = ids.platform;
        who.nickname = ids.nickname;
        who.user_id = ids.user_id;
        who.file_type = file_type.isEmpty() ? QStringLiteral("mp4") : file_type;
        const QString id = safe_path_name(streamerFolderId(ids));
        const QString platform_name = platformFolderName(who.platform);
        if (platform_name.isEmpty())
            continue;
        const QDir platform_dir(QDir(place.root).filePath(platform_name));
        // The nickname part may have changed or been cut; the id at the end is what names the
        // streamer. A folder of an earlier version without the id is the nickname and "_".
        const QString own = streamerFolderName(who.nickname, streamerFolderId(ids));
        const QString without_id = streamerFolderName(who.nickname, QString());
        for (const QString &name : platform_dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const bool match = name == own || (!id.isEmpty() && name.endsWith(QLatin1Char('_') + id)) ||
                               (ids.unique_id.isEmpty() && name == without_id);
            if (!match)
                continue;
            const QString folder = platform_dir.filePath(name);
            if (!foreignFolderText(platform_dir.path()).isEmpty() || !foreignFolderText(folder).isEmpty() ||
                folderOthersMayWrite(platform_dir.path()) || folderOthersMayWrite(folder) ||
                !folderNeedsRecovery(folder, who))
                continue;
            const RecoveringMark mark(folder);
            // Made once the lock is ours and gone only after it is released (declared before it),
            // so that another process never finds the folder locked without the mark.
            std::optional<StartUpScanMark> scan_mark;
            CacheLock lock;
            if (!lock.tryLock(folder)) {
                Logout("该主播正在录制中，跳过残留检查 {}", QDir::toNativeSeparators(folder));
                continue;
            }
            scan_mark.emplace(folder);
            for (const RecoveryEvent &event : recoverFolder(folder, who)) {
                recovered += event.kind == code(DataType::UPDATE);
                if (on_event)
                    on_event(event);
            }
        }
    }
    return recovered;
}

bool startUpRecoveryHolds(const QString &folder)
{
    {
        std::lock_guard<std::mutex> guard(g_recoveringLock);
        if (g_recovering.contains(QDir::cleanPath(folder)))
            return true;
    }
    return isPlainFile(QDir(folder).filePath(kScanMarkName));
}

StartUpScanMark::StartUpScanMark(const QString &folder) : m_path(QDir(folder).filePath(kScanMarkName))
{
    // Made anew, never opened through whatever is at its name (a link there would have the scan
    // truncate the file it points to).
    const QByteArray path = QFile::encodeName(m_path);
    ::unlink(path.constData());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        m_path.clear();
    else
        ::close(fd);
}

StartUpScanMark::~StartUpScanMark()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

void clearStartUpScanMark(const QString &folder)
{
    QFile::remove(QDir(folder).filePath(kScanMarkName));
}

LeftoverRecovery::LeftoverRecovery(const QString &save_root, RecoveryEventHandler on_event)
    : m_thread([save_root, on_event = std::move(on_event)] {
          try {
              recoverStoredStreamers(save_root, on_event);
          } catch (...) {
              Logout("残留录制检查异常");
          }
      })
{}

LeftoverRecovery::~LeftoverRecovery()
{
    wait();
}

void LeftoverRecovery::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
