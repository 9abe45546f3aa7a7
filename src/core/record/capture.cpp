#include "capture.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <cstring>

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

} // namespace

CaptureOutcome captureToFile(net::StreamResponse &stream, const QString &cache_path, const Clock &clock,
                             Clock::TimePoint start, const StopFlag *stop,
                             const std::function<ReportAction(const CaptureReport &)> &on_report,
                             const CutHandler &on_cut)
{
    CaptureOutcome outcome;
    QFile cache(cache_path);
    if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Logout("写入失败 {}", cache.errorString());
        outcome.write_error = cache.errorString();
        return outcome;
    }
    if (stop)
        stream.setInterrupt([stop] { return stop->isSet(); });

    char buffer[kCaptureChunkSize];
    int empty_chunks = 0;
    std::uint64_t since_last = 0;
    Clock::TimePoint segment_start = start;
    Clock::TimePoint last_report = start;
    const auto one_second = std::chrono::seconds(1);
    FlvCutter cutter;
    bool ended_at_cut = false;

    auto write = [&](const char *data, std::size_t size) {
        errno = 0;
        if (cache.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size)) {
            outcome.write_error = writeFailure(cache, errno);
            return false;
        }
        since_last += size;
        outcome.total += size;
        return true;
    };
    // Ends the segment at a cut; opens the next one when the handler took the finished one.
    auto cut = [&](FlvCutter::Cut kind) {
        errno = 0;
        if (!cache.flush()) {
            outcome.write_error = writeFailure(cache, errno);
            return false;
        }
        cache.close();
        const Clock::TimePoint now = clock.now();
        SegmentCut finished{kind, outcome.total, Clock::seconds(now - segment_start), cutter.mediaSeconds(), true};
        ended_at_cut = true;
        outcome.duration = finished.duration;
        outcome.media_seconds = finished.media_seconds;
        outcome.split = kind == FlvCutter::Cut::Split;
        if (!on_cut || !on_cut(finished))
            return false;
        // The finished segment is the handler's now; what follows belongs to the next one.
        ended_at_cut = false;
        outcome.split = false;
        outcome.total = 0;
        outcome.duration = 0;
        outcome.media_seconds = -1;
        since_last = 0;
        if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            outcome.write_error = cache.errorString();
            return false;
        }
        segment_start = last_report = now;
        return true;
    };

    for (;;) {
        const net::StreamResponse::ReadResult chunk = stream.read(buffer, sizeof buffer);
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
        outcome.closed = false;
        if (!cutter.feed(buffer, chunk.size, write, cut))
            break;

        const Clock::TimePoint now = clock.now();
        if (now - last_report < one_second)
            continue;
        last_report = now;
        outcome.duration = Clock::seconds(now - segment_start);
        const ReportAction action = on_report(CaptureReport{outcome.duration, outcome.total, since_last});
        since_last = 0;
        if (action == ReportAction::Split && !cutter.splitPending()) {
            if (!cutter.off()) {
                cutter.requestSplit();
                continue;
            }
            // Without tags to cut at, the segment ends here and the connection with it.
            if (on_cut)
                on_cut(SegmentCut{FlvCutter::Cut::Split, outcome.total, outcome.duration, -1, false});
            outcome.split = true;
            break;
        }
        if (action == ReportAction::Stop) {
            outcome.stopped = true;
            break;
        }
    }
    if (stop)
        stream.setInterrupt({});

    if (!outcome.write_error.isEmpty()) {
        Logout("写入失败 {}", outcome.write_error);
        outcome.closed = false;
    }
    // Closed at a cut that ended the capture, or not to be opened again after one.
    if (ended_at_cut || !cache.isOpen())
        return outcome;
    if (outcome.write_error.isEmpty())
        cutter.flushHeld(write);
    // Buffered bytes reach the disk here; a full disk shows up now at the latest.
    errno = 0;
    if (!cache.flush() && outcome.write_error.isEmpty()) {
        outcome.write_error = writeFailure(cache, errno);
        Logout("写入失败 {}", outcome.write_error);
        outcome.closed = false;
    }
    cache.close();
    outcome.media_seconds = cutter.mediaSeconds();
    return outcome;
}
