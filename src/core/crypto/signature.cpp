#include "crypto/signature.h"

#include <memory>

#include <openssl/evp.h>

#include "crypto/codec.h"
#include "crypto/crypto_error.h"

namespace crypto {

namespace {

struct MdCtxDeleter
{
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct PkeyDeleter
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

} // namespace

struct Sha256::Impl
{
    MdCtx ctx{EVP_MD_CTX_new()};

    void start()
    {
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
            throw Error("SHA-256 could not start");
    }
};

Sha256::Sha256() : d(std::make_unique<Impl>())
{
    d->start();
}

Sha256::~Sha256() = default;

void Sha256::add(const char *data, std::size_t size)
{
    if (size > 0 && EVP_DigestUpdate(d->ctx.get(), data, size) != 1)
        throw Error("SHA-256 failed");
}

QString Sha256::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(d->ctx.get(), digest, &length) != 1)
        throw Error("SHA-256 failed");
    d->start();
    return hexLower(QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)));
}

QString sha256Hex(const QByteArray &data)
{
    Sha256 sha;
    sha.add(data.constData(), static_cast<std::size_t>(data.size()));
    return sha.hexDigest();
}

bool ed25519Verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    const Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                               static_cast<std::size_t>(publicKey.size())));
    const MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx)
        return false;
    // Ed25519 hashes the message itself: no digest is named, and the message goes in one call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            static_cast<std::size_t>(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()),
                            static_cast<std::size_t>(message.size())) == 1;
}

} // namespace crypto
