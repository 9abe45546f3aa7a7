#include "aes.h"

#include <memory>

#include <openssl/evp.h>

namespace crypto {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr int kBlock = 16;

CipherCtx makeContext(const QByteArray &key, const QByteArray &iv, bool encrypt)
{
    if (key.size() != 32)
        throw Error("the AES key is not 32 bytes");
    if (iv.size() != kBlock)
        throw Error("the AES IV is not 16 bytes");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                  reinterpret_cast<const unsigned char *>(key.constData()),
                                  reinterpret_cast<const unsigned char *>(iv.constData()), encrypt ? 1 : 0) != 1)
        throw Error("AES could not be set up");
    return ctx;
}

QByteArray run(EVP_CIPHER_CTX *ctx, const QByteArray &in)
{
    QByteArray out(in.size() + kBlock, Qt::Uninitialized);
    int len = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &len,
                         reinterpret_cast<const unsigned char *>(in.constData()), in.size()) != 1 ||
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + len, &tail) != 1)
        throw Error("AES failed");
    out.resize(len + tail);
    return out;
}

} // namespace

QByteArray aes256CbcEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    CipherCtx ctx = makeContext(key, iv, true);
    return run(ctx.get(), plain);
}

QByteArray aes256CbcEncryptRaw(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    if (plain.isEmpty() || plain.size() % kBlock != 0)
        throw Error("the plain text is not a whole number of AES blocks");
    CipherCtx ctx = makeContext(key, iv, true);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return run(ctx.get(), plain);
}

QByteArray aes256CbcDecryptRaw(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv)
{
    if (cipher.isEmpty() || cipher.size() % kBlock != 0)
        throw Error("the cipher text is not a whole number of AES blocks");
    CipherCtx ctx = makeContext(key, iv, false);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    return run(ctx.get(), cipher);
}

QByteArray dropPadding(const QByteArray &data)
{
    if (data.isEmpty())
        throw Error("nothing to remove padding from");
    const int pad = static_cast<unsigned char>(data.back());
    if (pad > data.size())
        throw Error("the padding is longer than the data");
    return data.left(data.size() - pad);
}

} // namespace crypto
