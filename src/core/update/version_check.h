#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <utility>

// Raised by check_new_version when the service cannot be reached, its answer is not JSON or a field
// is missing; what() is the text to show the user.
class VersionCheckError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The check blocks the window while it runs, so it gives up within seconds.
constexpr std::chrono::milliseconds kVersionCheckConnectTimeout{5000};
constexpr std::chrono::milliseconds kVersionCheckIdleTimeout{10000};
// The whole check, however slowly the service answers.
constexpr std::chrono::milliseconds kVersionCheckDeadline{15000};
// An answer is a few hundred bytes; anything past this is refused unread.
constexpr std::size_t kVersionCheckMaxBody = 4 * 1024 * 1024;

// The code given when the service offers a version that is not newer: never 200, so that a caller
// can always take 200 to mean "the second element is the update parameters".
constexpr int kNoNewerVersionCode = 304;

// Asks the maker's service (GET /api/recordapp/checkversion?ver=local_ver) whether a newer version
// exists:
//   (200, update parameters)       a newer version is offered;
//   (code, msg)                    the service's code is not 200;
//   (kNoNewerVersionCode, msg)     the offered version is not newer (msg, or a text of our own).
// The answer's body is written to stdout as a diagnostic line. Throws VersionCheckError.
std::pair<int, QString> check_new_version(const QString &local_ver);
std::pair<int, QString> check_new_version(const QString &local_ver, std::chrono::milliseconds connectTimeout,
                                          std::chrono::milliseconds idleTimeout);

// Versions compare as texts, code point by code point: "1.3" is newer than "1.2", "1.10" is not.
bool is_newer_version(const QString &offered, const QString &local_ver);
