#pragma once

#include <string>

namespace net {

// The parts of an absolute address that the cookie and redirect rules look at: scheme and host in
// lower case, the port (the scheme's default when none is written) and the path ("/" when empty).
// All empty when the address does not parse.
struct UrlParts
{
    std::string scheme, host, port, path;
};
UrlParts parseUrl(const std::string &url);

} // namespace net
