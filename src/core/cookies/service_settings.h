#pragma once

#include <QByteArray>
#include <QString>
#include <array>

// The maker's service and the cookie pool's cipher keys: build settings, each replaced at run time
// by the environment variable of the same name when that is set. A value that does not have the
// required form throws std::runtime_error (the text names the setting, never its value).
namespace service_settings {

constexpr int kServicePort = 8111;

// KORVANE_SERVICE_HOST: a host name or an address.
QString serviceHost();
// "http://HOST:8111" without a trailing slash.
QString serviceBaseUrl();

// KORVANE_COOKIE_AES_KEY: the 32 characters as the 32 key bytes.
QByteArray cookieAesKey();

// KORVANE_COOKIE_RC4_KEY: the key table, three 4-byte groups.
std::array<QByteArray, 3> rc4KeyTable();

} // namespace service_settings
