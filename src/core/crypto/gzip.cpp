#include "gzip.h"

#include <string>

#include <zlib.h>

namespace crypto {

namespace {

constexpr int kGzipWindow = 15 + 16; // 15-bit window, gzip wrapper

struct Inflater
{
    z_stream zs{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&zs, kGzipWindow) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&zs);
    }
};

} // namespace

QByteArray gzipCompress(const QByteArray &data)
{
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("gzip could not be set up");
    QByteArray out(static_cast<int>(deflateBound(&zs, static_cast<uLong>(data.size()))), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const auto written = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw Error("gzip compression failed");
    out.resize(static_cast<int>(written));
    return out;
}

QByteArray gunzip(const QByteArray &data, int maxSize)
{
    if (data.isEmpty())
        throw Error("no gzip data");
    Inflater inf;
    if (!inf.ready)
        throw Error("gzip could not be set up");
    QByteArray out;
    char buffer[16384];
    inf.zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    inf.zs.avail_in = static_cast<uInt>(data.size());
    for (;;) {
        inf.zs.next_out = reinterpret_cast<Bytef *>(buffer);
        inf.zs.avail_out = sizeof buffer;
        const int rc = inflate(&inf.zs, Z_NO_FLUSH);
        const int produced = static_cast<int>(sizeof buffer - inf.zs.avail_out);
        if (maxSize > 0 && produced > maxSize - out.size())
            throw Error("the gzip data inflates to more than " + std::to_string(maxSize) + " bytes");
        out.append(buffer, produced);
        if (rc == Z_STREAM_END) {
            if (inf.zs.avail_in == 0)
                return out;
            // Another member follows.
            if (inflateReset(&inf.zs) != Z_OK)
                throw Error("gzip decompression failed");
            continue;
        }
        if (rc == Z_OK)
            continue;
        if (rc == Z_BUF_ERROR && inf.zs.avail_in == 0)
            throw Error("the gzip data is truncated");
        throw Error(inf.zs.msg ? std::string("not valid gzip data: ") + inf.zs.msg
                               : std::string("not valid gzip data"));
    }
}

} // namespace crypto
