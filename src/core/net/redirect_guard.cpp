#include "net/redirect_guard.h"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include "net/header_fields.h"
#include "net/url_parts.h"

namespace net {

namespace {

// What a range means: no address in it is one a page may send us to, or it carries an IPv4
// address (at `embedded`) that is judged in its place.
enum class Kind
{
    Special,
    EmbedsV4,
};

struct Range
{
    int family;
    unsigned char prefix[16];
    int bits;
    Kind kind;
    int embedded; // byte offset of the IPv4 address (EmbedsV4)
};

// The special-purpose ranges (IANA's registries, and what an address from outside must never
// reach). One table for both families; the guard's test walks it row by row.
const Range kRanges[] = {
    {AF_INET, {0}, 8, Kind::Special, 0},             // "this network", 0.0.0.0 included
    {AF_INET, {10}, 8, Kind::Special, 0},            // private
    {AF_INET, {100, 64}, 10, Kind::Special, 0},      // shared address space (CGNAT)
    {AF_INET, {127}, 8, Kind::Special, 0},           // loopback
    {AF_INET, {169, 254}, 16, Kind::Special, 0},     // link-local
    {AF_INET, {172, 16}, 12, Kind::Special, 0},      // private
    {AF_INET, {192, 0, 0}, 24, Kind::Special, 0},    // IETF protocol assignments
    {AF_INET, {192, 0, 2}, 24, Kind::Special, 0},    // documentation (TEST-NET-1)
    {AF_INET, {192, 88, 99}, 24, Kind::Special, 0},  // 6to4 relay anycast
    {AF_INET, {192, 168}, 16, Kind::Special, 0},     // private
    {AF_INET, {198, 18}, 15, Kind::Special, 0},      // benchmarking
    {AF_INET, {198, 51, 100}, 24, Kind::Special, 0}, // documentation (TEST-NET-2)
    {AF_INET, {203, 0, 113}, 24, Kind::Special, 0},  // documentation (TEST-NET-3)
    {AF_INET, {224}, 4, Kind::Special, 0},           // multicast
    {AF_INET, {240}, 4, Kind::Special, 0},           // reserved, 255.255.255.255 included
    {AF_INET6, {0}, 96, Kind::Special, 0},           // ::, ::1 and the IPv4-compatible ::a.b.c.d
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96, Kind::EmbedsV4, 12}, // ::ffff:a.b.c.d
    {AF_INET6, {0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, 96, Kind::EmbedsV4, 12}, // ::ffff:0:a.b.c.d
    {AF_INET6, {0, 0x64, 0xff, 0x9b}, 96, Kind::EmbedsV4, 12},                      // NAT64
    {AF_INET6, {0, 0x64, 0xff, 0x9b, 0, 1}, 48, Kind::Special, 0},                  // local-use NAT64
    {AF_INET6, {0x01, 0x00}, 64, Kind::Special, 0},                                 // discard-only
    {AF_INET6, {0x20, 0x01, 0x00}, 23, Kind::Special, 0},       // IETF protocol assignments (Teredo…)
    {AF_INET6, {0x20, 0x01, 0x0d, 0xb8}, 32, Kind::Special, 0}, // documentation
    {AF_INET6, {0x20, 0x02}, 16, Kind::EmbedsV4, 2},            // 6to4
    {AF_INET6, {0xfc}, 7, Kind::Special, 0},                    // unique local
    {AF_INET6, {0xfe, 0x80}, 10, Kind::Special, 0},             // link-local
    {AF_INET6, {0xfe, 0xc0}, 10, Kind::Special, 0},             // site-local (deprecated)
    {AF_INET6, {0xff}, 8, Kind::Special, 0},                    // multicast
};

bool inPrefix(const unsigned char *address, const unsigned char *prefix, int bits)
{
    const int whole = bits / 8;
    if (std::memcmp(address, prefix, static_cast<std::size_t>(whole)) != 0)
        return false;
    const int rest = bits % 8;
    if (rest == 0)
        return true;
    const unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (address[whole] & mask) == (prefix[whole] & mask);
}

bool specialBytes(int family, const unsigned char *a)
{
    for (const Range &r : kRanges) {
        if (r.family != family || !inPrefix(a, r.prefix, r.bits))
            continue;
        if (r.kind == Kind::Special)
            return true;
        return specialBytes(AF_INET, a + r.embedded);
    }
    return false;
}

// An address literal as bytes: IPv4 in the forms inet_aton reads ("127.1", "2130706433",
// "0x7f.0.0.1"), as a resolver and libcurl would take them, or IPv6. 0 when it is none.
int literalBytes(const std::string &address, unsigned char *bytes)
{
    std::string text = address;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    const std::size_t zone = text.find('%');
    if (zone != std::string::npos)
        text.erase(zone);
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos)
        return 0;
#ifdef _WIN32
    // Windows has no inet_aton; its inet_addr reads the same forms (and fails on the broadcast).
    const unsigned long v4 = inet_addr(text.c_str());
    if (v4 != INADDR_NONE || text == "255.255.255.255") {
        std::memcpy(bytes, &v4, 4);
        return AF_INET;
    }
#else
    in_addr v4{};
    if (inet_aton(text.c_str(), &v4) != 0) {
        std::memcpy(bytes, &v4, 4);
        return AF_INET;
    }
#endif
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return AF_INET6;
    return 0;
}

std::string hostOf(const std::string &address)
{
    return parseUrl("http://" + address + "/").host;
}

struct SeamEntry
{
    std::string host, port, connectHost, connectPort;
};

// HOST:PORT:CONNECT_HOST:CONNECT_PORT, each host possibly an IPv6 literal in brackets.
bool splitEntry(const std::string &entry, SeamEntry &out)
{
    std::string parts[4];
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i < 3 && pos < entry.size() && entry[pos] == '[' && (i == 0 || i == 2)) {
            const std::size_t close = entry.find(']', pos);
            if (close == std::string::npos)
                return false;
            parts[i] = entry.substr(pos, close + 1 - pos);
            pos = close + 1;
            if (pos >= entry.size() || entry[pos] != ':')
                return false;
            ++pos;
            continue;
        }
        const std::size_t colon = i == 3 ? std::string::npos : entry.find(':', pos);
        if (colon == std::string::npos && i < 3)
            return false;
        parts[i] = entry.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        pos = colon == std::string::npos ? entry.size() : colon + 1;
    }
    out = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}

bool entryMatches(const SeamEntry &e, const std::string &host, const std::string &port)
{
    const bool hostMatches = e.host.empty() || hostOf(e.host) == host;
    return hostMatches && (e.port.empty() || e.port == port);
}

bool withinHosts(const std::vector<std::string> &hosts, const std::string &host)
{
    for (const std::string &h : hosts) {
        const std::string name = lower(h);
        if (host == name ||
            (host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
             host[host.size() - name.size() - 1] == '.'))
            return true;
    }
    return false;
}

// The rules every hop of an address from outside meets: the scheme, a literal's range, the host
// list; then whether its name must be judged once resolved.
HopCheck judgeTarget(const GuardRules &rules, const UrlParts &to, const curlx::Seam &seam, bool redirect)
{
    HopCheck check;
    if (rules.everyHop && to.scheme != "https" && !(rules.plainHttp && to.scheme == "http")) {
        check.refusal =
            std::string(redirect ? "Redirect to " : "Request to ") +
            (to.scheme.empty() ? std::string("an unknown scheme") : to.scheme) +
            (rules.plainHttp ? " refused: only http and https are allowed" : " refused: only https is allowed");
        return check;
    }
    if (isLocalAddress(to.host)) {
        check.refusal = peerRefusal(to.host, redirect);
        return check;
    }
    if (!rules.hosts.empty() && !withinHosts(rules.hosts, to.host)) {
        check.refusal = "Address on a host that is not allowed refused: " + to.host;
        return check;
    }
    check.checkPeer = true;
    check.allowedPeers = seamTargets(seam, to.host, to.port);
    return check;
}

} // namespace

bool isLocalAddress(const std::string &address)
{
    unsigned char bytes[16];
    const int family = literalBytes(address, bytes);
    return family != 0 && specialBytes(family, bytes);
}

bool isLocalSocketAddress(const sockaddr *address)
{
    if (!address)
        return true;
    if (address->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(address);
        return specialBytes(AF_INET, reinterpret_cast<const unsigned char *>(&in->sin_addr));
    }
    if (address->sa_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
        return specialBytes(AF_INET6, in6->sin6_addr.s6_addr);
    }
    return true;
}

bool mappedBySeam(const curlx::Seam &seam, const std::string &host, const std::string &port)
{
    for (const auto &entry : seam.connectTo) {
        SeamEntry e;
        if (splitEntry(entry, e) && entryMatches(e, host, port))
            return true;
    }
    return false;
}

std::vector<AllowedPeer> seamTargets(const curlx::Seam &seam, const std::string &host, const std::string &port)
{
    std::vector<AllowedPeer> out;
    for (const auto &entry : seam.connectTo) {
        SeamEntry e;
        if (!splitEntry(entry, e) || !entryMatches(e, host, port) || e.connectHost.empty())
            continue;
        AllowedPeer peer;
        std::string text = e.connectHost;
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
            text = text.substr(1, text.size() - 2);
        if (inet_pton(AF_INET, text.c_str(), peer.bytes) == 1)
            peer.family = AF_INET;
        else if (inet_pton(AF_INET6, text.c_str(), peer.bytes) == 1)
            peer.family = AF_INET6;
        else
            continue; // a name: judged by what it resolves to, like any other
        const std::string &portText = e.connectPort.empty() ? port : e.connectPort;
        peer.port = std::atoi(portText.c_str());
        out.push_back(peer);
        // libcurl takes the first entry that matches.
        break;
    }
    return out;
}

bool peerAllowed(const std::vector<AllowedPeer> &allowed, const sockaddr *address)
{
    if (!address)
        return false;
    for (const AllowedPeer &p : allowed) {
        if (address->sa_family == AF_INET && p.family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(address);
            if (std::memcmp(&in->sin_addr, p.bytes, 4) == 0 && ntohs(in->sin_port) == p.port)
                return true;
        } else if (address->sa_family == AF_INET6 && p.family == AF_INET6) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(address);
            if (std::memcmp(in6->sin6_addr.s6_addr, p.bytes, 16) == 0 && ntohs(in6->sin6_port) == p.port)
                return true;
        }
    }
    return false;
}

HopCheck checkFirstHop(const GuardRules &rules, const std::string &url, const curlx::Seam &seam)
{
    if (!rules.everyHop && rules.hosts.empty())
        return {};
    return judgeTarget(rules, parseUrl(url), seam, false);
}

HopCheck checkRedirect(const GuardRules &rules, const std::string &fromUrl, const std::string &method, long status,
                       const std::string &toUrl, const curlx::Seam &seam)
{
    HopCheck check;
    const UrlParts from = parseUrl(fromUrl);
    const UrlParts to = parseUrl(toUrl);
    // Judged from the hop being left, whatever the request started with.
    if (from.scheme == "https" && to.scheme != "https" && !(rules.plainHttp && to.scheme == "http")) {
        check.refusal =
            "Redirect from https to " + (to.scheme.empty() ? std::string("an unknown scheme") : to.scheme) + " refused";
        return check;
    }
    // 307 and 308 resend the method and body: a form post's fields are for its own host alone.
    if ((status == 307 || status == 308) && method != "GET" && method != "HEAD" &&
        (from.host != to.host || from.port != to.port)) {
        check.refusal = "Redirect of a " + method + " to another host refused: " + to.host;
        return check;
    }
    return judgeTarget(rules, to, seam, true);
}

HopCheck checkRedirect(const std::string &fromUrl, const std::string &toUrl, const curlx::Seam &seam)
{
    return checkRedirect(GuardRules(), fromUrl, "GET", 302, toUrl, seam);
}

GuardRules streamGuard()
{
    GuardRules rules;
    rules.everyHop = true;
    rules.plainHttp = true;
    return rules;
}

std::string peerRefusal(const std::string &address, bool redirect)
{
    return std::string(redirect ? "Redirect" : "Request") + " to a local address refused: " + address;
}

} // namespace net
