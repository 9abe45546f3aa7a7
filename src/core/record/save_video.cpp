#include "save_video.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/mylog.h"
#include "base/util.h"
#include "record/remuxer.h"

namespace {

std::mutex g_limitLock;
RemuxLimit g_limit;
std::function<void(const QString &)> g_startHook;

QString systemError(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

double tolerance(double seconds)
{
    return remuxTolerance(seconds);
}

class Fd final
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// `from` renamed to `to` in `dir`, never over a file that is there: renameat2 where the file
// system has it, else a hard link and the old name removed.
int renameNoReplace(int dir, const char *from, const char *to)
{
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    if (::linkat(dir, from, dir, to, 0) != 0)
        return errno;
    ::unlinkat(dir, from, 0);
    return 0;
}

} // namespace

QString segmentOutputPath(const QString &folder, const QString &planned)
{
    QString name = planned;
    for (int n = 1;; ++n) {
        QString path = uniqueFilePath(folder, name);
        // A name whose part file is there belongs to a segment being written or left by a crash.
        struct stat st;
        if (::lstat(QFile::encodeName(partPath(path)).constData(), &st) == 0) {
            const int dot = planned.lastIndexOf(QLatin1Char('.'));
            name = dot > 0 ? planned.left(dot) + QStringLiteral("_p%1").arg(n) + planned.mid(dot)
                           : planned + QStringLiteral("_p%1").arg(n);
            continue;
        }
        const QString made = QFileInfo(path).fileName();
        // The part file's sidecar is the longest name made from it.
        int over =
            QFile::encodeName(QFileInfo(partPath(path)).fileName() + QStringLiteral(".json")).size() - kMaxNameBytes;
        if (over <= 0)
            return path;
        const int dot = made.lastIndexOf(QLatin1Char('.'));
        QVector<uint> base = (dot > 0 ? made.left(dot) : made).toUcs4();
        const QString ext = dot > 0 ? made.mid(dot) : QString();
        while (!base.isEmpty() && over > 0) {
            const uint c = base.takeLast();
            over -= c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        }
        if (base.isEmpty())
            return path;
        name = QString::fromUcs4(base.constData(), base.size()) + ext;
    }
}

void setRemuxLimit(const RemuxLimit &limit)
{
    std::lock_guard<std::mutex> guard(g_limitLock);
    g_limit = limit;
}

RemuxLimit remuxLimit()
{
    std::lock_guard<std::mutex> guard(g_limitLock);
    return g_limit;
}

std::chrono::milliseconds remuxTimeLimit(std::int64_t input_bytes)
{
    const RemuxLimit limit = remuxLimit();
    const double gigabytes = static_cast<double>(std::max<std::int64_t>(input_bytes, 0)) / 1e9;
    return limit.base + std::chrono::milliseconds(
                            static_cast<std::int64_t>(static_cast<double>(limit.perGigabyte.count()) * gigabytes));
}

void setRemuxStartHook(std::function<void(const QString &temp_filename)> hook)
{
    std::lock_guard<std::mutex> guard(g_limitLock);
    g_startHook = std::move(hook);
}

QString partPath(const QString &out_filename)
{
    return out_filename + QStringLiteral(".part");
}

RemuxReport remuxFile(const QString &temp_filename, const QString &out_filename, double media_seconds)
{
    std::function<void(const QString &)> hook;
    {
        std::lock_guard<std::mutex> guard(g_limitLock);
        hook = g_startHook;
    }
    if (hook)
        hook(temp_filename);
    RemuxReport report;
    const QFileInfo out(out_filename);
    const QByteArray name = QFile::encodeName(out.fileName());
    const QByteArray part = QFile::encodeName(QFileInfo(partPath(out_filename)).fileName());
    const Fd dir(
        ::open(QFile::encodeName(out.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool part_made = false;
    const auto fail = [&](RemuxResult result, const QString &reason) {
        // A partial output (a full disk leaves an .mp4 without its index) must not pass for a recording.
        if (part_made)
            ::unlinkat(dir.get(), part.constData(), 0);
        report.result = result;
        report.reason = reason;
        Logout("转封装失败 {}，缓存文件保留 {}", reason, QDir::toNativeSeparators(temp_filename));
        return report;
    };
    if (dir.get() < 0)
        return fail(RemuxResult::Failed, QStringLiteral("无法打开文件夹 %1").arg(systemError(errno)));
    const Fd in(::open(QFile::encodeName(temp_filename).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        return fail(RemuxResult::Failed, QStringLiteral("无法读取缓存文件 %1").arg(systemError(errno)));
    struct stat existing
    {};
    if (::fstatat(dir.get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return fail(RemuxResult::Failed, QStringLiteral("目标文件已存在"));

    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // A file at the temporary name (a segment's own part file among them) stays untouched; a link
    // there is no output of ours and goes.
    int fd = ::openat(dir.get(), part.constData(), flags, 0644);
    struct stat at_part
    {};
    if (fd < 0 && errno == EEXIST && ::fstatat(dir.get(), part.constData(), &at_part, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(at_part.st_mode) && ::unlinkat(dir.get(), part.constData(), 0) == 0)
        fd = ::openat(dir.get(), part.constData(), flags, 0644);
    if (fd < 0)
        return fail(RemuxResult::Failed, QStringLiteral("无法创建输出文件 %1").arg(systemError(errno)));
    const Fd output(fd);
    part_made = true;

    const RemuxRun run = remuxFd(in.get(), output.get(), out.fileName());
    if (!run.ok)
        return fail(RemuxResult::Failed, run.error);
    if (::fdatasync(output.get()) != 0)
        return fail(RemuxResult::Failed, QStringLiteral("写入失败 %1").arg(systemError(errno)));

    // The output, read back, must hold every packet written and every frame read, at their times.
    const OutputCounts counts = countOutput(output.get(), out.fileName());
    report.output_seconds = counts.ok ? counts.seconds : -1;
    const QString wrong = remuxCheck(run, counts);
    if (!wrong.isEmpty())
        return fail(RemuxResult::Short, wrong);
    // ...and what the capture received.
    const double read = run.read_seconds >= 0 ? run.read_seconds : run.written_seconds;
    if (media_seconds >= 0 && read + tolerance(media_seconds) < media_seconds)
        return fail(RemuxResult::Short,
                    QStringLiteral("缓存文件 %1 秒，收到 %2 秒").arg(read, 0, 'f', 2).arg(media_seconds, 0, 'f', 2));

    const int renamed = renameNoReplace(dir.get(), part.constData(), name.constData());
    if (renamed != 0)
        return fail(RemuxResult::Failed, QStringLiteral("无法改名为 %1：%2").arg(out.fileName(), systemError(renamed)));
    part_made = false;
    ::fsync(dir.get());
    if (run.breaks > 0)
        Logout("时间戳不连续 {} 处，已修复 {}", run.breaks, QDir::toNativeSeparators(out_filename));
    if (run.synthesized > 0)
        Logout("{} 帧没有可用的时间戳，已按帧率补上 {}", run.synthesized, QDir::toNativeSeparators(out_filename));
    if (run.skipped_bytes > 0)
        Logout("FLV 中 {} 字节不属于任何标签，已跳过 {}", run.skipped_bytes, QDir::toNativeSeparators(out_filename));
    report.result = RemuxResult::Saved;
    return report;
}

RemuxResult saveVideo(const QString &temp_filename, const QString &out_filename)
{
    const RemuxReport report = remuxFile(temp_filename, out_filename);
    if (report.result == RemuxResult::Saved)
        QFile::remove(temp_filename);
    return report.result;
}

QString remuxFailedText(const QString &kept_name)
{
    return QStringLiteral("转封装失败，已保存为 FLV：%1").arg(kept_name);
}

SegmentOutcome remuxSegment(const SegmentJob &job)
{
    SegmentOutcome outcome;
    const QString out_path = segmentOutputPath(job.folder, job.planned_name);
    const RemuxReport report = remuxFile(job.cache_path, out_path, job.media_seconds);
    outcome.remux = report.result;
    if (report.result == RemuxResult::Saved) {
        outcome.filename = QFileInfo(out_path).fileName();
        outcome.filesize = QFileInfo(out_path).size();
    } else {
        // The received bytes are a playable FLV themselves: they become the segment's file.
        const QString planned = QFileInfo(out_path).completeBaseName();
        const QString flv_path = uniqueFilePath(job.folder, (planned.isEmpty() ? QStringLiteral("cache") : planned) +
                                                                QStringLiteral(".flv"));
        QString kept = job.cache_path;
        if (QFile::rename(job.cache_path, flv_path))
            kept = flv_path;
        else
            Logout("缓存文件无法改名为 {}", QDir::toNativeSeparators(flv_path));
        const QFileInfo info(kept);
        if (info.isFile() && info.size() > 0) {
            outcome.filename = info.fileName();
            outcome.filesize = info.size();
            outcome.message = remuxFailedText(outcome.filename);
            Logout("{}", outcome.message);
        }
    }
    outcome.status = outcome.filesize > 0 ? 1 : 2;
    return outcome;
}
