#include "net/curl_session.h"

#include "net/curl_stream.h"
#include "net/redirect_guard.h"

namespace net {

Session::Impl::Impl()
    : seam(curlx::loadSeam()), jar(std::make_shared<CookieJar>()), multi(curlx::newMulti()), easy(curlx::newEasy()),
      transfer(easy.get(), seam)
{}

Session::Impl::~Impl()
{
    easy.reset();
    multi.reset();
}

Response Session::Impl::send(const Request &request)
{
    Response response;
    if (!multi || !easy) {
        response.error = "libcurl could not start";
        return response;
    }
    const bool customCookie = hasHeader(request.headers, "Cookie");
    Transfer &t = transfer;
    Hop hop = firstHop(request);
    const std::string firstUrl = hop.url;
    t.maxBody = effectiveMaxBodySize(request);
    t.startDeadline(effectiveDeadline(request));
    HopCheck check;
    if (request.guardRedirects)
        check = checkFirstHop(rules, hop.url, seam);
    for (int redirects = 0;; ++redirects) {
        if (!check.refusal.empty()) {
            response.error = check.refusal;
            response.refused = true;
            return response;
        }
        const JarView view = jarViewFor(*jar, request, customCookie, hop.firstSite);
        renewHandleIfNeeded(easy, t);
        if (!easy) {
            response.error = "libcurl could not start";
            return response;
        }
        t.configure(request, hop, customCookie, view.lines);
        // Set again on every hop: configure() resets the handle.
        t.limitSpeed(request);
        if (check.checkPeer)
            t.guardPeer(check.allowedPeers, redirects > 0);
        curl_multi_add_handle(multi.get(), easy.get());
        const bool inTime = t.drive(multi.get(), [] { return false; });
        curl_multi_remove_handle(multi.get(), easy.get());
        if (t.headersDone)
            giveBack(*jar, view, t.cookieLines());
        response.url = t.effectiveUrl();
        if (t.bodyTooLarge) {
            response.status = t.status;
            response.headers = t.headers;
            response.error = "Response body larger than " + std::to_string(t.maxBody) + " bytes";
            t.body.clear();
            t.body.shrink_to_fit();
            return response;
        }
        if (!t.peerRefused.empty()) {
            response.status = 0;
            response.error = peerRefusal(t.peerRefused, t.peerRefusedOnRedirect);
            response.refused = true;
            return response;
        }
        if (!inTime || t.result != CURLE_OK) {
            response.status = t.headersDone ? t.status : 0;
            response.headers = t.headers;
            response.body = std::move(t.body);
            response.error = t.error.empty() ? std::string("Transfer failed") : t.error;
            return response;
        }
        const std::string location = t.redirectUrl();
        if (request.followRedirects && isRedirect(t.status) && !location.empty()) {
            if (redirects >= kMaxRedirects) {
                response.status = t.status;
                response.headers = t.headers;
                response.error = "Too many redirects";
                return response;
            }
            if (request.guardRedirects) {
                check = checkRedirect(rules, hop.url, hop.method, t.status, location, seam);
                if (!check.refusal.empty()) {
                    response.status = t.status;
                    response.headers = std::move(t.headers);
                    response.error = check.refusal;
                    response.refused = true;
                    return response;
                }
            }
            hop = nextHop(hop, t.status, location, firstUrl);
            continue;
        }
        response.status = t.status;
        response.headers = std::move(t.headers);
        response.body = std::move(t.body);
        return response;
    }
}

std::unique_ptr<StreamResponse> Session::Impl::openStream(const Request &request)
{
    auto stream = std::make_unique<CurlStream>(jar, seam, rules);
    stream->open(request);
    return stream;
}

} // namespace net
