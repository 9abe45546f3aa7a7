// The fake platform server for the capture benchmark, on loopback. Prints its plain HTTP port and
// serves until its standard input closes:
//   /unpaced?bytes=N   N pattern bytes as fast as the client takes them (Content-Length framing)
//   /paced?bytes=N&rate=R   N bytes at R bytes per second
//   /flv?bytes=N[&rate=R]   N bytes of a synthetic FLV (25 video tags a second, a keyframe each
//                      second), as fast as the client takes them or at R bytes per second
//                      (Content-Length framing)
//   /file?path=P&rate=R   the file P at R bytes per second
//   /room              a small not-live answer, for monitoring

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "fake_server.h"

namespace {

// An FLV of video tags of one size: tag i starts at 13 + i * kTagSpan, has timestamp 40 i ms and is
// a keyframe every 25th. Made from the offset alone, so any part of it can be asked for.
constexpr std::size_t kTagData = 4096;
constexpr std::size_t kTagSpan = 11 + kTagData + 4;
const unsigned char kFlvHeader[13] = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};

std::size_t syntheticFlv(std::uint64_t offset, char *buffer, std::size_t max)
{
    static const std::string tag = [] {
        std::string t(kTagSpan, '\0');
        t[0] = 9;
        t[1] = char((kTagData >> 16) & 0xff);
        t[2] = char((kTagData >> 8) & 0xff);
        t[3] = char(kTagData & 0xff);
        t[12] = 1; // a coded frame, not a sequence header
        for (std::size_t i = 13; i < 11 + kTagData; ++i)
            t[i] = char((i * 131) ^ (i >> 5));
        const std::size_t back = 11 + kTagData;
        t[kTagSpan - 4] = char((back >> 24) & 0xff);
        t[kTagSpan - 3] = char((back >> 16) & 0xff);
        t[kTagSpan - 2] = char((back >> 8) & 0xff);
        t[kTagSpan - 1] = char(back & 0xff);
        return t;
    }();
    std::size_t done = 0;
    while (done < max) {
        if (offset < sizeof kFlvHeader) {
            const std::size_t n = std::min<std::size_t>(max - done, sizeof kFlvHeader - offset);
            std::memcpy(buffer + done, kFlvHeader + offset, n);
            done += n;
            offset += n;
            continue;
        }
        const std::uint64_t index = (offset - sizeof kFlvHeader) / kTagSpan;
        const std::size_t within = static_cast<std::size_t>((offset - sizeof kFlvHeader) % kTagSpan);
        const std::size_t n = std::min<std::size_t>(max - done, kTagSpan - within);
        std::memcpy(buffer + done, tag.data() + within, n);
        // The header fields that differ from tag to tag.
        const std::uint32_t ts = static_cast<std::uint32_t>(index * 40);
        const unsigned char fields[8] = {0,
                                         0,
                                         0,
                                         0,
                                         static_cast<unsigned char>((ts >> 16) & 0xff),
                                         static_cast<unsigned char>((ts >> 8) & 0xff),
                                         static_cast<unsigned char>(ts & 0xff),
                                         static_cast<unsigned char>((ts >> 24) & 0xff)};
        for (std::size_t i = 4; i < 8; ++i)
            if (i >= within && i < within + n)
                buffer[done + i - within] = static_cast<char>(fields[i]);
        if (11 >= within && 11 < within + n)
            buffer[done + 11 - within] = static_cast<char>(index % 25 == 0 ? 0x17 : 0x27);
        done += n;
        offset += n;
    }
    return done;
}

} // namespace

int main()
{
    fake::FakeServer server;
    auto stream = [](const fake::RecordedRequest &request, bool paced) {
        fake::Reply reply;
        reply.contentType = "video/x-flv";
        fake::StreamBody body;
        body.generator = fake::StreamBody::pattern();
        body.length = std::stoull(request.queryItem("bytes").empty() ? "1048576" : request.queryItem("bytes"));
        body.framing = fake::StreamBody::Framing::Length;
        if (paced)
            body.bytesPerSecond =
                std::stoull(request.queryItem("rate").empty() ? "1048576" : request.queryItem("rate"));
        reply.stream = body;
        return reply;
    };
    server.route("GET", "/unpaced", [&](const fake::RecordedRequest &r) { return stream(r, false); });
    server.route("GET", "/paced", [&](const fake::RecordedRequest &r) { return stream(r, true); });
    server.route("GET", "/flv", [](const fake::RecordedRequest &request) {
        fake::Reply reply;
        reply.contentType = "video/x-flv";
        fake::StreamBody body;
        body.generator = syntheticFlv;
        body.length = std::stoull(request.queryItem("bytes").empty() ? "1048576" : request.queryItem("bytes"));
        body.framing = fake::StreamBody::Framing::Length;
        if (!request.queryItem("rate").empty())
            body.bytesPerSecond = std::stoull(request.queryItem("rate"));
        reply.stream = body;
        return reply;
    });
    server.route("GET", "/file", [](const fake::RecordedRequest &request) {
        fake::Reply reply;
        reply.contentType = "video/x-flv";
        fake::StreamBody body;
        body.file = request.queryItem("path");
        body.bytesPerSecond = std::stoull(request.queryItem("rate").empty() ? "1048576" : request.queryItem("rate"));
        reply.stream = body;
        return reply;
    });
    server.route("GET", "/room", fake::Reply::json(R"({"data": {"room": {"status": 4}}})"));
    std::printf("%d\n", server.plainPort());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
