#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "base/clock.h"
#include "net/http.h"

// The reading half of a capture: a stream body goes into the cache file in chunks of 1024 bytes,
// exactly as received, with a report once a second of the capture's clock. Kept apart from the
// task so that the benchmark measures the very loop the recorder runs.
struct CaptureReport
{
    double duration = 0;          // seconds since the segment's start
    std::uint64_t total = 0;      // bytes of the segment so far
    std::uint64_t since_last = 0; // bytes since the previous report
};

// What a report asks the reading to do next.
enum class ReportAction
{
    Continue,
    Split,
    Stop
};

struct CaptureOutcome
{
    std::uint64_t total = 0; // bytes written to the cache file
    double duration = 0;     // of the last report; 0 when none was made
    bool closed = false;     // broke off: three empty chunks, a read or write error, the idle limit
    bool split = false;      // a report asked for a split
    bool stopped = false;    // a report asked to stop
};

static constexpr std::size_t kCaptureChunkSize = 1024;

// Creates or truncates `cache_path` and reads `stream` into it until its end, a break-off, or a
// report that answers Split or Stop. Three empty chunks in a row, each followed by a one-second
// pause, count as a break-off. Log lines for break-offs are written here.
CaptureOutcome captureToFile(net::StreamResponse &stream, const QString &cache_path, const Clock &clock,
                             Clock::TimePoint start, const StopFlag *stop,
                             const std::function<ReportAction(const CaptureReport &)> &on_report);
