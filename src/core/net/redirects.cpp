#include "net/redirects.h"

#include "net/url_parts.h"

namespace net {

namespace {

std::string withQuery(const Request &request)
{
    if (request.params.empty())
        return request.url;
    std::string url = request.url;
    std::string fragment;
    const std::size_t hash = url.find('#');
    if (hash != std::string::npos) {
        fragment = url.substr(hash);
        url.erase(hash);
    }
    const std::size_t q = url.find('?');
    if (q == std::string::npos)
        url.push_back('?');
    else if (q + 1 < url.size() && url.back() != '&')
        url.push_back('&');
    return url + buildQuery(request.params) + fragment;
}

bool sameOrigin(const std::string &a, const std::string &b)
{
    const UrlParts x = parseUrl(a);
    const UrlParts y = parseUrl(b);
    return x.scheme == y.scheme && x.host == y.host && x.port == y.port;
}

} // namespace

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Hop firstHop(const Request &request)
{
    Hop hop;
    hop.url = withQuery(request);
    hop.method = request.method.empty() ? std::string("GET") : request.method;
    hop.body = request.body;
    return hop;
}

Hop nextHop(const Hop &from, long status, const std::string &location, const std::string &firstUrl)
{
    Hop next;
    next.url = location;
    next.method = from.method;
    next.body = from.body;
    // As browsers do: 303 turns anything but HEAD into GET, 301 and 302 turn POST into GET.
    if ((status == 303 && from.method != "HEAD") || ((status == 301 || status == 302) && from.method == "POST")) {
        next.method = "GET";
        next.body.clear();
    }
    next.firstSite = from.firstSite && sameOrigin(location, firstUrl);
    return next;
}

} // namespace net
