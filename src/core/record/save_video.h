#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>

#include "record/segment_naming.h"

// What became of a remux.
enum class RemuxResult
{
    Saved,      // the output file plays for as long as the cache holds media; the cache is no longer needed
    Failed,     // ffmpeg ended with an error or left no usable output
    NotStarted, // ffmpeg could not be started
    TimedOut,   // ffmpeg ran past its time limit and was killed
    Short,      // the output holds less media than the cache (or its length could not be told)
};

// The time limit of one remux: `base` plus `perGigabyte` for every GB of input.
struct RemuxLimit
{
    std::chrono::milliseconds base{60000};
    std::chrono::milliseconds perGigabyte{20000};
};
// Process-wide; tests shorten it.
void setRemuxLimit(const RemuxLimit &limit);
RemuxLimit remuxLimit();
std::chrono::milliseconds remuxTimeLimit(std::int64_t input_bytes);

// How much shorter than the received media a remuxed file may be and still count as complete.
constexpr double kRemuxDurationTolerance = 2.0;

struct RemuxReport
{
    RemuxResult result = RemuxResult::Failed;
    double output_seconds = -1; // the output's length, when it was told
    QString reason;             // for the log
};

// Runs `ffmpeg -i <temp> -c copy <out>` (found on PATH, no shell, in a process group of its own so
// that a terminal's Ctrl-C reaches only the recorder) within the time limit, then checks the
// output: it must exist, be non-empty and, when `media_seconds` >= 0, last at least that long
// less the tolerance (ffprobe, else ffmpeg's own report). On any failure the output is removed.
// The cache file is never touched here.
RemuxReport remuxFile(const QString &temp_filename, const QString &out_filename, double media_seconds = -1);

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

// "转封装失败，已保存为 FLV：<name>"
QString remuxFailedText(const QString &kept_name);
