#include "net/cookie_header.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "net/cookie_jar.h"
#include "net/header_fields.h"
#include "net/url_parts.h"

namespace net {

namespace {

bool pathMatches(const std::string &cookiePath, const std::string &path)
{
    if (cookiePath.empty() || cookiePath == "/")
        return true;
    if (path.compare(0, cookiePath.size(), cookiePath) != 0)
        return false;
    return path.size() == cookiePath.size() || cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

} // namespace

std::string cookieHeaderFor(const std::vector<std::string> &lines, const std::string &url, const Fields &extra)
{
    const UrlParts target = parseUrl(url);
    const auto now = static_cast<long long>(std::time(nullptr));
    struct Pick
    {
        std::size_t pathLength;
        std::string pair;
    };
    std::vector<Pick> picks;
    for (const auto &line : lines) {
        const auto parts = splitTabs(line);
        if (parts.size() < 7 || target.host.empty())
            continue;
        const std::string domain = normalDomain(parts[0]);
        const bool subdomains = parts[1] == "TRUE";
        const bool secure = parts[3] == "TRUE";
        const long long expires = std::strtoll(parts[4].c_str(), nullptr, 10);
        if (expires > 0 && expires < now)
            continue;
        if (secure && target.scheme != "https")
            continue;
        const bool hostMatches = target.host == domain ||
                                 (subdomains && target.host.size() > domain.size() &&
                                  target.host.compare(target.host.size() - domain.size(), domain.size(), domain) == 0 &&
                                  target.host[target.host.size() - domain.size() - 1] == '.');
        if (!hostMatches || !pathMatches(parts[2], target.path))
            continue;
        if (std::any_of(extra.begin(), extra.end(), [&](const auto &c) { return c.first == parts[5]; }))
            continue;
        picks.push_back({parts[2].size(), parts[5] + "=" + parts[6]});
    }
    // As libcurl orders them: the longer path first.
    std::stable_sort(picks.begin(), picks.end(),
                     [](const Pick &a, const Pick &b) { return a.pathLength > b.pathLength; });
    std::string header;
    const auto add = [&header](const std::string &pair) {
        if (!header.empty())
            header += "; ";
        header += pair;
    };
    for (const auto &p : picks)
        add(p.pair);
    for (const auto &c : extra)
        add(withoutLineBreaks(c.first) + "=" + withoutLineBreaks(c.second));
    return header;
}

} // namespace net
