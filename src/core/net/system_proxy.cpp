#include "net/system_proxy.h"

#ifdef _WIN32
#include <vector>

#include <windows.h>
#include <winhttp.h>

#include "net/url_parts.h"
#endif

namespace net {

#ifdef _WIN32

namespace {

std::string narrow(const wchar_t *text)
{
    if (!text || !*text)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string trimmed(const std::string &s)
{
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    const std::size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The entries of a list separated by semicolons or blanks, trimmed, empty ones left out.
std::vector<std::string> entries(const std::string &list)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        std::size_t end = list.find_first_of("; ", pos);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = trimmed(list.substr(pos, end - pos));
        if (!entry.empty())
            out.push_back(std::move(entry));
        pos = end + 1;
    }
    return out;
}

// "host:port", or per scheme "http=host:port;https=host:port".
std::string proxyForScheme(const std::string &list, const std::string &scheme)
{
    std::string any;
    for (const std::string &entry : entries(list)) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            if (any.empty())
                any = entry;
        } else if (entry.compare(0, eq, scheme) == 0) {
            return entry.substr(eq + 1);
        }
    }
    return any;
}

// The bypass list ("*.corp;10.*;<local>") as libcurl's no-proxy list: domains without their
// leading "*.", entries libcurl cannot express dropped.
std::string bypassList(const std::string &list)
{
    std::string out;
    for (std::string entry : entries(list)) {
        if (entry.compare(0, 2, "*.") == 0)
            entry.erase(0, 2);
        if (entry.empty() || entry == "<local>" || entry.find('*') != std::string::npos)
            continue;
        if (!out.empty())
            out.push_back(',');
        out += entry;
    }
    return out;
}

} // namespace

SystemProxy systemProxyFor(const std::string &url)
{
    SystemProxy result;
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return result;
    const std::string proxies = narrow(config.lpszProxy);
    const std::string bypass = narrow(config.lpszProxyBypass);
    if (config.lpszAutoConfigUrl)
        GlobalFree(config.lpszAutoConfigUrl);
    if (config.lpszProxy)
        GlobalFree(config.lpszProxy);
    if (config.lpszProxyBypass)
        GlobalFree(config.lpszProxyBypass);
    result.proxy = proxyForScheme(proxies, parseUrl(url).scheme);
    if (!result.proxy.empty())
        result.noProxy = bypassList(bypass);
    return result;
}

#else

SystemProxy systemProxyFor(const std::string &)
{
    return {};
}

#endif

} // namespace net
