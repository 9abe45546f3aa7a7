#pragma once

#include <QByteArray>
#include <QString>

#include "crypto/crypto_error.h"

namespace crypto {

// Standard Base64 (RFC 4648 section 4) on one line, with padding.
QByteArray base64Encode(const QByteArray &data);
// Strict decoding: standard alphabet, length a multiple of 4, '=' only as the final padding.
// Throws crypto::Error otherwise.
QByteArray base64Decode(const QByteArray &text);

QString hexLower(const QByteArray &data);
// The value of one hex digit of either case, or -1.
int hexDigitValue(char c);
// Even number of hex digits of either case, nothing else; throws crypto::Error otherwise.
QByteArray hexDecode(const QByteArray &text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const QByteArray &data);
// Throws crypto::Error when the bytes are not well-formed UTF-8.
QString decodeUtf8(const QByteArray &data);

// Bytes from the system's cryptographic random source.
QByteArray randomBytes(int count);

} // namespace crypto
