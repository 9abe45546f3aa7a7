#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "net/curl_handles.h"
#include "net/http.h"

namespace net {

// The one guard every hop of a request passes: what an address from outside (a page, an answer's
// Location, a version answer) may lead to. A hop may step down from https to plain http never
// (unless the session's rules allow plain http, as a stream's do), reach this machine, the local
// network or any other special-purpose range never, and a 307/308 may not carry a POST's body to
// another host. Host names are judged again by the address they resolve to, before the
// connection is made.

// True for an address literal (IPv4 in any of the forms inet_aton reads, IPv6 with or without
// brackets and zone) in one of the special-purpose ranges of the table in redirect_guard.cpp:
// loopback, private, link-local, shared (CGNAT), benchmarking, documentation, multicast, reserved,
// broadcast, unspecified, and the IPv6 forms that embed such an IPv4 address. False for any other
// text, host names included.
bool isLocalAddress(const std::string &address);
// The same for a socket address (IPv4 or IPv6); true for any other family.
bool isLocalSocketAddress(const sockaddr *address);

// True when the seam's KORVANE_CONNECT_TO sends `host`:`port` elsewhere: the test's stand-in for
// name resolution, whose loopback target says nothing about the address the name stands for.
bool mappedBySeam(const curlx::Seam &seam, const std::string &host, const std::string &port);

// An address and port the connection may go to although it is a local one: where the seam was
// configured to send the hop's host and port.
struct AllowedPeer
{
    int family = 0;
    unsigned char bytes[16] = {};
    int port = 0;
};
std::vector<AllowedPeer> seamTargets(const curlx::Seam &seam, const std::string &host, const std::string &port);
bool peerAllowed(const std::vector<AllowedPeer> &allowed, const sockaddr *address);

struct HopCheck
{
    std::string refusal; // why the hop is refused; empty when it may go ahead
    // The hop names a host whose resolved address must be looked at before connecting.
    bool checkPeer = false;
    // Local addresses the seam sends the hop's host to, which the connection may use.
    std::vector<AllowedPeer> allowedPeers;
};

// The address a request starts with (judged only under rules.everyHop or a host list).
HopCheck checkFirstHop(const GuardRules &rules, const std::string &url, const curlx::Seam &seam);
// A redirect with `status` from the hop at `fromUrl` (sent with `method`) to `toUrl`.
HopCheck checkRedirect(const GuardRules &rules, const std::string &fromUrl, const std::string &method, long status,
                       const std::string &toUrl, const curlx::Seam &seam);
// The redirect rules alone (a GET, no session rules).
HopCheck checkRedirect(const std::string &fromUrl, const std::string &toUrl, const curlx::Seam &seam);
using RedirectCheck = HopCheck;

// The refusal text for a hop refused by its local address (named, or resolved from its host).
std::string peerRefusal(const std::string &address, bool redirect);

} // namespace net
