#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "record/flv_reader.h"
#include "record/timestamp_repair.h"

// What one remux read and wrote.
struct RemuxRun
{
    bool ok = false;
    QString error;                  // why not, for the log
    bool own_reader = false;        // the input went through the FLV tag reader (else libavformat's demuxer)
    std::int64_t video = 0;         // video packets written
    std::int64_t audio = 0;         // audio packets written
    double written_seconds = 0;     // media time of what was written
    double input_seconds = -1;      // media time of the frames written, as their input timestamps say (runs added up)
    double read_seconds = -1;       // media time of every frame read, the same way; -1 when not told
    std::int64_t dropped = 0;       // frames left out: video before its first keyframe, frames without a config
    int breaks = 0;                 // timestamp breaks repaired
    std::int64_t skipped_bytes = 0; // bytes between tags that were no tag, stepped over
    // The FLV path only: frames read per track (video, audio), and those left out on purpose.
    std::int64_t read[2] = {0, 0};
    std::int64_t left_out[2] = {0, 0};
    std::int64_t duplicates = 0;  // presentation times written twice in a track
    std::int64_t squeezed = 0;    // frames moved to 1 ms after the one before
    std::int64_t synthesized = 0; // frames timed from the frame rate or sample count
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

// How far a remuxed file's media time may fall short of what it was made from: a frame or two,
// or 1 % of a long segment (the last frame's duration is a guess in some containers).
double remuxTolerance(double seconds);

// Why the output read back (`counts`) is not the whole of what the remux read and wrote (`run`),
// or empty when it is: every packet written is there, in each track; every frame read went out
// or was left out on purpose; no presentation time twice; no more than a few frames squeezed
// to 1 ms after another; the media time written and read.
QString remuxCheck(const RemuxRun &run, const OutputCounts &counts);
