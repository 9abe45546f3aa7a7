#include "net/cookie_jar.h"

#include <algorithm>

#include "net/header_fields.h"

namespace net {

std::vector<std::string> toLines(curl_slist *list)
{
    std::vector<std::string> out;
    for (curl_slist *l = list; l; l = l->next)
        out.emplace_back(l->data);
    curl_slist_free_all(list);
    return out;
}

std::vector<std::string> splitTabs(const std::string &line)
{
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', pos);
        if (tab == std::string::npos) {
            parts.push_back(line.substr(pos));
            return parts;
        }
        parts.push_back(line.substr(pos, tab - pos));
        pos = tab + 1;
    }
}

std::string normalDomain(std::string d)
{
    const std::string httpOnly = "#HttpOnly_";
    if (d.compare(0, httpOnly.size(), httpOnly) == 0)
        d.erase(0, httpOnly.size());
    while (!d.empty() && d.front() == '.')
        d.erase(0, 1);
    return lower(d);
}

CookieJar::CookieJar() : m_handle(curlx::newEasy()) {}

std::vector<std::string> CookieJar::lines(std::uint64_t *version) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    curl_slist *list = nullptr;
    if (version)
        *version = m_version;
    if (curl_easy_getinfo(m_handle.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return {};
    return toLines(list);
}

void CookieJar::importLocked(const std::vector<std::string> &lines)
{
    for (const auto &line : lines)
        curl_easy_setopt(m_handle.get(), CURLOPT_COOKIELIST, line.c_str());
    ++m_version;
}

void CookieJar::replace(const std::vector<std::string> &lines, std::uint64_t basedOn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (basedOn == m_version)
        curl_easy_setopt(m_handle.get(), CURLOPT_COOKIELIST, "ALL");
    importLocked(lines);
}

void CookieJar::merge(const std::vector<std::string> &lines)
{
    if (lines.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    importLocked(lines);
}

void CookieJar::set(const std::string &domain, const std::string &name, const std::string &value)
{
    const std::string host = normalDomain(withoutLineBreaks(domain));
    if (host.empty() || name.empty())
        return;
    // Netscape form: domain, subdomains too, path, secure only, expiry (0: session), name, value.
    const std::string line =
        "." + host + "\tTRUE\t/\tFALSE\t0\t" + withoutLineBreaks(name) + "\t" + withoutLineBreaks(value);
    std::lock_guard<std::mutex> lock(m_mutex);
    importLocked({line});
}

std::string CookieJar::get(const std::string &domain, const std::string &name) const
{
    const std::string host = normalDomain(domain);
    for (const auto &line : lines()) {
        const auto parts = splitTabs(line);
        if (parts.size() >= 7 && parts[5] == name && normalDomain(parts[0]) == host)
            return parts[6];
    }
    return {};
}

void CookieJar::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    curl_easy_setopt(m_handle.get(), CURLOPT_COOKIELIST, "ALL");
    ++m_version;
}

JarView jarViewFor(const CookieJar &jar, const Request &request, bool customCookie, bool firstSite)
{
    JarView view;
    if (customCookie)
        return view;
    view.lines = jar.lines(&view.version);
    // With the Cookie header written by us the transfer's own engine starts empty (it only
    // catches what the answer sets), so its cookies are merged in, never put in the jar's place.
    view.whole = !request.cookieHeaderLast;
    if (request.cookies.empty() || !firstSite)
        return view;
    const auto sentAlong = [&](const std::string &line) {
        const auto parts = splitTabs(line);
        return parts.size() >= 7 && std::any_of(request.cookies.begin(), request.cookies.end(),
                                                [&](const auto &c) { return c.first == parts[5]; });
    };
    const auto kept = std::remove_if(view.lines.begin(), view.lines.end(), sentAlong);
    if (kept != view.lines.end()) {
        view.lines.erase(kept, view.lines.end());
        view.whole = false;
    }
    return view;
}

void giveBack(CookieJar &jar, const JarView &view, const std::vector<std::string> &lines)
{
    if (view.whole)
        jar.replace(lines, view.version);
    else
        jar.merge(lines);
}

} // namespace net
