#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "base/clock.h"
#include "net/http.h"
#include "record/flv_cutter.h"

// The reading half of a capture: a stream body goes to its target (the segment's file) as the
// network layer hands it over (StreamResponse::receive: each chunk from libcurl's own buffer),
// without a copy of its own, with a report once a second of the
// capture's clock. An FLV body is followed tag by tag on the way (FlvCutter), so that a segment can
// end at a tag and the next one begin there on the same connection. Kept apart from the task so
// that the benchmark measures the very loop the recorder runs.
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
    std::uint64_t total = 0;   // bytes written to the target (of the last segment)
    double duration = 0;       // of the last report; 0 when none was made
    double media_seconds = -1; // what the FLV timestamps of the last segment span; -1 when unknown
    bool closed = false;       // broke off: three empty chunks, a read error, the idle limit
    bool split = false;        // a report asked for a split (and it was made)
    bool stopped = false;      // a report asked to stop, or the stop flag interrupted a stalled read
    QString write_error;       // the target could not be written (opened, written, flushed): why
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

// Where a capture's bytes go: the current segment's file.
class CaptureTarget
{
public:
    virtual ~CaptureTarget() = default;
    // False when the bytes could not be written; error() says why.
    virtual bool write(const char *data, std::size_t size) = 0;
    virtual QString error() const = 0;
};

// Called after a cut. True: the finished segment has been taken care of and the target writes
// the next one from now on (a target that could not be made ends the capture with its write
// error: its error() is then set); false: the capture ends here.
using CutHandler = std::function<bool(const SegmentCut &)>;

// Reads `stream` into `target` until its end, a break-off, or a report that answers Stop. A report that answers Split
// makes the cut at the next video keyframe of an FLV body (at once for another body); a timestamp reset, a leap or a
// new FLV header cuts as well. Each cut goes to `on_cut` (none: the capture ends at the cut). Three empty chunks in a
// row, each followed by a one-second pause, count as a break-off. A stalled read wakes for the
// stop flag. Log lines for break-offs are written here.
CaptureOutcome captureStream(net::StreamResponse &stream, CaptureTarget &target, const Clock &clock,
                             Clock::TimePoint start, const StopFlag *stop,
                             const std::function<ReportAction(const CaptureReport &)> &on_report,
                             const CutHandler &on_cut = {});

// captureStream into the plain file `cache_path`, the bytes as received (created never through a
// link, never over a file but an empty one); after a cut the file is closed, and made again once
// `on_cut` took the finished one (a file still there ends the capture with a write error).
CaptureOutcome captureToFile(net::StreamResponse &stream, const QString &cache_path, const Clock &clock,
                             Clock::TimePoint start, const StopFlag *stop,
                             const std::function<ReportAction(const CaptureReport &)> &on_report,
                             const CutHandler &on_cut = {});
