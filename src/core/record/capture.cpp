#include "capture.h"

#include <QFile>
#include <chrono>

#include "base/mylog.h"

CaptureOutcome captureToFile(net::StreamResponse &stream, const QString &cache_path, const Clock &clock,
                             Clock::TimePoint start, const StopFlag *stop,
                             const std::function<ReportAction(const CaptureReport &)> &on_report)
{
    CaptureOutcome outcome;
    QFile cache(cache_path);
    if (!cache.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Logout("可能是关播 {}", cache.errorString());
        outcome.closed = true;
        return outcome;
    }

    char buffer[kCaptureChunkSize];
    int empty_chunks = 0;
    std::uint64_t since_last = 0;
    Clock::TimePoint last_report = start;
    const auto one_second = std::chrono::seconds(1);
    for (;;) {
        const net::StreamResponse::ReadResult chunk = stream.read(buffer, sizeof buffer);
        if (chunk.status == net::StreamResponse::ReadStatus::End)
            break;
        if (chunk.status == net::StreamResponse::ReadStatus::Error) {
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
        if (cache.write(buffer, static_cast<qint64>(chunk.size)) != static_cast<qint64>(chunk.size)) {
            Logout("可能是关播 {}", cache.errorString());
            outcome.closed = true;
            break;
        }
        since_last += chunk.size;
        outcome.total += chunk.size;

        const Clock::TimePoint now = clock.now();
        if (now - last_report < one_second)
            continue;
        last_report = now;
        outcome.duration = Clock::seconds(now - start);
        const ReportAction action = on_report(CaptureReport{outcome.duration, outcome.total, since_last});
        since_last = 0;
        if (action == ReportAction::Split) {
            outcome.split = true;
            break;
        }
        if (action == ReportAction::Stop) {
            outcome.stopped = true;
            break;
        }
    }

    // Buffered bytes reach the disk here; a full disk shows up now at the latest.
    if (!cache.flush()) {
        Logout("可能是关播 {}", cache.errorString());
        outcome.closed = true;
    }
    cache.close();
    return outcome;
}
