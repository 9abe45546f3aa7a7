#pragma once

#include <QDateTime>
#include <QString>

// What became of a remux.
enum class RemuxResult
{
    Saved,      // the output file exists and is not empty; the cache file is deleted
    Failed,     // ffmpeg ran but left no usable output; the cache file is kept
    NotStarted, // ffmpeg could not be started; the cache file is kept
};

// Remuxes `temp_filename` into `out_filename` with `ffmpeg -i <temp> -c copy <out>`, the program
// found on PATH and started without a shell; its output is discarded and its standard input is
// empty. The cache file is deleted only when a usable output resulted: a failed remux must not
// take the recording with it (the next segment keeps what is left, see keepLeftoverCache).
RemuxResult saveVideo(const QString &temp_filename, const QString &out_filename);

// The file-name rule: `rule` with "$nickname", "$date" (yyyy-MM-dd), "$time" (HHmmss) and "$title"
// replaced in this order, then "." and `extension`. `nickname` is used as given; `room_title` is
// cleaned to letters, digits and Chinese characters first.
QString makeSaveFileName(const QString &rule, const QString &nickname, const QString &room_title,
                         const QString &extension, const QDateTime &at);

// `name` in `dir`, or, when a file of that name is there already, the first free name with "_1",
// "_2"... before the extension. ffmpeg refuses to overwrite (and a second segment ending in the
// same second would otherwise lose its bytes).
QString uniqueFilePath(const QString &dir, const QString &name);

// A cache file left by a crash or by a remux that could not run holds a recording of its own.
// When `cache_path` exists and is not empty it is renamed, in its folder, to an .flv named after
// its modification time, and the new path is returned (with a log line); otherwise nothing is
// done and the result is empty. On a failed rename the result is empty and the file stays.
QString keepLeftoverCache(const QString &cache_path);
