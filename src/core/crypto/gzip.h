#pragma once

#include <QByteArray>

#include "crypto/crypto_error.h"

namespace crypto {

QByteArray gzipCompress(const QByteArray &data);

// Decompresses one or more gzip members that make up the whole input. Anything else (another
// format, a truncated stream, bytes after the last member) throws crypto::Error.
QByteArray gunzip(const QByteArray &data);

} // namespace crypto
