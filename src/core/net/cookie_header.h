#pragma once

#include <string>
#include <vector>

#include "net/http.h"

namespace net {

// The Cookie header a browser would send to `url` from the jar's lines and `extra` (which take
// the place of jar cookies of their names): "" when none applies.
std::string cookieHeaderFor(const std::vector<std::string> &lines, const std::string &url, const Fields &extra);

} // namespace net
