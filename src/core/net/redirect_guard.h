#pragma once

#include <string>

#include "net/curl_handles.h"

namespace net {

// What a page or API request refuses to be redirected to: from https down to plain http, and to
// this machine or the local network, which a platform's answer has no business pointing into.

// True for an address literal (IPv4, or IPv6 with or without brackets) that is loopback, private,
// link-local, unique-local or unspecified; false for any other text, host names included.
bool isLocalAddress(const std::string &address);

// True when the seam's KORVANE_CONNECT_TO sends `host`:`port` elsewhere: the test's stand-in for
// name resolution, whose loopback target says nothing about the address the name stands for.
bool mappedBySeam(const curlx::Seam &seam, const std::string &host, const std::string &port);

struct RedirectCheck
{
    std::string refusal; // why the hop is refused; empty when it may go ahead
    // The hop names a host whose resolved address must be looked at once connected.
    bool checkPeer = false;
};
RedirectCheck checkRedirect(const std::string &fromUrl, const std::string &toUrl, const curlx::Seam &seam);

} // namespace net
