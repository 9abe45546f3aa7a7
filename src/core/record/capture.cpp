#include "capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/mylog.h"

namespace {

// A write the disk cut short (a full disk, a file size limit) leaves QFile with "Unknown error":
// the system's own reason is in errno, cleared before each write so that only a fresh one counts.
QString writeFailure(const QFile &file, int error_number)
{
    if (error_number != 0)
        return QString::fromLocal8Bit(std::strerror(error_number));
    return file.errorString();
}

// Makes the cache file anew: created only, never opened through a link or over an existing file
// (in a folder another user can write to, a link planted at its name would have the recorder write
// wherever it points). An empty regular file of that name, left by an earlier capture, goes first.
bool createCache(QFile &cache, const QString &cache_path, QString *error)
{
#ifdef _WIN32
    if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = cache.errorString();
        return false;
    }
    return true;
#else
    const QFileInfo where(cache_path);
    const QByteArray name = QFile::encodeName(where.fileName());
    const int dir =
        ::open(QFile::encodeName(where.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlinkat(dir, name.constData(), 0);
    const int fd = ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    const int open_error = errno;
    ::close(dir);
    if (fd < 0) {
        *error = open_error == EEXIST
                     ? QStringLiteral("缓存文件的位置已被占用：%1").arg(QDir::toNativeSeparators(cache_path))
                     : QString::fromLocal8Bit(std::strerror(open_error));
        return false;
    }
    if (!cache.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = cache.errorString();
        return false;
    }
    return true;
#endif
}

} // namespace

namespace {

// The plain file of captureToFile. The network hands over chunks of 16 KB at most: they are
// gathered into larger writes, so that the file costs a call down to the system per 256 KB.
class FileTarget final : public CaptureTarget
{
public:
    explicit FileTarget(QString path) : m_path(std::move(path)), m_file(m_path) {}
    bool open()
    {
        m_pending.clear();
        m_pending.reserve(kGather);
        return createCache(m_file, m_path, &m_error);
    }
    bool isOpen() const { return m_file.isOpen(); }
    bool write(const char *data, std::size_t size) override
    {
        if (!m_file.isOpen())
            return false;
        if (m_pending.size() + size <= kGather) {
            m_pending.append(data, size);
            return true;
        }
        if (!writeOut(m_pending.data(), m_pending.size()))
            return false;
        m_pending.clear();
        if (size >= kGather)
            return writeOut(data, size);
        m_pending.append(data, size);
        return true;
    }
    // Buffered bytes reach the disk here; a full disk shows up now at the latest.
    bool close()
    {
        if (!m_file.isOpen())
            return m_error.isEmpty();
        if (!writeOut(m_pending.data(), m_pending.size())) {
            m_pending.clear();
            m_file.close();
            return false;
        }
        m_pending.clear();
        errno = 0;
        const bool flushed = m_file.flush();
        if (!flushed && m_error.isEmpty())
            m_error = writeFailure(m_file, errno);
        m_file.close();
        return flushed;
    }
    QString error() const override { return m_error; }

private:
    static constexpr std::size_t kGather = 256 * 1024;

    bool writeOut(const char *data, std::size_t size)
    {
        if (size == 0)
            return true;
        errno = 0;
        if (m_file.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            m_error = writeFailure(m_file, errno);
            return false;
        }
        return true;
    }

    QString m_path;
    QFile m_file;
    QString m_error;
    std::string m_pending; // bytes gathered for the next write
};

} // namespace

CaptureOutcome captureToFile(net::StreamResponse &stream, const QString &cache_path, const Clock &clock,
                             Clock::TimePoint start, const StopFlag *stop,
                             const std::function<ReportAction(const CaptureReport &)> &on_report,
                             const CutHandler &on_cut)
{
    FileTarget file(cache_path);
    if (!file.open()) {
        CaptureOutcome outcome;
        outcome.write_error = file.error();
        Logout("写入失败 {}", outcome.write_error);
        return outcome;
    }
    CaptureOutcome outcome = captureStream(stream, file, clock, start, stop, on_report, [&](const SegmentCut &cut) {
        if (!file.close())
            return false;
        if (!on_cut || !on_cut(cut))
            return false;
        // A segment whose file could not be moved away and is still there is never truncated.
        return file.open();
    });
    if (!file.close() && outcome.write_error.isEmpty()) {
        outcome.write_error = file.error();
        Logout("写入失败 {}", outcome.write_error);
        outcome.closed = false;
    }
    return outcome;
}

CaptureOutcome captureStream(net::StreamResponse &stream, CaptureTarget &target, const Clock &clock,
                             Clock::TimePoint start, const StopFlag *stop,
                             const std::function<ReportAction(const CaptureReport &)> &on_report,
                             const CutHandler &on_cut)
{
    CaptureOutcome outcome;
    if (stop)
        stream.setInterrupt([stop] { return stop->isSet(); });

    int empty_chunks = 0;
    std::uint64_t since_last = 0;
    Clock::TimePoint segment_start = start;
    Clock::TimePoint last_report = start;
    const auto one_second = std::chrono::seconds(1);
    FlvCutter cutter;
    bool ended_at_cut = false;

    auto write = [&](const char *data, std::size_t size) {
        if (!target.write(data, size)) {
            outcome.write_error = target.error();
            return false;
        }
        since_last += size;
        outcome.total += size;
        return true;
    };
    // Ends the segment at a cut; the handler makes the target write the next one.
    auto cut = [&](FlvCutter::Cut kind) {
        const Clock::TimePoint now = clock.now();
        SegmentCut finished{kind, outcome.total, Clock::seconds(now - segment_start), cutter.mediaSeconds(), true};
        ended_at_cut = true;
        outcome.duration = finished.duration;
        outcome.media_seconds = finished.media_seconds;
        outcome.split = kind == FlvCutter::Cut::Split;
        if (!on_cut || !on_cut(finished)) {
            if (!target.error().isEmpty())
                outcome.write_error = target.error();
            return false;
        }
        // The finished segment is the handler's now; what follows belongs to the next one.
        ended_at_cut = false;
        outcome.split = false;
        outcome.total = 0;
        outcome.duration = 0;
        outcome.media_seconds = -1;
        since_last = 0;
        segment_start = last_report = now;
        return true;
    };

    // Every chunk goes through here as the network layer hands it over, from its own buffer.
    bool halt = false; // the reading ends with this chunk
    const net::StreamResponse::ChunkSink on_chunk = [&](const char *data, std::size_t size) {
        outcome.closed = false;
        if (!cutter.feed(data, size, write, cut)) {
            halt = true;
            return false;
        }
        const Clock::TimePoint now = clock.now();
        if (now - last_report < one_second)
            return true;
        last_report = now;
        outcome.duration = Clock::seconds(now - segment_start);
        const ReportAction action = on_report(CaptureReport{outcome.duration, outcome.total, since_last});
        since_last = 0;
        if (action == ReportAction::Split && !cutter.splitPending()) {
            if (!cutter.off()) {
                cutter.requestSplit();
                return true;
            }
            // Without tags to cut at, the segment ends here and the connection with it.
            if (on_cut)
                on_cut(SegmentCut{FlvCutter::Cut::Split, outcome.total, outcome.duration, -1, false});
            outcome.split = true;
            halt = true;
            return false;
        }
        if (action == ReportAction::Stop) {
            outcome.stopped = true;
            halt = true;
            return false;
        }
        return true;
    };

    while (!halt) {
        const net::StreamResponse::ReadResult chunk = stream.receive(on_chunk);
        if (halt)
            break;
        if (chunk.status == net::StreamResponse::ReadStatus::End)
            break;
        if (chunk.status == net::StreamResponse::ReadStatus::Error) {
            if (stop && stop->isSet() && stream.error() == net::StreamResponse::kInterrupted) {
                outcome.stopped = true;
                break;
            }
            Logout("可能是关播 {}", stream.error());
            outcome.closed = true;
            break;
        }
        if (chunk.size == 0) {
            clock.sleep(one_second, stop);
            if (++empty_chunks >= 3) {
                Logout("下载失败,可能已关播");
                outcome.closed = true;
                break;
            }
            continue;
        }
        empty_chunks = 0;
    }
    if (stop)
        stream.setInterrupt({});

    if (!outcome.write_error.isEmpty()) {
        Logout("写入失败 {}", outcome.write_error);
        outcome.closed = false;
    }
    // Ended at a cut whose next segment was not to be written.
    if (ended_at_cut)
        return outcome;
    if (outcome.write_error.isEmpty())
        cutter.flushHeld(write);
    if (!outcome.write_error.isEmpty())
        outcome.closed = false;
    outcome.media_seconds = cutter.mediaSeconds();
    return outcome;
}
