#pragma once

#include <QDateTime>
#include <QString>

#include "platform/user_info.h"

// How the files of a recording are named: the platform and streamer folders, the output file of
// a segment, and the names a leftover or a second file of the same second gets.

// "抖音", "快手" or "虎牙"; empty for another platform.
QString platformFolderName(int platform);

// The id that names a streamer's folder: `unique_id`, else `user_id`, else `web_rid`, else
// `sec_uid`; empty only when the record has none of them.
QString streamerFolderId(const UserInfo &info);

// The streamer's folder name: cleaned nickname, "_", the id made safe for a path, cut to what a
// file system takes with the id kept whole.
QString streamerFolderName(const QString &nickname, const QString &id);

// Why the recorder will not write into `dir`: only what another user could have planted there — a
// link or a folder owned by another user (root's are trusted), or a folder (or a link's target) in
// a world-writable parent without the sticky bit. A link of the user's own to a folder of the
// user's own is fine. Empty when the folder may be used.
QString foreignFolderText(const QString &dir);

// The file-name rule: `rule` with "$nickname", "$date" (yyyy-MM-dd), "$time" (HHmmss) and "$title"
// replaced in this order, then "." and `extension`. `nickname` is used as given; `room_title` is
// cleaned to letters, digits and Chinese characters first.
QString makeSaveFileName(const QString &rule, const QString &nickname, const QString &room_title,
                         const QString &extension, const QDateTime &at);

// The name of a segment's file by the settings' file-name rule (renameRule; saveFileType unless
// `extension` is given), made with the segment's start time: a segment saved as it ends and one
// recovered after a crash are named alike. `nickname` is the task's cleaned nickname,
// `room_title` the room title at the segment's start (empty when unknown).
QString segmentFileName(const QString &nickname, const QString &room_title, const QDateTime &segment_start,
                        const QString &extension = QString());

// The longest name a file system takes, in UTF-8 bytes.
constexpr int kMaxNameBytes = 255;
// `name` cut to kMaxNameBytes of UTF-8 at a character boundary; its last `kept_tail` characters
// (an id, a counter, an extension) are kept whole and the cut falls before them.
QString fitName(const QString &name, int kept_tail = 0);

// `name` (fitted, extension kept) in `dir`, or, when a file of that name is there already, the
// first free name with "_1", "_2"... before the extension. A second segment ending in the same
// second must not take the first one's file.
QString uniqueFilePath(const QString &dir, const QString &name);

// A cache file left by a crash or by a remux that could not run holds a recording of its own.
// When `cache_path` exists and is not empty it is renamed, in its folder, to an .flv named after
// its modification time, and the new path is returned (with a log line); otherwise nothing is
// done and the result is empty. On a failed rename the result is empty and the file stays.
QString keepLeftoverCache(const QString &cache_path);
