#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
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

// What one remux read and wrote.
struct RemuxRun
{
    bool ok = false;
    QString error;              // why not, for the log
    bool own_reader = false;    // the input went through the FLV tag reader (else libavformat's demuxer)
    std::int64_t video = 0;     // video packets written
    std::int64_t audio = 0;     // audio packets written
    double written_seconds = 0; // media time of what was written
    double input_seconds = -1;  // media time of the frames written, as their input timestamps say (runs added up)
    double read_seconds = -1;   // media time of every frame read, the same way; -1 when not told
    std::int64_t dropped = 0;   // frames left out: video before its first keyframe, frames without a config
    int breaks = 0;             // timestamp breaks repaired
};

// What a finished output holds, as libavformat reads it back.
struct OutputCounts
{
    bool ok = false;
    std::int64_t video = 0;
    std::int64_t audio = 0;
    double seconds = 0;
};

// FLV units in, a media file out, as they come: the codec configuration is looked for ahead (a
// few seconds at most), then every frame goes through TimestampRepair into the container that
// `output_name`'s extension names (".flv": the tags themselves with repaired timestamps; else
// libavformat's muxer, the MP4 index at the end). Written to `out_fd` from its start.
// With `index_fd` (MP4 and the like), every packet's place is recorded there (finishFromIndex
// makes a complete file from that). With `sync_ms` > 0, what was written reaches the file (and the
// index) every that many ms of media, so that a crash loses no more.
class FlvMuxer final
{
public:
    FlvMuxer(int out_fd, const QString &output_name, int index_fd = -1, std::int64_t sync_ms = 0);
    ~FlvMuxer();
    FlvMuxer(const FlvMuxer &) = delete;
    FlvMuxer &operator=(const FlvMuxer &) = delete;

    // False once an error is set (then nothing more is taken).
    bool push(FlvUnit &&unit);
    // Ends the output (its index, for MP4); the error, empty when the file is complete.
    QString finish();
    void fail(const QString &error);
    QString error() const;
    // An FLV whose codecs the reader does not unpack, found before the output began.
    bool otherCodecs() const;
    bool begun() const;
    // Frames taken so far.
    std::int64_t frames() const;
    void fill(RemuxRun &run) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Completes the MP4 at `part_fd`, whose muxing a crash or a write error broke off, from the index
// at `index_fd`: the file is cut after the last packet on record, and the muxer is run again over
// the recorded packets without writing them again, so that only the index at the end is new.
// `room_bytes` >= 0: the file may not grow by more than that (a full disk); the last packets are
// dropped to make room for the index. The counts of what the file then holds.
RemuxRun finishFromIndex(int part_fd, int index_fd, const QString &output_name, std::int64_t room_bytes = -1);

// Remuxes the media file open at `in_fd` (read from its start) into `out_fd` (empty, written from
// its start) in the container that `output_name`'s extension names: ".flv" gets the FLV tags
// themselves with repaired timestamps, anything else goes through libavformat's muxer (MP4 with
// the index at the end). An FLV input is read with FlvReader and packed into packets here (codec
// configuration from the sequence headers, pts = dts + composition time); any other input, or an
// FLV with codecs the reader does not unpack, through libavformat's own demuxers. No file is
// opened by name.
RemuxRun remuxFd(int in_fd, int out_fd, const QString &output_name);

// Reads the output at `fd` back (its index, for MP4) and counts its packets and media time.
OutputCounts countOutput(int fd, const QString &output_name);
