#pragma once

#include <QString>

// The per-user folder of run-time files (the recorder's lock and socket, the cookie service's
// socket), mode 0700 and owned by this user: "$XDG_RUNTIME_DIR/korvane" when that is set and private
// to this user, else "korvane-<uid>" in the temp folder (in /tmp when the temp folder's path is too
// long) when it is new or already this user's own 0700 folder, else "korvane-run" in the user's
// cache folder. Empty when no candidate can be made safe (and on Windows).
namespace runtime_dir {

// Unix socket paths are limited (108 bytes on Linux); every path of the folder stays below this.
constexpr int kMaxPathBytes = 100;
// The longest name the folder holds: the lock "VediVididu_000.lock" (the sockets' are shorter).
constexpr int kLongestName = 19;

QString folder();

} // namespace runtime_dir
