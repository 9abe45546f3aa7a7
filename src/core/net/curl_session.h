#pragma once

// The libcurl side of net::Session; only the net sources include this.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "net/http.h"

namespace net {
namespace curlx {

struct EasyDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter
{
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void globalInit();
Easy newEasy();
Multi newMulti();

// What the environment asks of every session: the connect-to entries and the trusted CAs.
struct Seam
{
    std::vector<std::string> connectTo;
    std::shared_ptr<const std::string> caBlob; // system CAs plus the extra ones; null: system only
};
Seam loadSeam();

} // namespace curlx

// The cookies of a session, kept in a libcurl cookie engine of their own so that domain, path
// and expiry follow libcurl's rules. Transfers copy them in before and back out after each
// exchange; the lock lets a stream on another thread do that too.
class CookieJar
{
public:
    CookieJar();
    // The cookies in libcurl's Netscape line form, with the jar's version.
    std::vector<std::string> lines(std::uint64_t *version = nullptr) const;
    // Takes over the cookies of a transfer that started from the jar at `basedOn`: replaced
    // wholesale (so deletions count) when nothing changed the jar meanwhile, merged otherwise.
    void replace(const std::vector<std::string> &lines, std::uint64_t basedOn);
    void merge(const std::vector<std::string> &lines);
    void set(const std::string &domain, const std::string &name, const std::string &value);
    std::string get(const std::string &domain, const std::string &name) const;
    void clear();

private:
    void importLocked(const std::vector<std::string> &lines);

    mutable std::mutex m_mutex;
    curlx::Easy m_handle;
    std::uint64_t m_version = 0;
};

// The cookies a hop starts from, and how the transfer's cookies go back to the jar afterwards.
struct JarView
{
    std::vector<std::string> lines;
    std::uint64_t version = 0;
    // The transfer started from the whole jar, so its cookies replace the jar's (deletions
    // count); otherwise they are merged in.
    bool whole = false;
};
// Nothing when the request carries its own Cookie header. On the first site a cookie of
// Request::cookies replaces the jar's cookie of the same name for this request, as a
// browser-like client merges them, so no name goes out twice; past it the jar alone counts.
JarView jarViewFor(const CookieJar &jar, const Request &request, bool customCookie, bool firstSite);
void giveBack(CookieJar &jar, const JarView &view, const std::vector<std::string> &lines);

// One request's path through its hops (redirects followed by hand, so that the cookie rule and
// the header list hold on every hop).
struct Hop
{
    std::string url;
    std::string method;
    std::string body;
    bool firstSite = true; // false once a redirect leaves the first site
};

// The state of one exchange on an easy handle: callbacks fill it, the drive loop waits on it.
class Transfer
{
public:
    Transfer(CURL *easy, const curlx::Seam &seam);

    // Resets the handle and sets it up for `hop` of `request`. `jarLines` are the cookies to
    // start with (none when the request carries its own Cookie header).
    void configure(const Request &request, const Hop &hop, bool customCookie, const std::vector<std::string> &jarLines);
    // Runs `multi` until `ready()` holds, the exchange ends, or the wait for data exceeds the
    // limit (false then, and `error` says so).
    template <typename Ready>
    bool drive(CURLM *multi, Ready ready);

    std::vector<std::string> cookieLines() const;
    std::string redirectUrl() const;
    std::string effectiveUrl() const;
    void restartIdleClock() { lastActivity = std::chrono::steady_clock::now(); }
    // From now on the exchange must end within `limit` (plain requests; streams have none).
    void startDeadline(std::chrono::milliseconds limit);
    // A handle that sent a Host header of the request's own keeps that name as the host of its
    // cookies, even across curl_easy_reset: the next exchange needs a fresh handle.
    bool needsFreshHandle() const { return namedHost; }

    CURL *easy;
    const curlx::Seam &seam;
    long status = 0;
    Fields headers;
    bool headersDone = false;
    bool finished = false;
    bool timedOut = false;
    CURLcode result = CURLE_OK;
    std::string error;
    // Body: everything (limit 0), or a window the reader drains (the exchange pauses when full).
    std::string body;
    std::size_t readPos = 0;
    std::size_t limit = 0;
    bool paused = false;
    bool discardBody = false;
    bool connected = false;
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds idleTimeout{0};
    std::function<bool()> abort; // the request's, if any
    std::chrono::steady_clock::time_point lastActivity;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds deadlineLimit{0};
    std::size_t maxBody = 0; // 0: no cap (streams, which keep only their window)
    bool bodyTooLarge = false;
    bool namedHost = false;
    // Longest single wait inside drive(): how soon a `ready` that turns true without network
    // activity (a stop request) is seen.
    int pollCapMs = 1000;

private:
    static std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *self);
    static std::size_t onBody(char *data, std::size_t size, std::size_t count, void *self);

    curlx::Slist m_headerList;
    curlx::Slist m_connectTo;
    std::string m_cookieArg;
    std::string m_body;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

struct Session::Impl
{
    Impl();
    ~Impl();

    Response send(const Request &request);
    std::unique_ptr<StreamResponse> openStream(const Request &request);

    curlx::Seam seam;
    std::shared_ptr<CookieJar> jar;
    curlx::Multi multi;
    curlx::Easy easy;
    Transfer transfer; // the handle's options point into it, so it outlives every exchange
};

// `easy` replaced by a fresh handle (and `transfer` pointed at it) when the last exchange on it
// named its own Host; the multi handle keeps the open connections either way.
void renewHandleIfNeeded(curlx::Easy &easy, Transfer &transfer);
// The Cookie header a browser would send to `url` from the jar's lines and `extra` (which take
// the place of jar cookies of their names): "" when none applies.
std::string cookieHeaderFor(const std::vector<std::string> &lines, const std::string &url, const Fields &extra);
std::size_t effectiveMaxBodySize(const Request &request);
std::chrono::milliseconds effectiveDeadline(const Request &request);

// Redirect rules shared by plain and streamed requests.
bool isRedirect(long status);
Hop nextHop(const Hop &from, long status, const std::string &location, const std::string &firstUrl);
bool hasHeader(const Fields &fields, std::string_view name);
bool equalsNoCase(std::string_view a, std::string_view b);
// The first field of that name (case-insensitive), or "".
std::string firstHeader(const Fields &fields, std::string_view name);
std::chrono::milliseconds effectiveConnectTimeout(const Request &request);
std::chrono::milliseconds effectiveIdleTimeout(const Request &request);
constexpr int kMaxRedirects = 30;

} // namespace net
