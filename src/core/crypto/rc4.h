#pragma once

#include <QByteArray>

namespace crypto {

// The RC4 stream cipher (no initial bytes dropped); enciphering and deciphering are the same.
// An empty key leaves nothing to key the cipher with and gives an empty result.
QByteArray rc4(const QByteArray &data, const QByteArray &key);

} // namespace crypto
