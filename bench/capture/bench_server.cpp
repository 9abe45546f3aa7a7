// The fake platform server for the capture benchmark, on loopback. Prints its plain HTTP port and
// serves until its standard input closes:
//   /unpaced?bytes=N   N pattern bytes as fast as the client takes them (Content-Length framing)
//   /paced?bytes=N&rate=R   N bytes at R bytes per second
//   /room              a small not-live answer, for monitoring

#include <cstdio>
#include <iostream>
#include <string>

#include "fake_server.h"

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
    server.route("GET", "/room", fake::Reply::json(R"({"data": {"room": {"status": 4}}})"));
    std::printf("%d\n", server.plainPort());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
