#pragma once

#include <QString>

namespace net {

// A transport error of libcurl (its own English text, as Response::error or Session::lastError
// give it) in the user's words: too slow, name not found, refused, TLS, timeout, cut off. The
// English text belongs in the log, never in a box.
QString transportReason(const std::string &error);

// What an HTTP status means to the user ("302" is "页面被转到了别处（HTTP 302）", and so on).
QString statusMeaning(long status);

} // namespace net
