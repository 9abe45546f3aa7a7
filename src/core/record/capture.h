#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "base/clock.h"
#include "net/http.h"
#include "record/flv_cutter.h"

// The reading half of a capture: a stream body goes into the cache file in chunks of 1024 bytes,
// as received, with a report once a second of the capture's clock. An FLV body is followed tag by
// tag on the way (FlvCutter), so that a segment can end at a tag and the next one begin there on
// the same connection. Kept apart from the task so that the benchmark measures the very loop the
// recorder runs.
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
    std::uint64_t total = 0;   // bytes written to the cache file (of the last segment)
    double duration = 0;       // of the last report; 0 when none was made
    double media_seconds = -1; // what the FLV timestamps of the last segment span; -1 when unknown
    bool closed = false;       // broke off: three empty chunks, a read error, the idle limit
    bool split = false;        // a report asked for a split (and it was made)
    bool stopped = false;      // a report asked to stop, or the stop flag interrupted a stalled read
    QString write_error;       // the cache file could not be written (opened, written, flushed): why
};

// A segment that ended at a cut while the stream goes on.
struct SegmentCut
{
    FlvCutter::Cut kind = FlvCutter::Cut::None;
    std::uint64_t total = 0;   // bytes of the finished segment
    double duration = 0;       // seconds from its start to the cut
    double media_seconds = -1; // what its FLV timestamps span
    // False when the body cannot be cut at a tag (not FLV): the capture ends after this call
    // whatever the answer.
    bool can_continue = true;
};

static constexpr std::size_t kCaptureChunkSize = 1024;

// Called with the cache file closed after a cut. True: the finished segment has been taken care
// of (the cache file moved away or done with) and the capture goes on into a fresh cache file of
// the same name (a cache still there ends the capture with a write error instead);
// false: the capture ends here, the cache file holding that segment.
using CutHandler = std::function<bool(const SegmentCut &)>;

// Creates `cache_path` (never through a link, never over a file but an empty one) and reads `stream` into it until its
// end, a break-off, or a report that answers Stop. A report that answers Split makes the cut at the next video keyframe
// of an FLV body (at once for another body); a timestamp reset, a leap or a new FLV header cuts
// as well. Each cut goes to `on_cut` (none: the capture ends at the cut). Three empty chunks in a
// row, each followed by a one-second pause, count as a break-off. A stalled read wakes for the
// stop flag. Log lines for break-offs are written here.
CaptureOutcome captureToFile(net::StreamResponse &stream, const QString &cache_path, const Clock &clock,
                             Clock::TimePoint start, const StopFlag *stop,
                             const std::function<ReportAction(const CaptureReport &)> &on_report,
                             const CutHandler &on_cut = {});
