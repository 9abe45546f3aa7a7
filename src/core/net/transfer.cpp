#include "net/transfer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "net/cookie_header.h"
#include "net/cookie_jar.h"
#include "net/header_fields.h"
#include "net/redirect_guard.h"
#include "net/system_proxy.h"

namespace net {

std::chrono::milliseconds effectiveConnectTimeout(const Request &request)
{
    return request.connectTimeout.count() > 0 ? request.connectTimeout : Request().connectTimeout;
}

std::chrono::milliseconds effectiveIdleTimeout(const Request &request)
{
    return request.idleTimeout.count() > 0 ? request.idleTimeout : Request().idleTimeout;
}

std::chrono::milliseconds effectiveDeadline(const Request &request)
{
    return request.deadline.count() > 0 ? request.deadline : Request::kDefaultDeadline;
}

std::size_t effectiveMaxBodySize(const Request &request)
{
    return request.maxBodySize > 0 ? request.maxBodySize : Request::kDefaultMaxBodySize;
}

namespace {

// Whether libcurl may go through a proxy the environment names (it reads these itself).
bool proxyInEnvironment()
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

void renewHandleIfNeeded(curlx::Easy &easy, Transfer &transfer)
{
    if (!transfer.needsFreshHandle())
        return;
    easy = curlx::newEasy();
    transfer.easy = easy.get();
    transfer.namedHost = false;
}

void Transfer::startDeadline(std::chrono::milliseconds limit)
{
    deadlineLimit = limit;
    deadline = std::chrono::steady_clock::now() + limit;
}

void Transfer::limitSpeed(const Request &request)
{
    const long bytes =
        static_cast<long>(request.lowSpeedLimit > 0 ? request.lowSpeedLimit : Request::kDefaultLowSpeedLimit);
    const long seconds = static_cast<long>(request.lowSpeedTime.count() > 0 ? request.lowSpeedTime.count()
                                                                            : Request::kDefaultLowSpeedTime.count());
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, bytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
}

void Transfer::guardPeer(const std::vector<AllowedPeer> &allowed, bool redirect)
{
    if (m_proxied)
        return;
    m_allowedPeers = allowed;
    peerRefusedOnRedirect = redirect;
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    // A connection kept from an earlier hop is not opened again: looked at before it is used.
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
}

curl_socket_t Transfer::onOpenSocket(void *p, curlsocktype purpose, curl_sockaddr *address)
{
    auto *t = static_cast<Transfer *>(p);
    if (purpose == CURLSOCKTYPE_IPCXN && isLocalSocketAddress(&address->addr) &&
        !peerAllowed(t->m_allowedPeers, &address->addr)) {
        char text[INET6_ADDRSTRLEN] = "?";
        if (address->family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&address->addr)->sin_addr, text, sizeof text);
        else if (address->family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&address->addr)->sin6_addr, text, sizeof text);
        if (t->peerRefused.empty())
            t->peerRefused = text;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

int Transfer::onConnected(void *p, char *primaryIp, char *, int primaryPort, int)
{
    auto *t = static_cast<Transfer *>(p);
    if (!primaryIp)
        return CURL_PREREQFUNC_ABORT;
    sockaddr_storage peer{};
    auto *in = reinterpret_cast<sockaddr_in *>(&peer);
    auto *in6 = reinterpret_cast<sockaddr_in6 *>(&peer);
    if (inet_pton(AF_INET, primaryIp, &in->sin_addr) == 1) {
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<std::uint16_t>(primaryPort));
    } else if (inet_pton(AF_INET6, primaryIp, &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<std::uint16_t>(primaryPort));
    } else {
        t->peerRefused = primaryIp;
        return CURL_PREREQFUNC_ABORT;
    }
    const auto *address = reinterpret_cast<const sockaddr *>(&peer);
    if (isLocalSocketAddress(address) && !peerAllowed(t->m_allowedPeers, address)) {
        t->peerRefused = primaryIp;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

Transfer::Transfer(CURL *e, const curlx::Seam &s) : easy(e), seam(s) {}

void Transfer::configure(const Request &request, const Hop &hop, bool customCookie,
                         const std::vector<std::string> &jarLines)
{
    // libcurl 7.88 loses its list of cookie file names on curl_easy_reset; clearing it first
    // (which also drops the handle's cookie engine, refilled below) frees it.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(easy);
    status = 0;
    headers.clear();
    headersDone = false;
    finished = false;
    timedOut = false;
    result = CURLE_OK;
    error.clear();
    body.clear();
    readPos = 0;
    paused = false;
    sink = nullptr;
    sinkStopped = false;
    sunk = 0;
    sinkFailure = nullptr;
    discardBody = false;
    connected = false;
    bodyTooLarge = false;
    peerRefused.clear();
    peerRefusedOnRedirect = false;
    m_allowedPeers.clear();
    m_proxied = false;
    m_errorBuffer[0] = '\0';
    connectTimeout = effectiveConnectTimeout(request);
    idleTimeout = effectiveIdleTimeout(request);
    abort = request.abort;
    lastActivity = std::chrono::steady_clock::now();

    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    if (request.proxyFromSystem) {
        // The system's proxy where it has one of its own; otherwise libcurl takes https_proxy,
        // http_proxy and no_proxy from the environment.
        const SystemProxy system = systemProxyFor(hop.url);
        // The proxy's answer to CONNECT is not the response.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        m_proxied = !system.proxy.empty() || proxyInEnvironment();
        if (!system.proxy.empty()) {
            curl_easy_setopt(easy, CURLOPT_PROXY, system.proxy.c_str());
            curl_easy_setopt(easy, CURLOPT_NOPROXY, system.noProxy.c_str());
        }
    } else {
        // Direct connection whatever the environment says.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    }
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // A local service's socket serves its own site only; a hop elsewhere connects as usual.
    curl_easy_setopt(easy, CURLOPT_UNIX_SOCKET_PATH,
                     hop.firstSite && !request.unixSocket.empty() ? request.unixSocket.c_str() : nullptr);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
    if (seam.caBlob) {
        curl_blob blob{const_cast<char *>(seam.caBlob->data()), seam.caBlob->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    m_connectTo.reset();
    for (const auto &entry : seam.connectTo) {
        curl_slist *l = curl_slist_append(m_connectTo.get(), entry.c_str());
        if (l) {
            m_connectTo.release();
            m_connectTo.reset(l);
        }
    }
    if (m_connectTo)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, m_connectTo.get());

    m_headerList.reset();
    auto appendHeader = [this](const std::string &line) {
        curl_slist *l = curl_slist_append(m_headerList.get(), line.c_str());
        if (l) {
            m_headerList.release();
            m_headerList.reset(l);
        }
    };
    for (const auto &h : request.headers) {
        // Past the first site the caller's credentials stay behind, and so does a Host header of
        // its own: libcurl then names the new host.
        if (!hop.firstSite && (equalsNoCase(h.first, "Cookie") || equalsNoCase(h.first, "Authorization") ||
                               equalsNoCase(h.first, "Host")))
            continue;
        if (equalsNoCase(h.first, "Host"))
            namedHost = true;
        const std::string name = withoutLineBreaks(h.first);
        const std::string value = withoutLineBreaks(h.second);
        // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
        appendHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    const bool ownCookieHeader = !customCookie && request.cookieHeaderLast;
    if (ownCookieHeader) {
        const std::string cookie = cookieHeaderFor(jarLines, hop.url, hop.firstSite ? request.cookies : Fields());
        if (!cookie.empty())
            appendHeader("Cookie: " + cookie);
    }
    if (!hasHeader(request.headers, "Expect"))
        appendHeader("Expect:");
    if (m_headerList)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headerList.get());
    // The caller asked for compressed answers: let libcurl undo the compression.
    if (hasHeader(request.headers, "Accept-Encoding"))
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

    // A cookie engine of the handle's own, started from the jar (or empty: then it only catches
    // what the answer sets); the one of the previous hop was dropped before the reset.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    if (!ownCookieHeader) {
        for (const auto &line : jarLines)
            curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    }
    m_cookieArg.clear();
    // The request's own cookies belong to its first site, like its own Cookie header.
    if (!customCookie && !ownCookieHeader && hop.firstSite) {
        for (const auto &c : request.cookies) {
            if (!m_cookieArg.empty())
                m_cookieArg += "; ";
            m_cookieArg += withoutLineBreaks(c.first) + "=" + withoutLineBreaks(c.second);
        }
    }
    if (!m_cookieArg.empty())
        curl_easy_setopt(easy, CURLOPT_COOKIE, m_cookieArg.c_str());

    m_body = hop.body;
    if (hop.method == "GET" && m_body.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (hop.method == "POST" || !m_body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
        }
        if (hop.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
}

std::size_t Transfer::onHeader(char *data, std::size_t size, std::size_t count, void *p)
{
    auto *t = static_cast<Transfer *>(p);
    const std::size_t n = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    t->connected = true;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response begins (after a 1xx, or the first one).
        t->headers.clear();
        t->headersDone = false;
        const std::size_t sp = line.find(' ');
        t->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
        return n;
    }
    if (line.empty()) {
        if (t->status >= 200)
            t->headersDone = true;
        return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
        t->headers.back().second += " " + line.substr(line.find_first_not_of(" \t"));
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    std::string value = line.substr(colon + 1);
    const std::size_t start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? std::string() : value.substr(start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    t->headers.emplace_back(line.substr(0, colon), value);
    return n;
}

std::size_t Transfer::onBody(char *data, std::size_t size, std::size_t count, void *p)
{
    auto *t = static_cast<Transfer *>(p);
    const std::size_t n = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    if (t->discardBody)
        return n;
    if (t->sink && !t->sinkStopped && t->readPos == t->body.size()) {
        // Handed over in place: the stream's consumer takes the bytes from libcurl's own buffer.
        t->sunk += n;
        try {
            if (!(*t->sink)(data, n))
                t->sinkStopped = true;
        } catch (...) {
            // Never through libcurl's frames: rethrown once the transfer is back with the caller.
            t->sinkFailure = std::current_exception();
            t->sinkStopped = true;
        }
        return n;
    }
    if (t->maxBody > 0 && t->body.size() - t->readPos + n > t->maxBody) {
        // libcurl ends the transfer with a write error; the caller reports the cap.
        t->bodyTooLarge = true;
        return 0;
    }
    if (t->limit > 0 && t->body.size() - t->readPos >= t->limit) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (t->readPos > 0 && t->readPos >= t->body.size() / 2) {
        t->body.erase(0, t->readPos);
        t->readPos = 0;
    }
    t->body.append(data, n);
    return n;
}

bool Transfer::drive(CURLM *multi, const std::function<bool()> &ready)
{
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            finished = true;
            result = CURLE_RECV_ERROR;
            error = curl_multi_strerror(mc);
            return true;
        }
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                finished = true;
                result = msg->data.result;
                if (result != CURLE_OK)
                    error = m_errorBuffer[0] ? std::string(m_errorBuffer) : std::string(curl_easy_strerror(result));
            }
        }
        if (finished || ready())
            return true;

        const auto now = std::chrono::steady_clock::now();
        if (!connected) {
            curl_off_t pretransfer = 0;
            if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0) {
                connected = true;
                lastActivity = std::max(lastActivity, now);
            }
        }
        if (now >= deadline) {
            timedOut = true;
            error = "Timeout: no complete answer within " + std::to_string(deadlineLimit.count()) + " ms";
            return false;
        }
        // Before the connection stands, libcurl's connect limit applies; this is only a backstop.
        const auto limit = connected ? idleTimeout : connectTimeout + idleTimeout;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity);
        if (waited >= limit) {
            timedOut = true;
            error = "Timeout: no data for " + std::to_string(limit.count()) + " ms";
            return false;
        }
        if (abort && abort()) {
            error = "Aborted";
            return false;
        }
        auto left = limit - waited;
        if (deadline != std::chrono::steady_clock::time_point::max())
            left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                      std::chrono::milliseconds(1));
        // A request that can be aborted looks at its abort test often enough to end at once.
        const int waitMs = static_cast<int>(std::min<long long>(left.count(), abort ? 20 : pollCapMs));
        curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), nullptr);
    }
}

std::vector<std::string> Transfer::cookieLines() const
{
    curl_slist *list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return {};
    return toLines(list);
}

std::string Transfer::redirectUrl() const
{
    char *url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &url) == CURLE_OK && url)
        return url;
    return {};
}

std::string Transfer::effectiveUrl() const
{
    char *url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        return url;
    return {};
}

} // namespace net
