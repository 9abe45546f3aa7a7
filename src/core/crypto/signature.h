#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace crypto {

// SHA-256 over data that arrives in pieces.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(const char *data, std::size_t size);
    // 64 lower-case hex digits; the object starts afresh afterwards.
    QString hexDigest();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

QString sha256Hex(const QByteArray &data);

// Whether `signature` (64 bytes) is an Ed25519 signature of `message` by the holder of the private
// half of `publicKey` (32 bytes). False for keys or signatures of any other length.
bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

} // namespace crypto
