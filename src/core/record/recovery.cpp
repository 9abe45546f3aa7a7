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

#include <nlohmann/json.hpp>

#include "base/mylog.h"
#include "base/util.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "record/cache_lock.h"
#include "record/save_video.h"
#include "record/segment_naming.h"
#include "record/task_codes.h"

namespace {

const QString kTimeForm = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kScanMarkName = QStringLiteral(".recovering");

std::mutex g_recoveringLock;
QSet<QString> g_recovering;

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
    const bool have_cache = info.isFile();
    const std::optional<Sidecar> sidecar = readSidecar(cache);
    const EntryState entry = sidecar ? entryState(sidecar->entry_id) : EntryState();

    // What the segment's remux had made: a file in place is complete; one still under its
    // temporary name is not, and the cache is remuxed again.
    QString output;
    if (sidecar && !sidecar->output_name.isEmpty()) {
        output = QDir(folder).filePath(sidecar->output_name);
        if (QFile::remove(partPath(output)))
            Logout("删除未完成的输出文件 {}", QDir::toNativeSeparators(partPath(output)));
    }
    const QFileInfo made_before(output);
    const bool adopted = !output.isEmpty() && made_before.isFile() && made_before.size() > 0 &&
                         made_before.absoluteFilePath() != info.absoluteFilePath();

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
    job.planned_name =
        own_entry && !sidecar->planned_name.isEmpty()
            ? sidecar->planned_name
            : formatDateTime(mtime, QStringLiteral("yyyy-MM-dd_HHmmss")) + QLatin1Char('.') + who.file_type;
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
    QFile file(sidecarPath(cache_path));
    // A sidecar is a few dozen bytes; anything large is not one of ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 65536)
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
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

QList<RecoveryEvent> recoverFolder(const QString &folder, const RecoveryStreamer &who)
{
    return recoverCaches(leftoverCaches(folder), folder, who);
}

QList<RecoveryEvent> recoverCaches(const QStringList &caches, const QString &folder, const RecoveryStreamer &who)
{
    QList<RecoveryEvent> events;
    // A remux's output under its temporary name was cut off by the end of the process: the cache
    // it came from is remuxed again. (Whoever recovers holds the folder; no remux runs there now.)
    const QDir dir(folder);
    for (const QString &part : dir.entryList({QStringLiteral("*.part")}, QDir::Files)) {
        Logout("删除未完成的输出文件 {}", QDir::toNativeSeparators(dir.filePath(part)));
        QFile::remove(dir.filePath(part));
    }
    for (const QString &cache : caches) {
        if (!QFileInfo(cache).isFile() && !QFileInfo::exists(sidecarPath(cache)))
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
    if (save_root.isEmpty() || !QFileInfo(save_root).isDir())
        return 0;
    QList<QVariantList> rows;
    try {
        UserTable users;
        users.create_table();
        rows = users.select_all_data({QStringLiteral("id"), QStringLiteral("platform"), QStringLiteral("nickname"),
                                      QStringLiteral("userid"), QStringLiteral("unique_id"), QStringLiteral("web_rid"),
                                      QStringLiteral("sec_uid")},
                                     UserTable::list_condition);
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
    for (const QVariantList &row : rows) {
        RecoveryStreamer who;
        who.uid = row.value(0).toLongLong();
        who.platform = row.value(1).toInt();
        who.nickname = row.value(2).toString();
        who.user_id = row.value(3).toString();
        who.file_type = file_type.isEmpty() ? QStringLiteral("mp4") : file_type;
        UserInfo ids(who.platform);
        ids.user_id = who.user_id;
        ids.unique_id = row.value(4).toString();
        ids.web_rid = row.value(5).toString();
        ids.sec_uid = row.value(6).toString();
        const QString id = safe_path_name(streamerFolderId(ids));
        const QString platform_name = platformFolderName(who.platform);
        if (platform_name.isEmpty())
            continue;
        const QDir platform_dir(QDir(save_root).filePath(platform_name));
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
                leftoverCaches(folder).isEmpty())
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
    return QFileInfo::exists(QDir(folder).filePath(kScanMarkName));
}

StartUpScanMark::StartUpScanMark(const QString &folder) : m_path(QDir(folder).filePath(kScanMarkName))
{
    QFile mark(m_path);
    if (!mark.open(QIODevice::WriteOnly | QIODevice::Truncate))
        m_path.clear();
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
