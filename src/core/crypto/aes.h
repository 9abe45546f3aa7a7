#pragma once

#include <QByteArray>

#include "crypto/crypto_error.h"

namespace crypto {

// AES-256-CBC. The key must be 32 bytes and the IV 16; anything else throws crypto::Error.

// Enciphers with PKCS#7 padding.
QByteArray aes256CbcEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv);

// Enciphers whole blocks as they stand, adding no padding; the plain text must be a non-empty
// multiple of 16 bytes.
QByteArray aes256CbcEncryptRaw(const QByteArray &plain, const QByteArray &key, const QByteArray &iv);

// Deciphers whole blocks and leaves the padding in place; the cipher text must be a non-empty
// multiple of 16 bytes.
QByteArray aes256CbcDecryptRaw(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv);

// Drops as many bytes from the end as the value of the last byte (the padding bytes themselves
// are not checked, as the cookie service expects). A value above the length throws.
QByteArray dropPadding(const QByteArray &data);

} // namespace crypto
