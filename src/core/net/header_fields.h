#pragma once

// Small text rules for header names and values, shared by the transfer and the cookie code.

#include <string>
#include <string_view>

#include "net/http.h"

namespace net {

bool equalsNoCase(std::string_view a, std::string_view b);
bool hasHeader(const Fields &fields, std::string_view name);
// The first field of that name (case-insensitive), or "".
std::string firstHeader(const Fields &fields, std::string_view name);
std::string lower(std::string s);
// A value with a line break in it would start a header of its own on the wire.
std::string withoutLineBreaks(const std::string &s);

} // namespace net
