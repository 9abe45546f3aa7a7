#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "base/share_data.h"
#include "cookies/cookie_manager.h"
#include "cookies/service_settings.h"
#include "crypto/aes.h"
#include "crypto/codec.h"
#include "crypto/gzip.h"
#include "fake_server.h"
#include "platform/user_info.h"
#include "pool_answer.h"

// The fake platforms plus the maker's service with a known cookie pool, and the page helpers the
// adapter tests share.
namespace platform_fixture {

inline const QByteArray kDouyinCookie = "ttwid=1%7Cdouyin-test; odin_tt=abc123";
inline const QByteArray kPool = R"([[{"id": 11, "cookie": "ttwid=1%7Cdouyin-test; odin_tt=abc123"}],
                                    [{"id": 12, "cookie": "kpf=PC_WEB; clientid=3"}],
                                    [{"id": 13, "cookie": "huya_ua=webh5"}]])";

// A saved page or answer of one platform: tests/data/<platform>/<name>.
inline QByteArray fixtureOf(const char *platform, const char *name)
{
    QFile file(QStringLiteral(KORVANE_TEST_DATA_DIR "/") + QLatin1String(platform) + QLatin1Char('/') +
               QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s/%s", platform, name);
    return file.readAll();
}

// The fixture with the first occurrence of `from` replaced by `to`; with `after`, the first one at
// or behind the first `after`. A fixture without them is a fault of the test.
inline QByteArray mutatedOf(const char *platform, const char *name, const QByteArray &from, const QByteArray &to,
                            const QByteArray &after = QByteArray())
{
    QByteArray page = fixtureOf(platform, name);
    const int start = after.isEmpty() ? 0 : page.indexOf(after);
    if (start < 0)
        qFatal("%s has no %s", name, after.constData());
    const int at = page.indexOf(from, start);
    if (at < 0)
        qFatal("%s has no %s", name, from.constData());
    return page.replace(at, from.size(), to);
}

inline QByteArray fixture(const char *name)
{
    return fixtureOf("douyin", name);
}

inline std::string fixtureText(const char *name)
{
    return fixture(name).toStdString();
}

// The same bytes for the same seed on every run.
inline QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = static_cast<char>(gen() & 0xff);
    return out;
}

inline std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The record's quality names, in the order of its map.
inline QStringList qualityNames(const UserInfo &info)
{
    QStringList names;
    if (info.flv_pull_url) {
        for (const auto &entry : *info.flv_pull_url)
            names << entry.first;
    }
    return names;
}

// Serves the pool as the maker's service does, on `host` or on any.
inline void servePool(fake::FakeServer &server, const QByteArray &pool = kPool, const std::string &host = {})
{
    server.route("GET", "/api/recordapp/getCookies2", fake::Reply::json(pool_answer::of(pool)), host);
}

// Points this process at `server`, with the maker's service on its plain port, and loads `pool`
// from there into the cookie manager. False when the pool could not be loaded.
inline bool usePool(fake::FakeServer &server, const QByteArray &pool)
{
    server.applyEnvironment({server.plainEntry("127.0.0.1", service_settings::kServicePort)});
    servePool(server, pool, "127.0.0.1");
    return cookieManager.downloadCookie();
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

// The headers as they arrived, without those the HTTP client adds on its own.
inline net::Fields ownHeaders(const fake::RecordedRequest &request)
{
    net::Fields out;
    for (const auto &h : request.headers) {
        const QByteArray name = QByteArray::fromStdString(h.first).toLower();
        if (name == "host" || name == "accept-encoding" || name == "connection" || name == "te")
            continue;
        out.push_back(h);
    }
    return out;
}

// One "name: value" line per field, for a readable comparison.
inline QString describe(const net::Fields &fields)
{
    QStringList lines;
    for (const auto &f : fields)
        lines << QString::fromStdString(f.first + ": " + f.second);
    return lines.join(QLatin1Char('\n'));
}

// What the log file gained since the watch began.
class LogWatch
{
public:
    LogWatch() : m_start(QFileInfo(path()).size()) {}
    QString added() const
    {
        QFile file(path());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        // A rotated file starts again from the beginning.
        if (file.size() >= m_start)
            file.seek(m_start);
        return QString::fromUtf8(file.readAll());
    }

private:
    static QString path() { return shareData.data_dir + QStringLiteral("/logs/korvane.log"); }
    qint64 m_start;
};

} // namespace platform_fixture
