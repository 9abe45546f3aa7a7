#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "update/installer_store.h"
#include "update/share_link.h"

class StopFlag;

// The updater's parameters as decoded from --update_params: the JSON object itself, so that one
// lacking a member can still be told apart from text that is not Base64, UTF-8 or JSON at all.
// Nothing when the text is not the Base64 of UTF-8 JSON.
std::optional<nlohmann::json> decode_update_params(const QString &text);

// How a download reports itself (called on the downloading thread).
struct DownloadReports
{
    // (value, maximum): a maximum above 0 announces the length; the value is the bytes so far.
    std::function<void(qint64 value, qint64 maximum)> progress;
    // (bytes since the last report, bytes in total).
    std::function<void(qint64 recent, qint64 total)> status;
};

struct DownloadResult
{
    bool success = false;
    QString filePath; // the installer's full path (set once the file was created)
    // On success the verified file, still open, for the start.
    std::shared_ptr<InstallerFile> installer;
};

// Resolves item's `fileurl` to a direct link, streams the file into the installer folder under the
// last component of `filename` in chunks of at most 1024 bytes (progress at most every 0.05 s,
// status every second), and accepts it only when the byte count equals the announced length and
// its MD5 equals `sign` exactly, and then only when item's `signature` is the maker's valid release
// signature (release_signature.h) of its `ver`, the stored name and the file's SHA-256, and `ver`
// is newer than this build. Every hop of it is https, on the share site's host or the installer
// host (updateGuard). The download (alone) goes through the proxy the system or the
// environment names. Any failure (a missing member, no link, a status other than 200, no
// Content-Length or one beside a Transfer-Encoding, more bytes than announced, a network error or
// time limit, a write error, a mismatch, the stop flag) gives success false; a partly or wrongly
// downloaded file stays. Never throws.
DownloadResult downloadFile(const nlohmann::json &item, const DownloadReports &reports, const StopFlag *stop = nullptr,
                            const ShareRequestLimits &limits = {});

// MD5 of the file's bytes (read in 4096-byte blocks) as 32 lower-case hex digits; empty when the
// file cannot be read.
QString get_file_md5(const QString &file_path);
