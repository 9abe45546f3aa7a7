#pragma once

#include <string>

namespace net {

// The proxy the system's own settings name for a request, for the few requests that honour them
// (the installer download). On Windows the proxy set in the Internet options ("" when none is set,
// and then the environment's counts); elsewhere always "": libcurl reads https_proxy, http_proxy
// and no_proxy from the environment itself.
struct SystemProxy
{
    std::string proxy;   // libcurl's form: [scheme://]host:port
    std::string noProxy; // libcurl's form: comma-separated hosts and domains
};
SystemProxy systemProxyFor(const std::string &url);

} // namespace net
