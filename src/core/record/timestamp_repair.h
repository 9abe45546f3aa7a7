#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "record/flv_reader.h"

// Media time of one stream's units and how it is made continuous.
//
// A CDN restart (a second FLV header), a timestamp of a track that goes back by more than
// kJitterMs, or one that leaps ahead by more than kLeapMs stays in the file: from there on the
// timestamps of both tracks are moved by one offset so that the next frame follows the last one at
// the stream's frame spacing. When a video track is there, the offset is taken at its first frame
// after the break, so the picture steps at the frame rate; audio that comes before that frame
// waits for it (a little). The other track's frames that the break would put at or before its last
// one (a restarted CDN sends a little of the same time again) are left out, so that nothing
// overlaps and nothing is squeezed.
class TimestampRepair final
{
public:
    // Smaller steps back (interleaving, encoder jitter) are moved up to just after the track's
    // last timestamp instead.
    static constexpr std::int64_t kLeapMs = FlvMediaSpan::kLeapMs;
    static constexpr std::int64_t kJitterMs = 100;

    using Emit = std::function<void(FlvUnit &unit, std::int64_t dts_ms)>;

    explicit TimestampRepair(Emit sink) : m_emit(std::move(sink)) {}

    // A media frame in file order; `unit.after_header` marks a restart.
    void push(FlvUnit &&unit);
    // Releases any audio held for a break.
    void finish();
    // A restart without a frame of its own (a new FLV header before config tags).
    void breakHere();

    // What the input timestamps of the pushed frames span, ms: of the video track when there is
    // one (else the audio), its runs between breaks added up.
    std::int64_t inputSpanMs() const { return m_hasVideo ? m_span[0].ms() : m_span[1].ms(); }
    // Frames left out at breaks.
    std::int64_t dropped() const { return m_dropped; }
    // The output's last timestamp (any track), or -1.
    std::int64_t lastOut() const { return m_maxOut; }
    int breaks() const { return m_breaks; }

private:
    void emitAt(FlvUnit &unit);
    void rebaseAt(int track, std::int64_t raw);

    Emit m_emit;
    bool m_started = false;
    bool m_rebase = false;
    bool m_hasVideo = false;
    std::int64_t m_offset = 0;
    std::int64_t m_last[2] = {-1, -1};
    std::int64_t m_spacing[2] = {40, 23};
    std::int64_t m_maxOut = -1;
    std::vector<FlvUnit> m_held;
    int m_breaks = 0;
    bool m_restartSeen = false;
    bool m_afterBreak[2] = {false, false};
    std::int64_t m_dropped = 0;
    FlvMediaSpan m_span[2];
};
