#include <QtTest>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_server.h"
#include "net/http.h"
#include "test_wait.h"

using fake::FakeServer;
using fake::RecordedRequest;
using fake::Reply;

namespace {

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Sends `raw` as it stands to the plain port and returns what comes back until the server closes.
std::string exchange(int port, const std::string &raw)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return {};
    }
    ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, testwait::scaled(5000)) <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

} // namespace

class TestFakeServer : public QObject
{
    Q_OBJECT

private slots:
    void startAndStopAtOnce();
    void logKeepsTheRequestAsSent();
    void routeChoice_data();
    void routeChoice();
    void environmentForChildren();
};

void TestFakeServer::startAndStopAtOnce()
{
    for (int i = 0; i < 5; ++i) {
        FakeServer server;
        QVERIFY(server.tlsPort() > 0);
        QVERIFY(server.plainPort() > 0);
        QVERIFY(server.tlsPort() != server.plainPort());
    }
}

void TestFakeServer::logKeepsTheRequestAsSent()
{
    FakeServer server;
    server.route("POST", "/raw", Reply::text("fine"));
    // Two requests on one connection; names in no sorted order, odd spelling, a repeated name.
    const std::string first = "POST /raw?b=2&a=1+x&c=%E4%B8%AD HTTP/1.1\r\n"
                              "Host: Live.Douyin.com:443\r\n"
                              "zz-last-alphabetically: 1\r\n"
                              "Content-Length: 5\r\n"
                              "X-Dup: one\r\n"
                              "aaa-first: 2\r\n"
                              "X-Dup: two\r\n"
                              "\r\n"
                              "hello";
    const std::string second = "GET /raw HTTP/1.1\r\nHost: www.huya.com\r\nConnection: close\r\n\r\n";
    const std::string answer = exchange(server.plainPort(), first + second);
    QVERIFY2(answer.find("fine") != std::string::npos, answer.c_str());

    const auto log = server.requests();
    QCOMPARE(log.size(), std::size_t(2));
    const RecordedRequest &r = log[0];
    QCOMPARE(q(r.method), QStringLiteral("POST"));
    QCOMPARE(q(r.path), QStringLiteral("/raw"));
    QCOMPARE(q(r.query), QStringLiteral("b=2&a=1+x&c=%E4%B8%AD"));
    QCOMPARE(q(r.queryItem("a")), QStringLiteral("1 x"));
    QCOMPARE(q(r.queryItem("c")), QStringLiteral("中"));
    QCOMPARE(q(r.host), QStringLiteral("live.douyin.com"));
    QCOMPARE(q(r.body), QStringLiteral("hello"));
    const net::Fields expected{{"Host", "Live.Douyin.com:443"},
                               {"zz-last-alphabetically", "1"},
                               {"Content-Length", "5"},
                               {"X-Dup", "one"},
                               {"aaa-first", "2"},
                               {"X-Dup", "two"}};
    QCOMPARE(r.headers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(q(r.headers[i].first), q(expected[i].first));
        QCOMPARE(q(r.headers[i].second), q(expected[i].second));
    }
    QCOMPARE(q(log[1].method), QStringLiteral("GET"));
    QCOMPARE(q(log[1].host), QStringLiteral("www.huya.com"));
    QCOMPARE(log[1].connection, r.connection);
    QVERIFY(server.waitForConnectionEnd(r.connection));
}

void TestFakeServer::routeChoice_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("url");
    QTest::addColumn<long>("status");
    QTest::addColumn<QString>("body");
    QTest::newRow("host route beats any-host route")
        << QStringLiteral("GET") << QStringLiteral("https://www.huya.com/p") << 200L << QStringLiteral("huya");
    QTest::newRow("any-host route elsewhere")
        << QStringLiteral("GET") << QStringLiteral("https://v.huya.com/p") << 200L << QStringLiteral("any");
    QTest::newRow("exact path beats prefix")
        << QStringLiteral("GET") << QStringLiteral("https://v.huya.com/s/exact") << 200L << QStringLiteral("exact");
    QTest::newRow("prefix") << QStringLiteral("GET") << QStringLiteral("https://v.huya.com/s/other?x=1") << 200L
                            << QStringLiteral("prefix");
    QTest::newRow("method must match") << QStringLiteral("POST") << QStringLiteral("https://v.huya.com/p") << 404L
                                       << QStringLiteral("not found");
    QTest::newRow("any method") << QStringLiteral("DELETE") << QStringLiteral("https://v.huya.com/m") << 201L
                                << QStringLiteral("DELETE");
    QTest::newRow("unknown path") << QStringLiteral("GET") << QStringLiteral("https://v.huya.com/none") << 404L
                                  << QStringLiteral("not found");
}

void TestFakeServer::routeChoice()
{
    QFETCH(QString, method);
    QFETCH(QString, url);
    QFETCH(long, status);
    QFETCH(QString, body);
    FakeServer server;
    server.applyEnvironment();
    server.route("GET", "/p", Reply::text("any"));
    server.route("GET", "/p", Reply::text("huya"), "www.huya.com");
    server.route("GET", "/s/*", Reply::text("prefix"));
    server.route("GET", "/s/exact", Reply::text("exact"));
    server.route("*", "/m", fake::Handler([](const RecordedRequest &r) { return Reply::text(r.method, 201); }));
    net::Request r;
    r.method = method.toStdString();
    r.url = url.toStdString();
    const net::Response resp = net::fetch(r);
    FakeServer::clearEnvironment();
    QVERIFY2(resp.ok(), resp.error.c_str());
    QCOMPARE(resp.status, status);
    QCOMPARE(q(resp.body), body);
}

void TestFakeServer::environmentForChildren()
{
    FakeServer server;
    const std::string extra = server.plainEntry("127.0.0.1", 8111);
    QCOMPARE(q(extra), QStringLiteral("127.0.0.1:8111:127.0.0.1:%1").arg(server.plainPort()));
    const net::Fields env = server.environment({extra});
    QCOMPARE(env.size(), std::size_t(2));
    QCOMPARE(q(env[0].first), QStringLiteral("KORVANE_CONNECT_TO"));
    const QStringList entries = q(env[0].second).split(QLatin1Char(';'));
    // Both ports of every host, the closed stream host's two, the extra one.
    QCOMPARE(entries.size(), static_cast<int>(server.hosts().size() * 2 + 2 + 1));
    QVERIFY(entries.contains(QStringLiteral("%1:443:127.0.0.1:1").arg(QLatin1String(FakeServer::kClosedStreamHost))));
    QVERIFY(entries.contains(QStringLiteral("%1:80:127.0.0.1:1").arg(QLatin1String(FakeServer::kClosedStreamHost))));
    QVERIFY(entries.contains(QStringLiteral("live.douyin.com:443:127.0.0.1:%1").arg(server.tlsPort())));
    QVERIFY(entries.contains(QStringLiteral("live.douyin.com:80:127.0.0.1:%1").arg(server.plainPort())));
    QCOMPARE(entries.last(), q(extra));
    QCOMPARE(q(env[1].first), QStringLiteral("KORVANE_CA_BUNDLE"));
    QVERIFY(QFile::exists(q(env[1].second)));
    QCOMPARE(server.environment({}, false).size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestFakeServer)
#include "tst_fake_server.moc"
