// The fake platforms for looking at the real program by hand (Xvfb, screenshots): a Douyin live
// room whose stream is a file sent at a steady rate, and the avatars of the adapter tests' pages.
//   korvane-bench-platforms FLV_FILE [BYTES_PER_SECOND]
// Prints KORVANE_CONNECT_TO=... and KORVANE_CA_BUNDLE=... (to be joined with the service's entry)
// and serves until standard input closes.
#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "../../tests/core/platform/platform_fixture.h"
#include "platform/endpoints.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FLV_FILE [BYTES_PER_SECOND]\n", argv[0]);
        return 2;
    }
    fake::ServerOptions options;
    options.hosts = fake::FakeServer::defaultHosts();
    options.hosts.push_back("p11.douyinpic.com");
    fake::FakeServer server(options);
    std::string page = platform_fixture::fixtureText("live_room.html");
    for (std::size_t at; (at = page.find("pull-flv-l11.douyincdn.com")) != std::string::npos;)
        page.replace(at, std::strlen("pull-flv-l11.douyincdn.com"), fake::FakeServer::kStreamHostA);
    server.route("GET", "/614958372210", fake::Reply::html(page), endpoints::DOUYIN_LIVE_HOST);
    server.route("GET", "/*", fake::Reply::html(platform_fixture::fixtureText("live_room_offline.html")),
                 endpoints::DOUYIN_LIVE_HOST);
    fake::Reply stream;
    stream.contentType = "video/x-flv";
    fake::StreamBody body;
    body.file = argv[1];
    body.bytesPerSecond = argc > 2 ? std::stoull(argv[2]) : 262144;
    stream.stream = body;
    server.route("GET", "/stage/*", stream, fake::FakeServer::kStreamHostA);
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(QColor(255, 120, 80));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    fake::Reply avatar = fake::Reply::text(png.toStdString());
    avatar.contentType = "image/png";
    server.route("GET", "/*", avatar, "p11.douyinpic.com");
    for (const auto &[name, value] : server.environment())
        std::printf("%s=%s\n", name.c_str(), value.c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
