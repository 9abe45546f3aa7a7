#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// HTTP over libcurl. Every session talks directly to the host (the system's proxy settings and
// the proxy environment variables are ignored unless a request asks for them), verifies TLS, and
// honours the test seam:
// KORVANE_CONNECT_TO (";"-separated HOST:PORT:CONNECT_HOST:CONNECT_PORT entries) and
// KORVANE_CA_BUNDLE (a PEM file of extra trusted CAs).
namespace net {

// Ordered name/value pairs: headers, query parameters, form fields, cookies.
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request
{
    std::string method = "GET";
    std::string url;  // may already hold a query; `params` are appended after it
    Fields params;    // query, form-encoded in this order (space as '+')
    Fields headers;   // sent in this order and spelling, nothing reordered
    std::string body; // request body as it stands
    // Redirects (at most 30) are followed hop by hop as a browser does: 303, and 301/302 after a
    // POST, continue as GET. A Cookie header of the request's own goes to its first site only;
    // hops to another site then carry no cookies at all. The first site is scheme, host and port.
    bool followRedirects = true;
    // Session::send: a redirect from https to http (judged from the hop it leaves), to a local or
    // special-purpose address (named in the address, or resolved from its host name before the
    // connection is made), or a 307/308 that would carry a POST to another host ends the request
    // with an error instead of being followed. A session's GuardRules add to this. Streams are
    // judged only by their session's GuardRules (the platforms' streams by streamGuard()). False:
    // nothing is judged for this request, not even the session's rules (for tests on loopback).
    bool guardRedirects = true;
    // Cookies sent along with the session's jar to the first site (not to hops past it). When
    // `headers` carries its own Cookie header, that header is the only cookie header sent.
    Fields cookies;
    // The jar's cookies and `cookies` go out as one Cookie header after `headers` (as a browser
    // script that sets the header last would send it) instead of where libcurl puts it.
    bool cookieHeaderLast = false;
    // Go through the proxy the system names (Windows: the Internet options) or, failing that, the
    // environment's https_proxy / http_proxy / no_proxy, instead of connecting directly. Only for
    // requests that are not the platforms' (the installer download).
    bool proxyFromSystem = false;
    // Connect to the first site through this Unix socket instead of its address (the address
    // still names the site, e.g. in the Host header). Empty: connect to the address.
    std::string unixSocket;
    // Defaults: 10 s to connect (TLS handshake included) and 20 s for each wait for data, so a
    // request that never answers fails instead of holding its thread. Zero or less means the
    // default, never "no limit".
    std::chrono::milliseconds connectTimeout{10000};
    // Longest wait for any data once connected (not a limit on the whole transfer).
    std::chrono::milliseconds idleTimeout{20000};
    // Session::send only: the whole exchange, all redirect hops together, ends within this, so a
    // server that trickles a byte now and then cannot hold the request for ever. Generous, because
    // the low-speed rule below ends what is too slow; streams have no such limit, only the idle
    // one. Zero or less means the default.
    std::chrono::milliseconds deadline{kDefaultDeadline};
    // Session::send only: a hop on which fewer than `lowSpeedLimit` bytes a second arrive for
    // `lowSpeedTime` on end fails, so a slow but steady answer passes and a trickle does not wait
    // for the whole limit. Zero or less means the default.
    std::size_t lowSpeedLimit = kDefaultLowSpeedLimit;
    std::chrono::seconds lowSpeedTime{kDefaultLowSpeedTime};
    // Session::send only: a body longer than this (counted after decompression) ends the request
    // with an error instead of filling memory. Zero means the default.
    std::size_t maxBodySize = kDefaultMaxBodySize;

    static constexpr std::chrono::milliseconds kDefaultDeadline{120000};
    static constexpr std::size_t kDefaultLowSpeedLimit = 1024;
    static constexpr std::chrono::seconds kDefaultLowSpeedTime{15};
    static constexpr std::size_t kDefaultMaxBodySize = 16 * 1024 * 1024;
    // Asked every few tens of milliseconds while the request waits (connecting, headers, body,
    // each stream read); once it returns true the request ends with the error "Aborted". It runs
    // on the requesting thread and must be cheap (e.g. a stop flag or a deadline).
    std::function<bool()> abort;
};

struct Response
{
    long status = 0; // 0 when no response came; `error` then says why
    Fields headers;  // of the final response, in arrival order
    std::string body;
    std::string url; // the effective address after redirects
    // A hop was refused by the guard (never sent, or refused before connecting); `error` says why.
    bool refused = false;
    // Transport error text, empty when a whole response came. Also set when the body broke off
    // or stalled past the idle limit; `status` then stays that of the headers received.
    std::string error;

    bool ok() const { return error.empty() && status != 0; }
    // First header of that name (case-insensitive), or "".
    std::string header(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
};

// A response whose body the caller pulls in chunks. Status and headers are there when
// Session::openStream returns; memory stays bounded whatever the stream's length.
class StreamResponse
{
public:
    static constexpr const char *kInterrupted = "Interrupted";
    enum class ReadStatus
    {
        Data,
        End,
        Error
    };
    struct ReadResult
    {
        ReadStatus status;
        std::size_t size; // bytes placed in the buffer (Data only)
    };

    virtual ~StreamResponse() = default;
    virtual long status() const = 0; // 0 when no response came
    virtual const Fields &headers() const = 0;
    virtual std::string header(std::string_view name) const = 0;
    virtual std::string error() const = 0; // why the last read or the opening failed
    // Blocks until some data, the end, an error or the idle limit (an error). At most `max` bytes.
    virtual ReadResult read(char *buffer, std::size_t max) = 0;
    // As read(), without a copy: `*data` points at the bytes, valid until the next read or
    // close. The default reads into a buffer of the calling thread.
    virtual ReadResult readView(const char **data, std::size_t max)
    {
        thread_local char buffer[1 << 16];
        *data = buffer;
        return read(buffer, std::min(max, sizeof buffer));
    }
    // What receive() hands the body to, one chunk at a time. The bytes are valid during the call
    // only. False: no more chunks in this receive() (what arrives meanwhile is kept for the next
    // read or receive). It must not call back into the stream.
    using ChunkSink = std::function<bool(const char *data, std::size_t size)>;
    // The most receive() hands over at once when the stream is read as a pull stream underneath.
    static constexpr std::size_t kReceiveMax = 1 << 20;
    // As readView(), with the bytes pushed to `sink` as the network hands them over, without a
    // copy in between: blocks until at least one chunk went to `sink` (the result's size is what
    // this call handed over, maybe in several chunks), the end, an error or the idle limit. Data
    // with size 0 is an empty read, as from read(); `sink` never gets an empty chunk. An exception
    // from `sink` ends the call and reaches the caller. The default hands over one readView().
    virtual ReadResult receive(const ChunkSink &sink)
    {
        const char *data = nullptr;
        const ReadResult result = readView(&data, kReceiveMax);
        if (result.status == ReadStatus::Data && result.size > 0)
            sink(data, result.size);
        return result;
    }
    // Closes the connection; reads afterwards return End. Also done by the destructor.
    virtual void close() = 0;
    // A read that waits for data also gives up, with the error kInterrupted, once `interrupted`
    // holds (looked at a few times a second). Empty: only the idle limit ends a wait.
    virtual void setInterrupt(std::function<bool()> interrupted) { (void)interrupted; }
};

// What a session asks of every hop of every one of its requests and streams, beyond the redirect
// rules (Request::guardRedirects). For everything whose address comes from outside: platform pages
// and APIs, avatars, the updater's share site and download.
struct GuardRules
{
    // The address asked for is judged like every hop after it: https only, no local or
    // special-purpose address (a host name's resolved address is looked at before connecting).
    bool everyHop = false;
    // Plain http is allowed as well as https, on the first hop and on every redirect (https to
    // http included); the address rules stay. For the CDNs' live streams, served over both.
    bool plainHttp = false;
    // When not empty: every hop's host is one of these names or a name under one of them.
    std::vector<std::string> hosts;
};

// The rules of a live stream's session: its pull address comes from a platform's page, and it and
// every CDN hop after it may lead to any public host over http or https, but never to this
// machine, the local network or another special-purpose address.
GuardRules streamGuard();

// A session: connections kept open and a cookie jar, as a browser keeps them for a site.
// Use a session on one thread at a time. Its streams share the jar (under a lock) and may
// outlive it.
class Session
{
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    Response send(const Request &request);
    // Opens a streamed response sharing this session's cookies. Never null; on failure its
    // status() is 0 and error() says why.
    std::unique_ptr<StreamResponse> openStream(const Request &request);

    // An abort test for every request of this session that has none of its own (Request::abort),
    // so that whoever owns the session can stop the requests an adapter makes inside it. Set it
    // before the session is used; it runs on the requesting thread. Empty: none.
    void setAbort(std::function<bool()> abort);
    // The guard's rules for every request and stream of this session; set before it is used.
    void setGuard(GuardRules rules);
    // How the last send() or openStream() of this session ended: its status (0 when no response
    // came) and its transport error ("" when a whole response came). Read on the session's thread.
    long lastStatus() const { return m_lastStatus; }
    const std::string &lastError() const { return m_lastError; }

    // The jar: cookies that responses set, kept per site. setCookie stores a session cookie for
    // the domain and its subdomains, path "/".
    void setCookie(const std::string &domain, const std::string &name, const std::string &value);
    std::string cookie(const std::string &domain, const std::string &name) const;
    void clearCookies();

private:
    struct Impl;
    // `request`, or `copy` made from it with the session's abort test when it has none of its own.
    const Request &withSessionAbort(const Request &request, Request &copy) const;

    std::unique_ptr<Impl> d;
    std::function<bool()> m_abort;
    long m_lastStatus = 0;
    std::string m_lastError;
};

// A one-off request in a fresh session.
Response fetch(const Request &request);

// Form encoding as a browser-like client writes it: unreserved characters as they are, space
// as '+', everything else as %XX.
std::string formEncode(std::string_view text);
std::string buildQuery(const Fields &params);
// %XX escapes decoded; '+' stays as it is. Malformed escapes are kept as they stand.
std::string percentDecode(std::string_view text);
// The reverse of formEncode: '+' is a space too.
std::string formDecode(std::string_view text);
// "a=1&b=x+y" into its pairs, decoded, in their order.
Fields parseQuery(std::string_view query);

} // namespace net
