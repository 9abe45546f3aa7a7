#include "net/redirect_guard.h"

#include <cstring>

#include <arpa/inet.h>

#include "net/url_parts.h"

namespace net {

namespace {

bool localV4(const unsigned char *a)
{
    return a[0] == 0 || a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) ||
           (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254);
}

bool localV6(const unsigned char *a)
{
    static const unsigned char zero[16] = {};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a, mapped, 12) == 0)
        return localV4(a + 12);
    // :: and ::1
    if (std::memcmp(a, zero, 15) == 0 && (a[15] == 0 || a[15] == 1))
        return true;
    // fc00::/7 unique local, fe80::/10 link-local
    return (a[0] & 0xfe) == 0xfc || (a[0] == 0xfe && (a[1] & 0xc0) == 0x80);
}

} // namespace

bool isLocalAddress(const std::string &address)
{
    std::string text = address;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    const std::size_t zone = text.find('%');
    if (zone != std::string::npos)
        text.erase(zone);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return localV4(bytes);
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return localV6(bytes);
    return false;
}

bool mappedBySeam(const curlx::Seam &seam, const std::string &host, const std::string &port)
{
    for (const auto &entry : seam.connectTo) {
        // HOST:PORT:CONNECT_HOST:CONNECT_PORT, HOST possibly an IPv6 literal in brackets; an empty
        // HOST or PORT matches any.
        std::string entryHost;
        std::size_t pos = 0;
        if (!entry.empty() && entry.front() == '[') {
            const std::size_t close = entry.find(']');
            if (close == std::string::npos)
                continue;
            entryHost = entry.substr(0, close + 1);
            pos = close + 1;
        } else {
            pos = entry.find(':');
            if (pos == std::string::npos)
                continue;
            entryHost = entry.substr(0, pos);
        }
        if (pos >= entry.size() || entry[pos] != ':')
            continue;
        const std::size_t portEnd = entry.find(':', pos + 1);
        if (portEnd == std::string::npos)
            continue;
        const std::string entryPort = entry.substr(pos + 1, portEnd - pos - 1);
        const bool hostMatches = entryHost.empty() || parseUrl("http://" + entryHost + "/").host == host;
        if (hostMatches && (entryPort.empty() || entryPort == port))
            return true;
    }
    return false;
}

RedirectCheck checkRedirect(const std::string &fromUrl, const std::string &toUrl, const curlx::Seam &seam)
{
    RedirectCheck check;
    const UrlParts from = parseUrl(fromUrl);
    const UrlParts to = parseUrl(toUrl);
    if (from.scheme == "https" && to.scheme != "https") {
        check.refusal =
            "Redirect from https to " + (to.scheme.empty() ? std::string("an unknown scheme") : to.scheme) + " refused";
        return check;
    }
    if (isLocalAddress(to.host)) {
        check.refusal = "Redirect to a local address refused: " + to.host;
        return check;
    }
    check.checkPeer = !mappedBySeam(seam, to.host, to.port);
    return check;
}

} // namespace net
