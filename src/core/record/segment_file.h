#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

// One segment's file, written once as the stream arrives. The FLV bytes of the segment (as the
// cutter passes them) are read tag by tag and go through the timestamp repair straight into the
// output's muxer (FlvMuxer), into "<name>.part" in the streamer folder; for MP4 an append-only
// index "<name>.part.idx" beside it records every packet's place, at least once a second of media,
// so that a crash loses at most the last second or two (recoverPartFile). finish() writes the
// MP4 index at the end and renames the file into place. A body that is no FLV (or an FLV of codecs
// the tag reader does not unpack) is written as it came and remuxed by libavformat at the end.
//
// The file is created exclusively (never through a link, never over a file) in the folder opened
// without following links. Its name is reserved while the segment runs: no other segment of the
// process takes it, nor a name whose file, part file or sidecar is on disk.
class SegmentFile final
{
public:
    // "<planned>.part" in `folder` (the name fitted and made unique); null with the reason.
    static std::unique_ptr<SegmentFile> create(const QString &folder, const QString &planned, QString *error);
    // Without finish(): the part file and its index stay for recovery.
    ~SegmentFile();
    SegmentFile(const SegmentFile &) = delete;
    SegmentFile &operator=(const SegmentFile &) = delete;

    // The segment's next bytes; false once the file cannot be written (error() says why).
    bool write(const char *data, std::size_t size);
    QString error() const { return m_error; }
    // "<folder>/<name>.part": the sidecar goes beside it.
    QString partPath() const { return m_partPath; }
    // The reserved name the part file is for.
    QString reservedName() const;
    // Bytes given to write().
    std::uint64_t received() const { return m_received; }

    struct Result
    {
        bool saved = false;      // a complete file is in place
        QString filename;        // its name; empty when nothing was saved
        std::int64_t size = 0;   // its size
        QString message;         // for the card, when the file is not the planned container
        QString error;           // why nothing (or less) was saved, for the log
        std::int64_t frames = 0; // audio and video frames in it
    };
    // Ends the segment: the file completed and renamed into place under `final_planned` (fitted
    // and made unique), `before_rename` told the name first. Without media nothing is kept: the
    // part file goes. A segment cut short by a write error is completed from its index (the last
    // packets dropped to make room). When the file cannot be completed, the part file and index stay
    // (the result says nothing saved) for the next start's recovery.
    Result finish(const QString &final_planned, const std::function<void(const QString &name)> &before_rename = {});

private:
    SegmentFile() = default;
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_partPath;
    QString m_error;
    std::uint64_t m_received = 0;
};

// Keeps the name a segment reserved taken beyond its file's end (while its entry is written), until
// as many releaseSegmentName() calls.
void holdSegmentName(const QString &folder, const QString &name);
void releaseSegmentName(const QString &folder, const QString &name);
// Whether a segment of this process is writing (or finishing) the file `name` of `folder`.
bool segmentNameReserved(const QString &folder, const QString &name);

// "<part>.idx"
QString partIndexPath(const QString &part_path);

// What recovery made of a part file a crash left.
struct PartRecovery
{
    bool saved = false;
    QString filename; // the complete file, in place
    std::int64_t size = 0;
    double seconds = 0; // its media time
    QString error;
};
// Completes the part file `part_name` of `folder` left by a crash: an MP4 from its index (cut
// after the last packet on record), an FLV as far as its last whole tag; renamed into place under
// `final_planned` (made unique). The index goes only once the file is in place and read back;
// nothing else is deleted. Opened without following links.
PartRecovery recoverPartFile(const QString &folder, const QString &part_name, const QString &final_planned);

// Reads back a finished output in `folder` (never through a link): whether it is a complete media
// file with at least one frame, and its media time.
bool checkOutputFile(const QString &folder, const QString &name, double *seconds = nullptr,
                     std::int64_t *frames = nullptr);

// Called as every segment's file is finished, with its part file's path, on the thread that
// finishes it: lets a test stop there. Process-wide; empty by default.
void setSegmentFinishHook(std::function<void(const QString &part_path)> hook);
// Called before a segment's part file is created, with its path: a non-zero errno fails the
// creation (a test's way to make the next segment's file impossible). Process-wide.
void setSegmentCreateHook(std::function<int(const QString &part_path)> hook);
