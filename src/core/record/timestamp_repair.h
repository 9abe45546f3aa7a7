#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "record/flv_reader.h"

// Media time of one stream's units and how it is made continuous.
//
// A CDN restart (a second FLV header) starts a new time line for both tracks: from there on the
// timestamps of both are moved by one offset so that the next frame follows the last one at the
// stream's frame spacing. When a video track is there, the offset is taken at its first frame
// after the restart, so the picture steps at the frame rate; audio that comes before that frame
// waits for it (a little). The frames that the restart would put at or before their track's last
// one (a restarted CDN sends a little of the same time again) are left out, so that nothing
// overlaps and nothing is squeezed.
//
// Without a restart, each track is repaired on its own: a timestamp that goes back by more than
// kJitterMs, or leaps more than kLeapMs ahead of both tracks' time, moves that track alone, so
// that it goes on at its frame spacing and keeps its place beside the other track. Smaller steps
// back (encoder jitter) are moved to just after the track's last timestamp. A frame whose
// timestamp does not advance at all (a stream that sends 0 throughout) gets its time from the
// frame rate, or, for audio, from its sample count.
//
// Video decode times are moved earlier by the most negative composition offset seen at the start,
// so that presentation time (decode time plus composition offset) never precedes decode time and
// stays where the stream put it; the emitted unit's `cts` is the offset to the emitted time.
class TimestampRepair final
{
public:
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
    // A script tag (its "framerate") or a sequence header (an AAC configuration's sample rate):
    // the frame durations used where timestamps are missing.
    void config(const FlvUnit &unit);

    // What the input timestamps of the pushed frames span, ms: of the video track when there is
    // one (else the audio), its runs between breaks added up.
    std::int64_t inputSpanMs() const { return m_hasVideo ? m_span[0].ms() : m_span[1].ms(); }
    // Frames left out at breaks.
    std::int64_t dropped() const { return m_dropped; }
    std::int64_t dropped(int track) const { return m_droppedTrack[track == kFlvAudio ? 1 : 0]; }
    // The output's last timestamp (any track), or -1.
    std::int64_t lastOut() const { return m_maxOut; }
    int breaks() const { return m_breaks; }
    // Frames moved to 1 ms after their track's last one (timestamps that stepped back a little).
    std::int64_t squeezed() const { return m_squeezed; }
    // Frames whose time was made from the frame rate or sample count.
    std::int64_t synthesized() const { return m_synthesized; }
    // How far video decode times were moved earlier for negative composition offsets, ms.
    std::int64_t ctsShift() const { return m_ctsShift; }

private:
    void process(FlvUnit &&unit);
    void closeWindow();
    void emitAt(FlvUnit &unit);
    void rebaseAt(int track, std::int64_t raw);
    double frameMs(int track) const;

    Emit m_emit;
    bool m_started = false;
    bool m_rebase = false;
    bool m_hasVideo = false;
    std::int64_t m_offset[2] = {0, 0};
    std::int64_t m_last[2] = {-1, -1};
    std::int64_t m_lastRaw[2] = {-1, -1};
    std::int64_t m_spacing[2] = {40, 23};
    std::int64_t m_maxOut = -1;
    std::vector<FlvUnit> m_held;
    int m_breaks = 0;
    bool m_restartSeen = false;
    bool m_afterBreak[2] = {false, false};
    std::int64_t m_dropped = 0;
    std::int64_t m_droppedTrack[2] = {0, 0};
    std::int64_t m_squeezed = 0;
    std::int64_t m_synthesized = 0;
    FlvMediaSpan m_span[2];

    // Frame durations where timestamps are missing: from the metadata and the audio configuration.
    double m_videoFrameMs = 0;
    int m_audioRate = 0;
    int m_audioSamples = 0;
    double m_synthAt[2] = {-1, -1}; // the made-up clock of a track whose timestamps stand still

    // The first frames wait until the composition offsets of the start are known.
    bool m_windowOpen = true;
    bool m_windowBreak = false;
    std::vector<FlvUnit> m_window;
    int m_windowVideo = 0;
    std::int64_t m_ctsShift = 0;
    std::int64_t m_startRaw = -1;
};
