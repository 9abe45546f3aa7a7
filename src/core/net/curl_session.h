#pragma once

// The libcurl side of net::Session; only the net sources include this. Its parts live in rooms
// of their own: handles and the test seam (curl_handles.h), the jar (cookie_jar.h), the Cookie
// header a browser would write (cookie_header.h), the redirect rules (redirects.h), one exchange
// (transfer.h) and the stream (curl_stream.h).

#include <memory>

#include "net/cookie_header.h"
#include "net/cookie_jar.h"
#include "net/curl_handles.h"
#include "net/header_fields.h"
#include "net/http.h"
#include "net/redirects.h"
#include "net/transfer.h"

namespace net {

struct Session::Impl
{
    Impl();
    ~Impl();

    Response send(const Request &request);
    std::unique_ptr<StreamResponse> openStream(const Request &request);

    curlx::Seam seam;
    GuardRules rules;
    std::shared_ptr<CookieJar> jar;
    curlx::Multi multi;
    curlx::Easy easy;
    Transfer transfer; // the handle's options point into it, so it outlives every exchange
};

} // namespace net
