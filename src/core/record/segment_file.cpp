#include "segment_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QVector>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/mylog.h"
#include "record/flv_reader.h"
#include "record/recovery.h"
#include "record/remuxer.h"
#include "record/save_video.h"
#include "record/segment_naming.h"

namespace {

// Media time between two moments the written bytes and their index reach the file.
constexpr std::int64_t kSyncMs = 250;
constexpr std::size_t kRawBuffer = 1 << 16;

std::mutex g_lock;
QHash<QString, int> g_reserved; // absolute paths of the names segments of this process hold, and how often
std::function<void(const QString &)> g_finishHook;
std::function<int(const QString &)> g_createHook;

QString systemError(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

class Fd final
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

int openFolder(const QString &folder)
{
    return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Taken: something is there (a link counts), or the name cannot be looked at.
bool existsAt(int dir, const QString &name)
{
    struct stat st;
    return ::fstatat(dir, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// `from` renamed to `to` in `dir`, never over a file that is there: renameat2 where the file
// system has it, else a hard link and the old name removed.
int renameNoReplace(int dir, const QString &from, const QString &to)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
    if (::renameat2(dir, f.constData(), dir, t.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::linkat(dir, f.constData(), dir, t.constData(), 0) != 0)
        return errno;
    ::unlinkat(dir, f.constData(), 0);
    return 0;
}

// `planned` with `counter` before its extension, its base cut (at a character) so that the
// longest name made from it, its part file's sidecar, fits the file system.
QString fitSegmentName(const QString &planned, const QString &counter = QString())
{
    const int dot = planned.lastIndexOf(QLatin1Char('.'));
    QVector<uint> base = (dot > 0 ? planned.left(dot) : planned).toUcs4();
    const QString tail = counter + (dot > 0 ? planned.mid(dot) : QString());
    int over = QFile::encodeName(planned.left(dot > 0 ? dot : planned.size()) + tail).size() +
               int(std::strlen(".part.json")) - kMaxNameBytes;
    while (!base.isEmpty() && over > 0) {
        const uint c = base.takeLast();
        over -= c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    return QString::fromUcs4(base.constData(), base.size()) + tail;
}

// A name for `planned` in the folder open at `dir` that no file, part file, index or sidecar on
// disk has and no running segment holds; reserved until releaseName().
QString reserveName(int dir, const QString &folder, const QString &planned, const QString &own = QString())
{
    const QString clean = planned;
    std::lock_guard<std::mutex> guard(g_lock);
    QString name;
    for (int n = 0; n < 100000; ++n) {
        name = fitSegmentName(clean, n == 0 ? QString() : QStringLiteral("_%1").arg(n));
        // The name the caller's own part file is for counts as free while no file has it.
        if (!own.isEmpty() && name == own && !existsAt(dir, name))
            break;
        const QString path = QDir(folder).absoluteFilePath(name);
        if (g_reserved.contains(path))
            continue;
        if (existsAt(dir, name) || existsAt(dir, partPath(name)) ||
            existsAt(dir, partPath(name) + QStringLiteral(".json")) ||
            existsAt(dir, partPath(name) + QStringLiteral(".idx")))
            continue;
        break;
    }
    ++g_reserved[QDir(folder).absoluteFilePath(name)];
    return name;
}

void releaseName(const QString &folder, const QString &name)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const QString path = QDir(folder).absoluteFilePath(name);
    const auto it = g_reserved.find(path);
    if (it != g_reserved.end() && --it.value() <= 0)
        g_reserved.erase(it);
}

// Moves the complete file at `part` to a free name made from `final_planned`; the name, or empty
// with `error` set. `before` hears the name first.
QString renameIntoPlace(int dir, const QString &folder, const QString &part, const QString &final_planned,
                        const QString &own_reserved, const std::function<void(const QString &)> &before, QString *error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The part file's own name is free to take: it is this segment's.
        const QString name = reserveName(dir, folder, final_planned, attempt == 0 ? own_reserved : QString());
        if (before)
            before(name);
        const int rc = renameNoReplace(dir, part, name);
        releaseName(folder, name);
        if (rc == 0) {
            ::fsync(dir);
            return name;
        }
        if (rc != EEXIST) {
            *error = QStringLiteral("无法改名为 %1：%2").arg(name, systemError(rc));
            return QString();
        }
    }
    *error = QStringLiteral("无法改名为 %1").arg(final_planned);
    return QString();
}

std::int64_t sizeOf(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

bool isFlvName(const QString &name)
{
    return name.endsWith(QLatin1String(".flv"), Qt::CaseInsensitive);
}

} // namespace

void holdSegmentName(const QString &folder, const QString &name)
{
    std::lock_guard<std::mutex> guard(g_lock);
    ++g_reserved[QDir(folder).absoluteFilePath(name)];
}

void releaseSegmentName(const QString &folder, const QString &name)
{
    releaseName(folder, name);
}

bool segmentNameReserved(const QString &folder, const QString &name)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_reserved.contains(QDir(folder).absoluteFilePath(name));
}

QString partIndexPath(const QString &part_path)
{
    return part_path + QStringLiteral(".idx");
}

void setSegmentFinishHook(std::function<void(const QString &)> hook)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_finishHook = std::move(hook);
}

void setSegmentCreateHook(std::function<int(const QString &)> hook)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_createHook = std::move(hook);
}

struct SegmentFile::Impl
{
    enum class Mode
    {
        Detect, // the first bytes decide
        Flv,
        Raw, // written as received, remuxed at the end
    };

    QString folder;
    QString reserved; // the name the part file is for
    QString part;     // its file name
    Fd dir, file, index;
    Mode mode = Mode::Detect;
    std::string head; // bytes kept until the output began (they go raw when the codecs are unknown)
    std::optional<FlvTagFeeder> feeder;
    std::unique_ptr<FlvMuxer> muxer;
    bool ioFailed = false;
    bool released = false;
    QString muxError; // the stream could not be muxed further (not the disk's fault)
    std::string raw;

    ~Impl() { release(); }
    void release()
    {
        if (!released)
            releaseName(folder, reserved);
        released = true;
    }

    int writeRaw(const char *data, std::size_t size)
    {
        raw.append(data, size);
        if (raw.size() < kRawBuffer)
            return 0;
        return flushRaw();
    }
    int flushRaw()
    {
        std::size_t done = 0;
        while (done < raw.size()) {
            const ssize_t n = ::write(file.get(), raw.data() + done, raw.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            done += static_cast<std::size_t>(n);
        }
        raw.clear();
        return 0;
    }

    // FLV bytes to the tag reader and its units to the muxer; an error text, empty when all went.
    QString feedFlv(const char *data, std::size_t size)
    {
        if (!muxError.isEmpty())
            return QString();
        if (!muxer->begun())
            head.append(data, size);
        feeder->feed(data, size);
        if (muxer && muxer->otherCodecs()) {
            // Not for the tag reader: the bytes go as they came, for libavformat at the end.
            muxer.reset();
            feeder.reset();
            mode = Mode::Raw;
            if (::ftruncate(file.get(), 0) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0 ||
                (index.get() >= 0 && ::ftruncate(index.get(), 0) != 0))
                return systemError(errno);
            const std::string kept = std::move(head);
            head.clear();
            const int rc = writeRaw(kept.data(), kept.size());
            return rc == 0 ? QString() : systemError(rc);
        }
        if (muxer->begun())
            std::string().swap(head);
        if (!muxer->error().isEmpty() && muxError.isEmpty()) {
            // A write the system refused ends the segment; anything else ends only its muxing.
            if (!muxer->begun() || muxer->error() == QStringLiteral("编码参数中途改变") ||
                muxer->error() == QStringLiteral("不支持的编码") || muxer->error() == QStringLiteral("没有音视频数据"))
                muxError = muxer->error();
            else
                return muxer->error();
        }
        return QString();
    }
};

std::unique_ptr<SegmentFile> SegmentFile::create(const QString &folder, const QString &planned, QString *error)
{
    std::unique_ptr<SegmentFile> segment(new SegmentFile);
    segment->d = std::make_unique<Impl>();
    Impl &d = *segment->d;
    d.folder = folder;
    d.released = true;
    d.dir.reset(openFolder(folder));
    if (d.dir.get() < 0) {
        *error = systemError(errno);
        return nullptr;
    }
    d.reserved = reserveName(d.dir.get(), folder, planned);
    d.released = false;
    d.part = ::partPath(d.reserved);
    segment->m_partPath = QDir(folder).filePath(d.part);
    std::function<int(const QString &)> hook;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        hook = g_createHook;
    }
    if (hook) {
        if (const int rc = hook(segment->m_partPath)) {
            *error = systemError(rc);
            return nullptr;
        }
    }
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    d.file.reset(::openat(d.dir.get(), QFile::encodeName(d.part).constData(), flags, 0644));
    if (d.file.get() < 0) {
        *error =
            errno == EEXIST ? QStringLiteral("文件的位置已被占用：%1").arg(segment->m_partPath) : systemError(errno);
        return nullptr;
    }
    if (!isFlvName(d.reserved)) {
        d.index.reset(::openat(d.dir.get(), QFile::encodeName(d.part + QStringLiteral(".idx")).constData(),
                               O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (d.index.get() < 0) {
            *error = systemError(errno);
            ::unlinkat(d.dir.get(), QFile::encodeName(d.part).constData(), 0);
            return nullptr;
        }
    }
    return segment;
}

SegmentFile::~SegmentFile() = default;

QString SegmentFile::reservedName() const
{
    return d->reserved;
}

bool SegmentFile::write(const char *data, std::size_t size)
{
    if (!m_error.isEmpty())
        return false;
    m_received += size;
    Impl &i = *d;
    if (i.mode == Impl::Mode::Detect) {
        i.head.append(data, size);
        if (i.head.size() < 13 && std::memcmp(i.head.data(), "FLV", std::min<std::size_t>(3, i.head.size())) == 0)
            return true; // too little to tell
        std::string first;
        first.swap(i.head);
        if (first.compare(0, 3, "FLV") == 0) {
            i.mode = Impl::Mode::Flv;
            i.feeder.emplace([&i](FlvUnit &&unit) {
                if (i.muxer)
                    i.muxer->push(std::move(unit));
            });
            i.muxer = std::make_unique<FlvMuxer>(i.file.get(), i.reserved, i.index.get(), kSyncMs);
            m_error = i.feedFlv(first.data(), first.size());
        } else {
            i.mode = Impl::Mode::Raw;
            const int rc = i.writeRaw(first.data(), first.size());
            if (rc != 0)
                m_error = systemError(rc);
        }
    } else if (i.mode == Impl::Mode::Flv) {
        m_error = i.feedFlv(data, size);
    } else {
        const int rc = i.writeRaw(data, size);
        if (rc != 0)
            m_error = systemError(rc);
    }
    if (!m_error.isEmpty())
        i.ioFailed = true;
    return m_error.isEmpty();
}

SegmentFile::Result SegmentFile::finish(const QString &final_planned,
                                        const std::function<void(const QString &)> &before_rename)
{
    Result result;
    Impl &i = *d;
    std::function<void(const QString &)> hook;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        hook = g_finishHook;
    }
    if (hook)
        hook(m_partPath);
    const int dir = i.dir.get();
    const QByteArray part = QFile::encodeName(i.part);
    const QByteArray index = QFile::encodeName(i.part + QStringLiteral(".idx"));
    const auto dropFiles = [&] {
        ::unlinkat(dir, part.constData(), 0);
        if (i.index.get() >= 0)
            ::unlinkat(dir, index.constData(), 0);
    };

    if (i.mode == Impl::Mode::Raw) {
        const int rc = i.flushRaw();
        if (rc != 0)
            result.error = systemError(rc);
        i.file.reset();
        if (i.index.get() >= 0)
            ::unlinkat(dir, index.constData(), 0);
        if (!cacheHoldsMedia(m_partPath)) {
            dropFiles();
            i.release();
            return result;
        }
        // Remuxed by libavformat into a name of its own; the bytes stay as .flv when that fails.
        SegmentJob job;
        job.cache_path = m_partPath;
        job.folder = i.folder;
        job.planned_name = reserveName(dir, i.folder, final_planned);
        if (before_rename)
            before_rename(job.planned_name);
        const SegmentOutcome outcome = remuxSegment(job);
        releaseName(i.folder, job.planned_name);
        // The remux failed and the bytes were kept under a name of their own (.flv): that is the
        // file the sidecar must name, or an entry not written yet would be completed from nothing.
        if (before_rename && !outcome.filename.isEmpty() && outcome.filename != job.planned_name &&
            outcome.filename != i.part)
            before_rename(outcome.filename);
        if (outcome.remux == RemuxResult::Saved)
            QFile::remove(m_partPath);
        result.saved = outcome.filesize > 0;
        result.filename = outcome.filename;
        result.size = outcome.filesize;
        result.message = outcome.message;
        result.frames = result.saved ? 1 : 0;
        i.release();
        return result;
    }
    if (i.feeder && !i.ioFailed) {
        // The last whole tags held back, then how the stream ended.
        i.feeder->finish();
        if (i.feeder->skippedBytes() > 0)
            Logout("跳过 {} 个不属于任何标签的字节 {}", i.feeder->skippedBytes(), QDir::toNativeSeparators(m_partPath));
    }
    const bool flv = isFlvName(i.reserved);
    QString error;
    if (i.muxer)
        error = i.ioFailed ? m_error : i.muxer->finish();
    if (i.mode == Impl::Mode::Detect || !i.muxer || i.muxer->frames() == 0) {
        // Nothing to watch came (an error text, an FLV header alone).
        if (i.ioFailed)
            result.error = m_error;
        i.muxer.reset();
        i.file.reset();
        dropFiles();
        i.release();
        return result;
    }
    RemuxRun run;
    i.muxer->fill(run);
    std::int64_t frames = run.video + run.audio;
    if (!error.isEmpty() && !flv) {
        // Broken off (a full disk, a stream that cannot be muxed further): the file is completed
        // from its index, the last packets dropped where the disk needs the room.
        Logout("分段文件未能正常结束 {}，按索引补全 {}", error, QDir::toNativeSeparators(m_partPath));
        const std::int64_t room = i.ioFailed ? 0 : -1;
        i.muxer.reset();
        Fd idx(::openat(dir, index.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        const RemuxRun fixed = idx.get() >= 0 ? finishFromIndex(i.file.get(), idx.get(), i.reserved, room) : RemuxRun();
        if (!fixed.ok) {
            result.error = idx.get() < 0 ? systemError(errno) : fixed.error;
            Logout("分段文件无法补全 {}，留待恢复 {}", result.error, QDir::toNativeSeparators(m_partPath));
            i.release();
            return result;
        }
        frames = fixed.video + fixed.audio;
        run.video = fixed.video;
        run.audio = fixed.audio;
        error.clear();
    }
    i.muxer.reset();
    if (!error.isEmpty() && flv)
        Logout("FLV 分段文件写入中断 {}，保留已写入部分 {}", error, QDir::toNativeSeparators(m_partPath));
    // Read back: every packet written is in the file's index.
    if (!flv) {
        const OutputCounts counts = countOutput(i.file.get(), i.reserved);
        if (!counts.ok || counts.video != run.video || counts.audio != run.audio) {
            result.error = QStringLiteral("输出 %1/%2 帧，写入 %3/%4 帧")
                               .arg(counts.video)
                               .arg(counts.audio)
                               .arg(run.video)
                               .arg(run.audio);
            Logout("分段文件检查失败 {}，留待恢复 {}", result.error, QDir::toNativeSeparators(m_partPath));
            i.release();
            return result;
        }
    }
    const std::int64_t size = sizeOf(i.file.get());
    i.file.reset();
    const QString name =
        renameIntoPlace(dir, i.folder, i.part, final_planned, i.reserved, before_rename, &result.error);
    if (name.isEmpty()) {
        Logout("{}", result.error);
        i.release();
        return result;
    }
    if (i.index.get() >= 0) {
        i.index.reset();
        ::unlinkat(dir, index.constData(), 0);
    }
    i.release();
    result.saved = size > 0;
    result.filename = name;
    result.size = size;
    result.frames = frames;
    return result;
}

bool checkOutputFile(const QString &folder, const QString &name, double *seconds, std::int64_t *frames)
{
    const Fd dir(openFolder(folder));
    if (dir.get() < 0)
        return false;
    const Fd fd(::openat(dir.get(), QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return false;
    const OutputCounts counts = countOutput(fd.get(), name);
    if (seconds)
        *seconds = counts.seconds;
    if (frames)
        *frames = counts.video + counts.audio;
    return counts.ok && counts.video + counts.audio > 0;
}

PartRecovery recoverPartFile(const QString &folder, const QString &part_name, const QString &final_planned)
{
    PartRecovery out;
    const Fd dir(openFolder(folder));
    if (dir.get() < 0) {
        out.error = systemError(errno);
        return out;
    }
    const QByteArray part = QFile::encodeName(part_name);
    const Fd file(::openat(dir.get(), part.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.error = file.get() < 0 ? systemError(errno) : QStringLiteral("不是普通文件");
        return out;
    }
    // The container is the one the part file was for: "<name>.<ext>.part".
    const QString for_name = part_name.endsWith(QLatin1String(".part")) ? part_name.chopped(5) : part_name;
    const QByteArray index = QFile::encodeName(part_name + QStringLiteral(".idx"));
    RemuxRun run;
    if (!isFlvName(for_name)) {
        const Fd idx(::openat(dir.get(), index.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (idx.get() < 0) {
            out.error = QStringLiteral("没有索引 %1").arg(systemError(errno));
            return out;
        }
        run = finishFromIndex(file.get(), idx.get(), for_name);
        if (!run.ok) {
            out.error = run.error;
            return out;
        }
        const OutputCounts counts = countOutput(file.get(), for_name);
        if (!counts.ok || counts.video != run.video || counts.audio != run.audio) {
            out.error = QStringLiteral("补全后的文件与索引不符");
            return out;
        }
        out.seconds = counts.seconds;
    } else {
        // An FLV is playable as far as its last whole tag: what follows is cut off.
        {
            std::int64_t pos = 0;
            FlvReader reader([&](char *buffer, std::size_t max) {
                const ssize_t n = ::pread(file.get(), buffer, max, pos);
                if (n <= 0)
                    return std::size_t(0);
                pos += n;
                return static_cast<std::size_t>(n);
            });
            FlvUnit unit;
            std::int64_t frames = 0, first = -1, last = -1;
            while (reader.next(unit) == FlvReader::Status::Unit) {
                if (unit.kind != FlvUnit::Kind::Frame)
                    continue;
                ++frames;
                first = first < 0 ? unit.ts : first;
                last = std::max<std::int64_t>(last, unit.ts);
            }
            if (frames == 0) {
                out.error = QStringLiteral("没有音视频数据");
                return out;
            }
            if (static_cast<std::int64_t>(reader.offset()) < st.st_size)
                if (::ftruncate(file.get(), static_cast<off_t>(reader.offset())) != 0) {
                    out.error = systemError(errno);
                    return out;
                }
            out.seconds = double(last - first) / 1000.0;
        }
    }
    ::fdatasync(file.get());
    const std::int64_t size = sizeOf(file.get());
    const QString name = renameIntoPlace(dir.get(), folder, part_name, final_planned, for_name, {}, &out.error);
    if (name.isEmpty())
        return out;
    ::unlinkat(dir.get(), index.constData(), 0);
    out.saved = true;
    out.filename = name;
    out.size = size;
    return out;
}
