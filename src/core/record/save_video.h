#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>

#include "record/segment_naming.h"

// What became of a remux.
enum class RemuxResult
{
    Saved,      // the output file plays for as long as the cache holds media; the cache is no longer needed
    Failed,     // the cache could not be read as media, or the output could not be written
    NotStarted, // (no longer given: the remux runs in the program)
    TimedOut,   // (no longer given)
    Short,      // the output holds fewer packets or less media than was read (or could not be read back)
};

// The time limit of one remux: `base` plus `perGigabyte` for every GB of input. Kept for its
// callers; the remux runs in the program now and is not timed.
struct RemuxLimit
{
    std::chrono::milliseconds base{60000};
    std::chrono::milliseconds perGigabyte{20000};
};
// Process-wide; tests shorten it.
void setRemuxLimit(const RemuxLimit &limit);
RemuxLimit remuxLimit();
std::chrono::milliseconds remuxTimeLimit(std::int64_t input_bytes);

// How much shorter than the media it was made from a remuxed file may be and still count as
// complete: kRemuxToleranceSeconds plus kRemuxToleranceShare of the segment's length.
constexpr double kRemuxToleranceSeconds = 0.1;
constexpr double kRemuxToleranceShare = 0.01;

struct RemuxReport
{
    RemuxResult result = RemuxResult::Failed;
    double output_seconds = -1; // the output's length, when it was told
    QString reason;             // for the log
};

// Remuxes the cache file into `out_filename` in the program (remuxer.h): an FLV is read by the
// program's own tag reader (AVC, HEVC, AV1, AAC, MP3) with its timestamps made continuous, any other body
// by libavformat's demuxers. The output is written to partPath(out_filename), created exclusively
// (never through a link) in the opened folder, and renamed into place only once it is read back and
// holds every packet written and the media time read (and, when `media_seconds` >= 0, what the
// capture received); a file already at `out_filename` is never replaced. On any failure the
// temporary output is removed. The cache file is never touched here.
RemuxReport remuxFile(const QString &temp_filename, const QString &out_filename, double media_seconds = -1);
// Called on the remuxing thread as every remux begins, with the cache file's path: lets a test hold
// a remux while it looks at what happens meanwhile. Process-wide; empty by default.
void setRemuxStartHook(std::function<void(const QString &temp_filename)> hook);

// The temporary name of an output while it is written: "<out_filename>.part".
QString partPath(const QString &out_filename);

// remuxFile, and on success the cache file is deleted: a failed remux must not take the recording
// with it.
RemuxResult saveVideo(const QString &temp_filename, const QString &out_filename);

// One finished segment to be turned into its file.
struct SegmentJob
{
    QString cache_path;        // the segment's cache file
    QString folder;            // the streamer folder
    QString planned_name;      // the file-name rule's name (fitted and made unique here)
    std::int64_t entry_id = 0; // its recording entry; 0 when none could be made
    QString begin_time;        // the entry's begin text
    int duration = 0;          // the entry's duration, whole seconds
    double media_seconds = -1; // media time the FLV timestamps say was received; < 0: read from the cache
};

// What the segment's entry names.
struct SegmentOutcome
{
    RemuxResult remux = RemuxResult::Failed;
    QString filename;          // the file the entry names (output or kept .flv); empty when none
    std::int64_t filesize = 0; // its size
    int status = 2;            // 1 when filesize > 0, else 2
    QString message;           // for the card and the CLI; empty when saved
};

// Remuxes the segment's cache into the planned name. On success the output is the segment's file
// and the cache may go (the caller deletes it once the entry names the output). Otherwise the
// partial output is gone and the cache itself becomes the segment's file, renamed to the planned
// name with the extension .flv; when even that rename fails, the cache stays where it is and is
// named. Nothing is deleted here.
SegmentOutcome remuxSegment(const SegmentJob &job);
// The free path in `folder` that remuxSegment writes for `planned`: unique, and cut before its
// extension so that its temporary name fits as well.
QString segmentOutputPath(const QString &folder, const QString &planned);

// "转封装失败，已保存为 FLV：<name>"
QString remuxFailedText(const QString &kept_name);
