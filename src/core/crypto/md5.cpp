#include "md5.h"

#include <openssl/evp.h>

#include "crypto/crypto_error.h"

namespace crypto {

struct Md5::Impl
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
    void init()
    {
        if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
            throw Error("MD5 could not be set up");
    }
};

Md5::Md5() : d(std::make_unique<Impl>())
{
    d->init();
}

Md5::~Md5() = default;

void Md5::add(const char *data, std::size_t size)
{
    if (size > 0 && EVP_DigestUpdate(d->ctx.get(), data, size) != 1)
        throw Error("MD5 failed");
}

QString Md5::hexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(d->ctx.get(), digest, &len) != 1)
        throw Error("MD5 failed");
    d->init();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(len)).toHex());
}

QString md5Hex(const QByteArray &data)
{
    Md5 md5;
    md5.add(data);
    return md5.hexDigest();
}

} // namespace crypto
