#include "net/url_parts.h"

#include <curl/curl.h>

#include "net/header_fields.h"

namespace net {

namespace {

std::string part(CURLU *u, CURLUPart which, unsigned int flags)
{
    char *text = nullptr;
    if (curl_url_get(u, which, &text, flags) != CURLUE_OK || !text)
        return {};
    std::string out = text;
    curl_free(text);
    return out;
}

} // namespace

UrlParts parseUrl(const std::string &url)
{
    UrlParts parts;
    CURLU *u = curl_url();
    if (!u)
        return parts;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        parts.scheme = lower(part(u, CURLUPART_SCHEME, 0));
        parts.host = lower(part(u, CURLUPART_HOST, 0));
        parts.port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
        parts.path = part(u, CURLUPART_PATH, 0);
    }
    curl_url_cleanup(u);
    if (parts.path.empty())
        parts.path = "/";
    return parts;
}

} // namespace net
