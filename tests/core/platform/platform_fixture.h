#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <string>

#include "cookies/cookie_manager.h"
#include "cookies/service_settings.h"
#include "crypto/aes.h"
#include "crypto/codec.h"
#include "crypto/gzip.h"
#include "fake_server.h"

// The fake platforms plus the maker's service with a known cookie pool, for the adapter tests.
namespace platform_fixture {

inline const QByteArray kDouyinCookie = "ttwid=1%7Cdouyin-test; odin_tt=abc123";
inline const QByteArray kPool = R"([[{"id": 11, "cookie": "ttwid=1%7Cdouyin-test; odin_tt=abc123"}],
                                    [{"id": 12, "cookie": "kpf=PC_WEB; clientid=3"}],
                                    [{"id": 13, "cookie": "huya_ua=webh5"}]])";

inline QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(KORVANE_TEST_DATA_DIR "/douyin/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

inline std::string fixtureText(const char *name)
{
    return fixture(name).toStdString();
}

// Serves the pool as the maker's service does and points this process at the server.
inline void servePool(fake::FakeServer &server, const QByteArray &pool = kPool)
{
    const QByteArray iv = QByteArray::fromHex("0f0e0d0c0b0a09080706050403020100");
    const QByteArray cipher =
        crypto::aes256CbcEncrypt(crypto::gzipCompress(pool), service_settings::cookieAesKey(), iv);
    const std::string body = QStringLiteral(R"({"code": 200, "data": "%1", "key": "%2"})")
                                 .arg(QString::fromLatin1(crypto::base64Encode(cipher)), crypto::hexLower(iv))
                                 .toStdString();
    server.route("GET", "/api/recordapp/getCookies2", fake::Reply::json(body));
}

inline std::unique_ptr<fake::FakeServer> startWithPool(const std::vector<std::string> &extraHosts = {})
{
    fake::ServerOptions options;
    options.hosts = fake::FakeServer::defaultHosts();
    options.hosts.insert(options.hosts.end(), extraHosts.begin(), extraHosts.end());
    auto server = std::make_unique<fake::FakeServer>(options);
    server->applyEnvironment({server->plainEntry("127.0.0.1", service_settings::kServicePort)});
    servePool(*server);
    if (!cookieManager.downloadCookie())
        qFatal("the cookie pool could not be downloaded from the fake service");
    return server;
}

// "name: value" per header, in arrival order.
inline QStringList headerLines(const fake::RecordedRequest &request)
{
    QStringList lines;
    for (const auto &[name, value] : request.headers)
        lines << QString::fromStdString(name + ": " + value);
    return lines;
}

} // namespace platform_fixture
