#include "net/header_fields.h"

#include <algorithm>
#include <cctype>

namespace net {

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string firstHeader(const Fields &fields, std::string_view name)
{
    for (const auto &f : fields) {
        if (equalsNoCase(f.first, name))
            return f.second;
    }
    return {};
}

bool hasHeader(const Fields &fields, std::string_view name)
{
    return std::any_of(fields.begin(), fields.end(), [&](const auto &f) { return equalsNoCase(f.first, name); });
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string withoutLineBreaks(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (c != '\r' && c != '\n' && c != '\0')
            out.push_back(c);
    }
    return out;
}

} // namespace net
