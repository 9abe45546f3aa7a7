#pragma once

#include <string>

#include "net/http.h"

namespace net {

// One request's path through its hops (redirects followed by hand, so that the cookie rule and
// the header list hold on every hop).
struct Hop
{
    std::string url;
    std::string method;
    std::string body;
    bool firstSite = true; // false once a redirect leaves the first site
};

constexpr int kMaxRedirects = 30;

// Redirect rules shared by plain and streamed requests.
bool isRedirect(long status);
// The request's own address with its query parameters, method and body.
Hop firstHop(const Request &request);
Hop nextHop(const Hop &from, long status, const std::string &location, const std::string &firstUrl);

} // namespace net
