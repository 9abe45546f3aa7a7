#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "net/curl_handles.h"
#include "net/http.h"

namespace net {

// The cookies of a session, kept in a libcurl cookie engine of their own so that domain, path
// and expiry follow libcurl's rules. Transfers copy them in before and back out after each
// exchange; the lock lets a stream on another thread do that too.
class CookieJar
{
public:
    CookieJar();
    // The cookies in libcurl's Netscape line form, with the jar's version.
    std::vector<std::string> lines(std::uint64_t *version = nullptr) const;
    // Takes over the cookies of a transfer that started from the jar at `basedOn`: replaced
    // wholesale (so deletions count) when nothing changed the jar meanwhile, merged otherwise.
    void replace(const std::vector<std::string> &lines, std::uint64_t basedOn);
    void merge(const std::vector<std::string> &lines);
    void set(const std::string &domain, const std::string &name, const std::string &value);
    std::string get(const std::string &domain, const std::string &name) const;
    void clear();

private:
    void importLocked(const std::vector<std::string> &lines);

    mutable std::mutex m_mutex;
    curlx::Easy m_handle;
    std::uint64_t m_version = 0;
};

// The cookies a hop starts from, and how the transfer's cookies go back to the jar afterwards.
struct JarView
{
    std::vector<std::string> lines;
    std::uint64_t version = 0;
    // The transfer started from the whole jar, so its cookies replace the jar's (deletions
    // count); otherwise they are merged in.
    bool whole = false;
};
// Nothing when the request carries its own Cookie header. On the first site a cookie of
// Request::cookies replaces the jar's cookie of the same name for this request, as a
// browser-like client merges them, so no name goes out twice; past it the jar alone counts.
JarView jarViewFor(const CookieJar &jar, const Request &request, bool customCookie, bool firstSite);
void giveBack(CookieJar &jar, const JarView &view, const std::vector<std::string> &lines);

// The Netscape line form: the tab-separated fields of a line (domain, subdomains, path, secure,
// expiry, name, value), a line's domain without its HttpOnly mark and leading dots, and a list
// libcurl handed out turned into lines (the list is freed).
std::vector<std::string> splitTabs(const std::string &line);
std::string normalDomain(std::string d);
std::vector<std::string> toLines(curl_slist *list);

} // namespace net
