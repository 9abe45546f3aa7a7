#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "net/curl_handles.h"
#include "net/http.h"
#include "net/redirect_guard.h"
#include "net/redirects.h"

namespace net {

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
    bool drive(CURLM *multi, const std::function<bool()> &ready);

    std::vector<std::string> cookieLines() const;
    std::string redirectUrl() const;
    std::string effectiveUrl() const;
    void restartIdleClock() { lastActivity = std::chrono::steady_clock::now(); }
    // From now on the exchange must end within `limit` (plain requests; streams have none).
    void startDeadline(std::chrono::milliseconds limit);
    // The low-speed rule of a plain request for the hop just configured.
    void limitSpeed(const Request &request);
    // The hop just configured is not connected when the address its host resolved to is a local
    // or special one other than those in `allowed` (the seam's targets), nor sent over a reused
    // connection to such an address: `peerRefused` then names it. Through a proxy the peer is the
    // proxy the user set up, and only the names count.
    void guardPeer(const std::vector<AllowedPeer> &allowed, bool redirect);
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
    // While set (a stream being received), body bytes go straight from libcurl's buffer to it
    // instead of into `body`, as long as nothing older waits there. Once it says stop, or throws
    // (kept in `sinkFailure`), what follows goes into `body` again.
    const StreamResponse::ChunkSink *sink = nullptr;
    bool sinkStopped = false;
    std::size_t sunk = 0; // bytes handed to `sink` since it was set
    std::exception_ptr sinkFailure;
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
    std::string peerRefused;
    bool peerRefusedOnRedirect = false;
    // Longest single wait inside drive(): how soon a `ready` that turns true without network
    // activity (a stop request) is seen.
    int pollCapMs = 1000;

private:
    static std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *self);
    static std::size_t onBody(char *data, std::size_t size, std::size_t count, void *self);
    static int onConnected(void *self, char *primaryIp, char *localIp, int primaryPort, int localPort);
    static curl_socket_t onOpenSocket(void *self, curlsocktype purpose, curl_sockaddr *address);

    curlx::Slist m_headerList;
    curlx::Slist m_connectTo;
    std::string m_cookieArg;
    std::vector<AllowedPeer> m_allowedPeers;
    bool m_proxied = false;
    std::string m_body;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

// `easy` replaced by a fresh handle (and `transfer` pointed at it) when the last exchange on it
// named its own Host; the multi handle keeps the open connections either way.
void renewHandleIfNeeded(curlx::Easy &easy, Transfer &transfer);

// The request's limits with zero or less taken as the default.
std::chrono::milliseconds effectiveConnectTimeout(const Request &request);
std::chrono::milliseconds effectiveIdleTimeout(const Request &request);
std::chrono::milliseconds effectiveDeadline(const Request &request);
std::size_t effectiveMaxBodySize(const Request &request);

} // namespace net
