#pragma once

#include <QByteArray>

#include "crypto/crypto_error.h"

namespace crypto {

QByteArray gzipCompress(const QByteArray &data);

// Decompresses one or more gzip members that make up the whole input. Anything else (another
// format, a truncated stream, bytes after the last member) throws crypto::Error, and so does an
// output longer than `maxSize` when that is above 0 (a small input can inflate to gigabytes).
QByteArray gunzip(const QByteArray &data, int maxSize = 0);

} // namespace crypto
