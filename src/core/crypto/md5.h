#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace crypto {

// MD5 over data that arrives in pieces (a download, a file read in chunks).
class Md5
{
public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    void add(const char *data, std::size_t size);
    void add(const QByteArray &data) { add(data.constData(), static_cast<std::size_t>(data.size())); }
    // 32 lower-case hex digits; the object starts afresh afterwards.
    QString hexDigest();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

QString md5Hex(const QByteArray &data);

} // namespace crypto
