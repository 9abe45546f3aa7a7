#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <optional>

#include "net/http.h"

class StopFlag;

// Turning the installer's share page on the file-sharing site into a direct download link, the
// way the site's own pages do it: the share page, the iframe page it embeds, and the form post
// that answers with the link. All three requests go through one session that keeps the cookies
// the site sets.

// The site's host: the build setting KORVANE_SHARE_SITE_HOST, replaced at run time by the
// environment variable of that name when it is set. A value that is not a host name or an address
// throws std::runtime_error (naming the setting, never the value).
QString shareSiteHost();

// The host the share site's direct links point to: the build setting KORVANE_INSTALLER_HOST,
// replaced at run time by the environment variable of that name. Throws std::runtime_error for a
// value that is not a host name.
QString installerHost();

// What every hop of the updater's requests must be: https, no local or special address, on the
// share site's host, the installer host or a name under one of them. Throws like the two above.
net::GuardRules updateGuard();

// Time limits of the updater's four requests. Each page request (share page, iframe page, form
// post) must connect within the connect limit, never wait longer than the idle limit for data and
// end within its whole-request limit; the download must connect in time and never go longer than
// its idle limit without a byte (a stalled download fails, however long the file).
constexpr std::chrono::milliseconds kSharePageConnectTimeout{10000};
constexpr std::chrono::milliseconds kSharePageIdleTimeout{15000};
constexpr std::chrono::milliseconds kSharePageRequestLimit{30000};
// A page or the post's answer is read into memory: anything longer is refused.
constexpr std::size_t kSharePageMaxBody = 16 * 1024 * 1024;
constexpr std::chrono::milliseconds kInstallerConnectTimeout{10000};
constexpr std::chrono::milliseconds kInstallerIdleTimeout{30000};

struct ShareRequestLimits
{
    std::chrono::milliseconds pageConnect = kSharePageConnectTimeout;
    std::chrono::milliseconds pageIdle = kSharePageIdleTimeout;
    std::chrono::milliseconds pageRequest = kSharePageRequestLimit;
    std::chrono::milliseconds downloadConnect = kInstallerConnectTimeout;
    std::chrono::milliseconds downloadIdle = kInstallerIdleTimeout;
};

// The direct download link for the share page at `fileurl`, or nothing: a pattern missing from a
// page, an iframe page or post answer with a status other than 200, an answer without the link's
// members, a network error, a time limit or the stop flag. Never throws.
std::optional<QString> parse_url(const QString &fileurl, const StopFlag *stop = nullptr,
                                 const ShareRequestLimits &limits = {});

// The headers of the installer download, as the site's pages would send them (names in lower case).
net::Fields installerDownloadHeaders();
