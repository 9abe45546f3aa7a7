#include <QtTest>
#include <memory>
#include <string>

#include "platform/live_platform.h"
#include "platform/platform_type.h"
#include "platform_fixture.h"

Q_DECLARE_METATYPE(LookupFault)

// A pull address comes from a platform's page, and so do the CDN hops after it: each adapter's
// stream reaches any CDN host, over http or https, and never this machine or the local network.
class TestStreamGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void streamAddresses_data();
    void streamAddresses();

private:
    std::unique_ptr<fake::FakeServer> m_server;
};

void TestStreamGuard::initTestCase()
{
    m_server = platform_fixture::startWithPool();
}

void TestStreamGuard::init()
{
    m_server->clearLog();
}

void TestStreamGuard::cleanupTestCase()
{
    fake::FakeServer::clearEnvironment();
    m_server.reset();
}

void TestStreamGuard::streamAddresses_data()
{
    // PLAIN stands for the fake server's plain port, A for a stream host the seam maps to it.
    QTest::addColumn<int>("platform");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<int>("connections"); // the fake server accepted while the stream was asked for
    const struct
    {
        PlatformType type;
        const char *name;
    } platforms[] = {
        {PlatformType::DOUYIN, "douyin"}, {PlatformType::KUAISHOU, "kuaishou"}, {PlatformType::HUYA, "huya"}};
    const struct
    {
        const char *name, *url;
        bool opened;
        int connections;
    } rows[] = {
        {"plain http to a CDN host", "http://A/land.flv", true, 1},
        {"loopback", "http://127.0.0.1:PLAIN/land.flv", false, 0},
        {"loopback as one number", "http://2130706433:PLAIN/land.flv", false, 0},
        {"a name for loopback", "http://localhost:PLAIN/land.flv", false, 0},
        {"redirect to loopback", "https://A/to-loopback.flv", false, 1},
        {"redirect to the local network", "https://A/to-private.flv", false, 1},
        {"redirect to another CDN host over http", "https://A/to-other-cdn.flv", true, 2},
    };
    for (const auto &p : platforms) {
        for (const auto &r : rows) {
            QTest::addRow("%s: %s", p.name, r.name)
                << static_cast<int>(p.type) << QString::fromLatin1(r.url) << r.opened << r.connections;
        }
    }
}

void TestStreamGuard::streamAddresses()
{
    QFETCH(int, platform);
    QFETCH(QString, url);
    QFETCH(bool, opened);
    QFETCH(int, connections);
    const std::string plain = std::to_string(m_server->plainPort());
    m_server->clearRoutes();
    m_server->route("GET", "/to-loopback.flv", fake::Reply::redirect("http://127.0.0.1:" + plain + "/land.flv"));
    m_server->route("GET", "/to-private.flv", fake::Reply::redirect("http://10.1.2.3/land.flv"));
    m_server->route("GET", "/to-other-cdn.flv",
                    fake::Reply::redirect(std::string("http://") + fake::FakeServer::kStreamHostB + "/land.flv"));
    m_server->route("GET", "/land.flv", fake::Reply::text("FLV stream"));
    url.replace(QStringLiteral("PLAIN"), QString::fromStdString(plain));
    url.replace(QStringLiteral("//A/"), QStringLiteral("//%1/").arg(QLatin1String(fake::FakeServer::kStreamHostA)));

    const std::unique_ptr<LivePlatform> adapter = createPlatform(platform);
    const int before = m_server->connectionsAccepted();
    const std::unique_ptr<net::StreamResponse> stream = adapter->requestVideoStream(url);
    QCOMPARE(m_server->connectionsAccepted() - before, connections);
    if (opened) {
        QVERIFY(stream);
        QCOMPARE(stream->status(), 200L);
        QCOMPARE(m_server->requestsTo("/land.flv").size(), std::size_t(1));
        QCOMPARE(adapter->lastFault(), LookupFault::None);
        return;
    }
    // A refused stream is a failed stream request: no stream, nothing asked of the local address.
    QVERIFY(!stream);
    QVERIFY(m_server->requestsTo("/land.flv").empty());
    QCOMPARE(adapter->lastFault(), LookupFault::Network);
}

QTEST_GUILESS_MAIN(TestStreamGuard)
#include "tst_stream_guard.moc"
