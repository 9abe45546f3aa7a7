#include "codec.h"

#include <openssl/rand.h>

namespace crypto {

namespace {

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray base64Encode(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64Encoding);
}

QByteArray base64Decode(const QByteArray &text)
{
    if (text.size() % 4 != 0)
        throw Error("Base64 length is not a multiple of 4");
    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    for (int i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            const char c = text.at(i + j);
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (v[j] = base64Value(c)) < 0)
                throw Error("invalid Base64 character");
        }
        const unsigned triple =
            (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.append(char((triple >> 16) & 0xff));
        if (pad < 2)
            out.append(char((triple >> 8) & 0xff));
        if (pad < 1)
            out.append(char(triple & 0xff));
    }
    return out;
}

QString hexLower(const QByteArray &data)
{
    return QString::fromLatin1(data.toHex());
}

QByteArray hexDecode(const QByteArray &text)
{
    if (text.size() % 2 != 0)
        throw Error("hex text has an odd length");
    QByteArray out;
    out.reserve(text.size() / 2);
    for (int i = 0; i < text.size(); i += 2) {
        const int hi = hexDigitValue(text.at(i));
        const int lo = hexDigitValue(text.at(i + 1));
        if (hi < 0 || lo < 0)
            throw Error("invalid hex digit");
        out.append(char((hi << 4) | lo));
    }
    return out;
}

bool isValidUtf8(const QByteArray &data)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData());
    const int n = data.size();
    int i = 0;
    while (i < n) {
        const unsigned c = p[i];
        int len;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            len = 2;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            len = 3;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return false;
        for (int k = 1; k < len; ++k) {
            const unsigned cc = p[i + k];
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

QString decodeUtf8(const QByteArray &data)
{
    if (!isValidUtf8(data))
        throw Error("the text is not valid UTF-8");
    return QString::fromUtf8(data);
}

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        throw Error("the system random source failed");
    return out;
}

} // namespace crypto
