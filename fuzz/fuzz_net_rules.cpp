#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/cookie_header.h"
#include "net/curl_handles.h"
#include "net/http.h"
#include "net/redirect_guard.h"
#include "net/url_parts.h"

// Input: lines. The first two are addresses (the hop and where its redirect points), the third a
// name=value pair handed to the request, the rest the jar's cookie lines (tab-separated).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= input.size()) {
        std::size_t end = input.find('\n', pos);
        if (end == std::string_view::npos)
            end = input.size();
        lines.emplace_back(input.substr(pos, end - pos));
        pos = end + 1;
    }
    while (lines.size() < 3)
        lines.emplace_back();
    const std::string &from = lines[0];
    const std::string &to = lines[1];

    // Form encoding is undone by form decoding, whatever the bytes.
    if (net::formDecode(net::formEncode(from)) != from)
        __builtin_trap();
    const net::Fields fields{{from, to}, {to, lines[2]}};
    if (net::parseQuery(net::buildQuery(fields)) != fields)
        __builtin_trap();

    // A step down from https is always refused.
    const net::curlx::Seam seam;
    const net::RedirectCheck check = net::checkRedirect(from, to, seam);
    if (net::parseUrl(from).scheme == "https" && net::parseUrl(to).scheme == "http" && check.refusal.empty())
        __builtin_trap();
    (void)net::isLocalAddress(to);
    // Any connect-to entry, however malformed, is read without fault.
    net::curlx::Seam entries;
    entries.connectTo = {lines[2]};
    const net::UrlParts target = net::parseUrl(to);
    (void)net::seamTargets(entries, target.host, target.port);
    (void)net::mappedBySeam(entries, target.host, target.port);

    // The Cookie header never carries a line break or NUL of the request's own cookies, so it
    // cannot start a header of its own; the jar's lines come from libcurl, which keeps none.
    const std::size_t eq = lines[2].find('=');
    const net::Fields extra{
        {lines[2].substr(0, eq), eq == std::string::npos ? std::string() : lines[2].substr(eq + 1)}};
    std::vector<std::string> jar;
    for (std::size_t i = 3; i < lines.size(); ++i) {
        if (lines[i].find_first_of(std::string("\r\0", 2)) == std::string::npos)
            jar.push_back(lines[i]);
    }
    const std::string header = net::cookieHeaderFor(jar, from, extra);
    if (header.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        __builtin_trap();
    return 0;
}
