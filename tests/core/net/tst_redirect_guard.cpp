#include <QtTest>
#include <memory>
#include <string>

#include <arpa/inet.h>

#include "fake_server.h"
#include "net/http.h"
#include "net/redirect_guard.h"

using fake::FakeServer;
using fake::Reply;
using fake::StreamBody;

namespace {

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

net::GuardRules everyHop()
{
    net::GuardRules rules;
    rules.everyHop = true;
    return rules;
}

} // namespace

// The guard every hop of a request passes: the special-purpose ranges, the first hop of a session
// whose addresses come from outside, redirects, and the address a name resolves to, judged before
// anything connects.
class TestRedirectGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void specialRanges_data();
    void specialRanges();
    void seamTargets_data();
    void seamTargets();
    void firstHopOfAGuardedSession_data();
    void firstHopOfAGuardedSession();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void downgradeJudgedFromTheHopLeft();
    void postNotResentToAnotherHost_data();
    void postNotResentToAnotherHost();
    void hostListOfASession_data();
    void hostListOfASession();
    void guardedStream_data();
    void guardedStream();
    void liveStreamHops_data();
    void liveStreamHops();
    void lowSpeedRuleOnEveryHop();
    void hostOnlyCookieStaysOnItsHost_data();
    void hostOnlyCookieStaysOnItsHost();

private:
    std::unique_ptr<FakeServer> m_server;
};

void TestRedirectGuard::initTestCase()
{
    fake::ServerOptions options;
    options.hosts = FakeServer::defaultHosts();
    options.hosts.push_back("sub.live.kuaishou.com");
    m_server = std::make_unique<FakeServer>(options);
    m_server->applyEnvironment();
}

void TestRedirectGuard::init()
{
    m_server->clearLog();
    m_server->clearRoutes();
}

void TestRedirectGuard::cleanupTestCase()
{
    FakeServer::clearEnvironment();
    m_server.reset();
}

void TestRedirectGuard::specialRanges_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("special");
    // One row for each range of the table: its first and last address, and a public neighbour.
    const struct
    {
        const char *range, *first, *last, *outside;
    } ranges[] = {
        {"0.0.0.0/8", "0.0.0.0", "0.255.255.255", "1.0.0.0"},
        {"10.0.0.0/8", "10.0.0.0", "10.255.255.255", "11.0.0.0"},
        {"100.64.0.0/10", "100.64.0.0", "100.127.255.255", "100.128.0.0"},
        {"127.0.0.0/8", "127.0.0.0", "127.255.255.255", "128.0.0.0"},
        {"169.254.0.0/16", "169.254.0.0", "169.254.255.255", "169.255.0.0"},
        {"172.16.0.0/12", "172.16.0.0", "172.31.255.255", "172.32.0.0"},
        {"192.0.0.0/24", "192.0.0.0", "192.0.0.255", "192.0.1.0"},
        {"192.0.2.0/24", "192.0.2.0", "192.0.2.255", "192.0.3.0"},
        {"192.88.99.0/24", "192.88.99.0", "192.88.99.255", "192.88.100.0"},
        {"192.168.0.0/16", "192.168.0.0", "192.168.255.255", "192.169.0.0"},
        {"198.18.0.0/15", "198.18.0.0", "198.19.255.255", "198.20.0.0"},
        {"198.51.100.0/24", "198.51.100.0", "198.51.100.255", "198.51.101.0"},
        {"203.0.113.0/24", "203.0.113.0", "203.0.113.255", "203.0.114.0"},
        {"224.0.0.0/4", "224.0.0.0", "239.255.255.255", "223.255.255.255"},
        {"240.0.0.0/4", "240.0.0.0", "255.255.255.255", "223.255.255.254"},
        {"::/96", "::", "::255.255.255.255", "::1:0:0"},
        {"::ffff:0:0/96 (judged by its IPv4 address)", "::ffff:127.0.0.1", "::ffff:10.0.0.1", "::ffff:8.8.8.8"},
        {"::ffff:0:0:0/96 (judged by its IPv4 address)", "::ffff:0:127.0.0.1", "::ffff:0:192.168.1.1",
         "::ffff:0:8.8.8.8"},
        {"64:ff9b::/96 (judged by its IPv4 address)", "64:ff9b::7f00:1", "64:ff9b::a9fe:a9fe", "64:ff9b::808:808"},
        {"64:ff9b:1::/48", "64:ff9b:1::", "64:ff9b:1:ffff:ffff:ffff:ffff:ffff", "64:ff9b:2::"},
        {"100::/64", "100::", "100::ffff:ffff:ffff:ffff", "100:0:0:1::"},
        {"2001::/23", "2001::", "2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", "2001:200::"},
        {"2001:db8::/32", "2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db9::"},
        {"2002::/16 (judged by its IPv4 address)", "2002:7f00:1::", "2002:c0a8:101::", "2002:808:808::"},
        {"fc00::/7", "fc00::", "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fbff::"},
        {"fe80::/10", "fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fe7f::"},
        {"fec0::/10", "fec0::", "feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "fe00::"},
        {"ff00::/8", "ff00::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "2606:4700::1"},
    };
    for (const auto &r : ranges) {
        QTest::addRow("%s first", r.range) << QString::fromLatin1(r.first) << true;
        QTest::addRow("%s last", r.range) << QString::fromLatin1(r.last) << true;
        QTest::addRow("%s outside", r.range) << QString::fromLatin1(r.outside) << false;
    }
    // The forms a resolver reads as an IPv4 address, and literals as a URL writes them.
    QTest::newRow("loopback as one number") << QStringLiteral("2130706433") << true;
    QTest::newRow("loopback in hex") << QStringLiteral("0x7f000001") << true;
    QTest::newRow("loopback in octal") << QStringLiteral("017700000001") << true;
    QTest::newRow("loopback shortened") << QStringLiteral("127.1") << true;
    QTest::newRow("public as one number") << QStringLiteral("134744072") << false;
    QTest::newRow("bracketed") << QStringLiteral("[::1]") << true;
    QTest::newRow("with a zone") << QStringLiteral("fe80::1%eth0") << true;
    QTest::newRow("a host name") << QStringLiteral("localhost") << false;
    QTest::newRow("public IPv6") << QStringLiteral("2400:cb00::1") << false;
    QTest::newRow("public IPv4") << QStringLiteral("8.8.8.8") << false;
}

void TestRedirectGuard::specialRanges()
{
    QFETCH(QString, address);
    QFETCH(bool, special);
    QCOMPARE(net::isLocalAddress(address.toStdString()), special);
}

void TestRedirectGuard::seamTargets_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("allowed"); // "ADDRESS PORT", or "" for none
    QTest::newRow("name to loopback") << QStringLiteral("live.douyin.com:443:127.0.0.1:4433")
                                      << QStringLiteral("live.douyin.com") << QStringLiteral("443")
                                      << QStringLiteral("127.0.0.1 4433");
    QTest::newRow("another port of the name") << QStringLiteral("live.douyin.com:443:127.0.0.1:4433")
                                              << QStringLiteral("live.douyin.com") << QStringLiteral("80") << QString();
    QTest::newRow("another name") << QStringLiteral("live.douyin.com:443:127.0.0.1:4433")
                                  << QStringLiteral("www.douyin.com") << QStringLiteral("443") << QString();
    QTest::newRow("IPv6 target") << QStringLiteral("v.douyin.com:443:[::1]:4433") << QStringLiteral("v.douyin.com")
                                 << QStringLiteral("443") << QStringLiteral("::1 4433");
    QTest::newRow("target port left out")
        << QStringLiteral("v.douyin.com:443:127.0.0.2:") << QStringLiteral("v.douyin.com") << QStringLiteral("443")
        << QStringLiteral("127.0.0.2 443");
    QTest::newRow("target a name") << QStringLiteral("v.douyin.com:443:localhost:4433")
                                   << QStringLiteral("v.douyin.com") << QStringLiteral("443") << QString();
    QTest::newRow("cut after a bracket") << QStringLiteral("[::1]:443:[::1]") << QStringLiteral("[::1]")
                                         << QStringLiteral("443") << QString();
    QTest::newRow("too few parts") << QStringLiteral("v.douyin.com:443") << QStringLiteral("v.douyin.com")
                                   << QStringLiteral("443") << QString();
}

void TestRedirectGuard::seamTargets()
{
    QFETCH(QString, entry);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, allowed);
    net::curlx::Seam seam;
    seam.connectTo = {entry.toStdString()};
    const auto targets = net::seamTargets(seam, host.toStdString(), port.toStdString());
    if (allowed.isEmpty()) {
        QVERIFY(targets.empty());
        return;
    }
    QCOMPARE(targets.size(), std::size_t(1));
    char text[64] = {};
    inet_ntop(targets[0].family, targets[0].bytes, text, sizeof text);
    QCOMPARE(QStringLiteral("%1 %2").arg(QLatin1String(text)).arg(targets[0].port), allowed);
}

void TestRedirectGuard::firstHopOfAGuardedSession_data()
{
    QTest::addColumn<QString>("url"); // PLAIN and TLS stand for the fake server's ports
    QTest::addColumn<QString>("error");
    QTest::newRow("plain http of a platform host") << QStringLiteral("http://live.douyin.com/x")
                                                   << QStringLiteral("Request to http refused: only https is allowed");
    QTest::newRow("loopback over http") << QStringLiteral("http://127.0.0.1:PLAIN/x")
                                        << QStringLiteral("Request to http refused: only https is allowed");
    QTest::newRow("loopback over https") << QStringLiteral("https://127.0.0.1:TLS/x")
                                         << QStringLiteral("Request to a local address refused: 127.0.0.1");
    QTest::newRow("loopback as one number") << QStringLiteral("https://2130706433:TLS/x")
                                            << QStringLiteral("Request to a local address refused: 127.0.0.1");
    QTest::newRow("IPv4 in IPv6") << QStringLiteral("https://[::127.0.0.1]:TLS/x")
                                  << QStringLiteral("Request to a local address refused: [::127.0.0.1]");
    QTest::newRow("0.0.0.0") << QStringLiteral("https://0.0.0.0:TLS/x")
                             << QStringLiteral("Request to a local address refused: 0.0.0.0");
    QTest::newRow("a name for loopback") << QStringLiteral("https://localhost:TLS/x") << QStringLiteral("resolved");
    QTest::newRow("a platform host through the seam") << QStringLiteral("https://live.douyin.com/x") << QString();
}

void TestRedirectGuard::firstHopOfAGuardedSession()
{
    QFETCH(QString, url);
    QFETCH(QString, error);
    url.replace(QStringLiteral("PLAIN"), QString::number(m_server->plainPort()));
    url.replace(QStringLiteral("TLS"), QString::number(m_server->tlsPort()));
    m_server->route("GET", "/x", Reply::text("reached"));
    const int before = m_server->connectionsAccepted();
    net::Session session;
    session.setGuard(everyHop());
    net::Request r;
    r.url = url.toStdString();
    const net::Response resp = session.send(r);
    if (error.isEmpty()) {
        QVERIFY2(resp.ok(), resp.error.c_str());
        QCOMPARE(q(resp.body), QStringLiteral("reached"));
        return;
    }
    QVERIFY(!resp.ok());
    QVERIFY(resp.refused);
    if (error == QLatin1String("resolved"))
        QVERIFY2(resp.error == "Request to a local address refused: 127.0.0.1" ||
                     resp.error == "Request to a local address refused: ::1",
                 resp.error.c_str());
    else
        QCOMPARE(q(resp.error), error);
    // Nothing reached the server, not even a connection.
    QCOMPARE(m_server->connectionsAccepted(), before);
    QCOMPARE(m_server->requestCount(), std::size_t(0));
    // Without the session's rules the same address is requested (the guard, not the address,
    // made the difference).
    if (url.startsWith(QLatin1String("http://127.0.0.1"))) {
        const net::Response plain = net::fetch(r);
        QVERIFY2(plain.ok(), plain.error.c_str());
    }
}

void TestRedirectGuard::refusedBeforeConnecting_data()
{
    QTest::addColumn<bool>("guardedSession");
    QTest::newRow("redirect rules alone") << false;
    QTest::newRow("session guarding every hop") << true;
}

void TestRedirectGuard::refusedBeforeConnecting()
{
    QFETCH(bool, guardedSession);
    // A page's redirect to a local port by a name: refused once the name is resolved, before a
    // connection (or a handshake) could tell the page whether the port is open.
    m_server->route("GET", "/probe",
                    Reply::redirect("https://localhost:" + std::to_string(m_server->tlsPort()) + "/land"),
                    "live.douyin.com");
    m_server->route("GET", "/land", Reply::text("landed"));
    const int before = m_server->connectionsAccepted();
    net::Session session;
    if (guardedSession)
        session.setGuard(everyHop());
    net::Request r;
    r.url = "https://live.douyin.com/probe";
    const net::Response resp = session.send(r);
    QVERIFY(!resp.ok());
    QVERIFY(resp.refused);
    QVERIFY2(resp.error == "Redirect to a local address refused: 127.0.0.1" ||
                 resp.error == "Redirect to a local address refused: ::1",
             resp.error.c_str());
    // One connection: the page's. The landing host's never came.
    QCOMPARE(m_server->connectionsAccepted(), before + 1);
    QVERIFY(m_server->requestsTo("/land").empty());
}

void TestRedirectGuard::downgradeJudgedFromTheHopLeft()
{
    // Plain http first, then https, then back down to http: the step down is judged from the hop
    // it leaves (https), not from the address the request started with (http).
    m_server->route("GET", "/one", Reply::redirect("https://www.douyin.com/two"), "live.douyin.com");
    m_server->route("GET", "/two", Reply::redirect("http://www.douyin.com/three"), "www.douyin.com");
    m_server->route("GET", "/three", Reply::text("downgraded"), "www.douyin.com");
    net::Request r;
    r.url = "http://live.douyin.com/one";
    const net::Response resp = net::fetch(r);
    QVERIFY(!resp.ok());
    QVERIFY(resp.refused);
    QCOMPARE(q(resp.error), QStringLiteral("Redirect from https to http refused"));
    QCOMPARE(m_server->requestsTo("/two").size(), std::size_t(1));
    QVERIFY(m_server->requestsTo("/three").empty());
    // http to http stays allowed for a request that asks for no more than the redirect rules.
    m_server->route("GET", "/four", Reply::redirect("http://www.douyin.com/three"), "live.douyin.com");
    r.url = "http://live.douyin.com/four";
    const net::Response plain = net::fetch(r);
    QVERIFY2(plain.ok(), plain.error.c_str());
    QCOMPARE(q(plain.body), QStringLiteral("downgraded"));
}

void TestRedirectGuard::postNotResentToAnotherHost_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("followed");
    QTest::newRow("307 POST to another host")
        << 307 << QStringLiteral("POST") << QStringLiteral("https://www.douyin.com/land") << false;
    QTest::newRow("308 POST to another host")
        << 308 << QStringLiteral("POST") << QStringLiteral("https://www.douyin.com/land") << false;
    QTest::newRow("307 PUT to another host")
        << 307 << QStringLiteral("PUT") << QStringLiteral("https://www.douyin.com/land") << false;
    QTest::newRow("307 POST to its own host")
        << 307 << QStringLiteral("POST") << QStringLiteral("https://v.douyin.com/land") << true;
    QTest::newRow("307 GET to another host")
        << 307 << QStringLiteral("GET") << QStringLiteral("https://www.douyin.com/land") << true;
    // 302 turns the POST into a GET without its body: nothing of the form goes along.
    QTest::newRow("302 POST to another host")
        << 302 << QStringLiteral("POST") << QStringLiteral("https://www.douyin.com/land") << true;
}

void TestRedirectGuard::postNotResentToAnotherHost()
{
    QFETCH(int, code);
    QFETCH(QString, method);
    QFETCH(QString, to);
    QFETCH(bool, followed);
    m_server->route("*", "/form", Reply::redirect(to.toStdString(), code), "v.douyin.com");
    m_server->route("*", "/land", Reply::text("landed"));
    net::Request r;
    r.method = method.toStdString();
    r.url = "https://v.douyin.com/form";
    if (method != QLatin1String("GET"))
        r.body = "sign=abc&websignkey=k";
    const net::Response resp = net::fetch(r);
    const auto land = m_server->requestsTo("/land");
    if (followed) {
        QVERIFY2(resp.ok(), resp.error.c_str());
        QCOMPARE(land.size(), std::size_t(1));
        if (land.front().host != "v.douyin.com")
            QCOMPARE(land.front().body, std::string());
        return;
    }
    QVERIFY(!resp.ok());
    QVERIFY(resp.refused);
    QCOMPARE(q(resp.error), QStringLiteral("Redirect of a %1 to another host refused: www.douyin.com").arg(method));
    QVERIFY(land.empty());
}

void TestRedirectGuard::hostListOfASession_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("a listed host") << QStringLiteral("https://live.douyin.com/x") << true;
    QTest::newRow("a name under a listed host") << QStringLiteral("https://sub.live.kuaishou.com/x") << true;
    QTest::newRow("a host not listed") << QStringLiteral("https://www.douyin.com/x") << false;
    QTest::newRow("a listed name inside a longer one") << QStringLiteral("https://v.huya.com/x") << false;
}

void TestRedirectGuard::hostListOfASession()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    m_server->route("GET", "/x", Reply::text("reached"));
    m_server->route("GET", "/hop", Reply::redirect(url.toStdString()), "live.douyin.com");
    net::GuardRules rules = everyHop();
    rules.hosts = {"live.douyin.com", "live.kuaishou.com", "huya.co"};
    net::Session session;
    session.setGuard(rules);
    for (const std::string &address : {url.toStdString(), std::string("https://live.douyin.com/hop")}) {
        m_server->clearLog();
        net::Request r;
        r.url = address;
        const net::Response resp = session.send(r);
        QCOMPARE(resp.ok(), allowed);
        QCOMPARE(m_server->requestsTo("/x").size(), std::size_t(allowed ? 1 : 0));
        if (!allowed)
            QVERIFY2(resp.error.find("not allowed") != std::string::npos, resp.error.c_str());
    }
}

void TestRedirectGuard::guardedStream_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("error");
    QTest::newRow("redirect down to http")
        << QStringLiteral("https://live.douyin.com/s-down") << QStringLiteral("Redirect from https to http refused");
    QTest::newRow("redirect to loopback") << QStringLiteral("https://live.douyin.com/s-local")
                                          << QStringLiteral("Redirect to a local address refused: 127.0.0.1");
    QTest::newRow("plain http first") << QStringLiteral("http://live.douyin.com/file")
                                      << QStringLiteral("Request to http refused: only https is allowed");
    QTest::newRow("within https") << QStringLiteral("https://live.douyin.com/s-ok") << QString();
}

void TestRedirectGuard::guardedStream()
{
    QFETCH(QString, first);
    QFETCH(QString, error);
    m_server->route("GET", "/s-down", Reply::redirect("http://www.douyin.com/file"), "live.douyin.com");
    m_server->route("GET", "/s-local",
                    Reply::redirect("https://127.0.0.1:" + std::to_string(m_server->tlsPort()) + "/file"),
                    "live.douyin.com");
    m_server->route("GET", "/s-ok", Reply::redirect("https://www.douyin.com/file"), "live.douyin.com");
    m_server->route("GET", "/file", Reply::text("the file"));
    net::Session session;
    session.setGuard(everyHop());
    net::Request r;
    r.url = first.toStdString();
    const auto stream = session.openStream(r);
    if (error.isEmpty()) {
        QCOMPARE(stream->status(), 200L);
        return;
    }
    QCOMPARE(stream->status(), 0L);
    QCOMPARE(q(stream->error()), error);
    QVERIFY(m_server->requestsTo("/file").empty());
}

void TestRedirectGuard::liveStreamHops_data()
{
    // PLAIN stands for the fake server's plain port, A, B and C for the stream hosts the seam maps
    // to it. The routes: /file answers, /to-X redirects (302) to the address X of `hops` below.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("refusal"); // how the error begins; "" when the stream opens
    QTest::addColumn<int>("connections"); // made before the refusal (the hops that answered)
    QTest::addColumn<bool>("reachable");  // the refused address leads to the fake server
    const QString request = QStringLiteral("Request to a local address refused: ");
    const QString redirect = QStringLiteral("Redirect to a local address refused: ");
    QTest::newRow("plain http to a CDN host") << QStringLiteral("http://A/file") << QString() << 1 << false;
    QTest::newRow("https to a CDN host") << QStringLiteral("https://A/file") << QString() << 1 << false;
    QTest::newRow("another scheme") << QStringLiteral("ftp://A/file")
                                    << QStringLiteral("Request to ftp refused: only http and https are allowed") << 0
                                    << false;
    QTest::newRow("loopback") << QStringLiteral("http://127.0.0.1:PLAIN/file") << request + QStringLiteral("127.0.0.1")
                              << 0 << true;
    QTest::newRow("loopback as one number")
        << QStringLiteral("http://2130706433:PLAIN/file") << request + QStringLiteral("127.0.0.1") << 0 << true;
    QTest::newRow("loopback in hex") << QStringLiteral("http://0x7f000001:PLAIN/file")
                                     << request + QStringLiteral("127.0.0.1") << 0 << true;
    QTest::newRow("loopback shortened") << QStringLiteral("http://127.1:PLAIN/file")
                                        << request + QStringLiteral("127.0.0.1") << 0 << true;
    QTest::newRow("another loopback address") << QStringLiteral("http://127.9.9.9:PLAIN/file") << request << 0 << false;
    QTest::newRow("IPv4 in IPv6") << QStringLiteral("http://[::ffff:127.0.0.1]:PLAIN/file") << request << 0 << false;
    QTest::newRow("IPv6 loopback") << QStringLiteral("http://[::1]:PLAIN/file") << request << 0 << false;
    QTest::newRow("0.0.0.0") << QStringLiteral("http://0.0.0.0:PLAIN/file") << request << 0 << false;
    QTest::newRow("private network") << QStringLiteral("http://10.0.0.1/file") << request + QStringLiteral("10.0.0.1")
                                     << 0 << false;
    QTest::newRow("link-local") << QStringLiteral("http://169.254.169.254/file")
                                << request + QStringLiteral("169.254.169.254") << 0 << false;
    QTest::newRow("a name for loopback") << QStringLiteral("http://localhost:PLAIN/file") << request << 0 << false;
    QTest::newRow("redirect to loopback")
        << QStringLiteral("https://A/to-loopback") << redirect + QStringLiteral("127.0.0.1") << 1 << true;
    QTest::newRow("redirect to loopback as one number")
        << QStringLiteral("http://A/to-number") << redirect + QStringLiteral("127.0.0.1") << 1 << true;
    QTest::newRow("redirect to a name for loopback")
        << QStringLiteral("http://A/to-localhost") << redirect << 1 << false;
    QTest::newRow("redirect to the local network")
        << QStringLiteral("https://A/to-private") << redirect + QStringLiteral("192.168.1.1") << 1 << false;
    QTest::newRow("redirect to another CDN host over http")
        << QStringLiteral("https://A/to-other-cdn") << QString() << 2 << false;
    QTest::newRow("redirect to another CDN host over https")
        << QStringLiteral("http://A/to-other-cdn-tls") << QString() << 2 << false;
    QTest::newRow("another CDN host, then loopback")
        << QStringLiteral("https://A/to-cdn-then-loopback") << redirect + QStringLiteral("127.0.0.1") << 2 << true;
}

void TestRedirectGuard::liveStreamHops()
{
    QFETCH(QString, url);
    QFETCH(QString, refusal);
    QFETCH(int, connections);
    QFETCH(bool, reachable);
    const std::string plain = std::to_string(m_server->plainPort());
    const std::string a = FakeServer::kStreamHostA;
    const std::string b = FakeServer::kStreamHostB;
    const std::string c = FakeServer::kStreamHostC;
    const std::pair<const char *, std::string> hops[] = {
        {"/to-loopback", "http://127.0.0.1:" + plain + "/file"},
        {"/to-number", "http://2130706433:" + plain + "/file"},
        {"/to-localhost", "http://localhost:" + plain + "/file"},
        {"/to-private", "http://192.168.1.1/file"},
        {"/to-other-cdn", "http://" + b + "/file"},
        {"/to-other-cdn-tls", "https://" + c + "/file"},
        {"/to-cdn-then-loopback", "http://" + b + "/to-loopback"},
    };
    for (const auto &[path, to] : hops)
        m_server->route("GET", path, Reply::redirect(to));
    m_server->route("GET", "/file", Reply::text("the file"));
    url.replace(QStringLiteral("PLAIN"), q(plain));
    url.replace(QLatin1String("//A/"), q("//" + a + "/"));
    const int before = m_server->connectionsAccepted();
    net::Session session;
    session.setGuard(net::streamGuard());
    net::Request r;
    r.url = url.toStdString();
    const auto stream = session.openStream(r);
    const int made = m_server->connectionsAccepted() - before;
    if (refusal.isEmpty()) {
        QVERIFY2(stream->status() == 200, stream->error().c_str());
        char buffer[64];
        const auto read = stream->read(buffer, sizeof buffer);
        QCOMPARE(read.status, net::StreamResponse::ReadStatus::Data);
        QCOMPARE(QByteArray(buffer, static_cast<int>(read.size)), QByteArray("the file"));
        QCOMPARE(m_server->requestsTo("/file").size(), std::size_t(1));
        QCOMPARE(made, connections);
        return;
    }
    QCOMPARE(stream->status(), 0L);
    QVERIFY2(q(stream->error()).startsWith(refusal), stream->error().c_str());
    QCOMPARE(session.lastStatus(), 0L);
    // Refused before connecting: only the hops before the refused one had a connection, and
    // nothing asked for the file.
    QCOMPARE(made, connections);
    QVERIFY(m_server->requestsTo("/file").empty());
    // Without the stream's rules the same address leads to the server (the rules made the
    // difference, not an address that could not be reached).
    if (reachable) {
        net::Session open;
        const auto unguarded = open.openStream(r);
        QVERIFY2(unguarded->status() == 200, unguarded->error().c_str());
        QCOMPARE(m_server->requestsTo("/file").size(), std::size_t(1));
    }
}

void TestRedirectGuard::lowSpeedRuleOnEveryHop()
{
    // The trickle comes after a redirect: the low-speed rule must hold on that hop too, or only
    // the whole-request limit would end it.
    Reply trickle;
    trickle.contentType = "text/html";
    StreamBody body;
    body.generator = StreamBody::pattern();
    body.length = 1000;
    body.framing = StreamBody::Framing::Length;
    body.byteInterval = std::chrono::milliseconds(200);
    trickle.stream = body;
    m_server->route("GET", "/slow", trickle, "www.douyin.com");
    m_server->route("GET", "/before", Reply::redirect("https://www.douyin.com/slow"), "live.douyin.com");
    net::Request r;
    r.url = "https://live.douyin.com/before";
    r.lowSpeedLimit = 100;
    r.lowSpeedTime = std::chrono::seconds(1);
    r.deadline = std::chrono::seconds(8);
    const net::Response resp = net::fetch(r);
    QVERIFY(!resp.ok());
    QVERIFY2(resp.error.find("too slow") != std::string::npos, resp.error.c_str());
    QCOMPARE(m_server->requestsTo("/slow").size(), std::size_t(1));
}

void TestRedirectGuard::hostOnlyCookieStaysOnItsHost_data()
{
    QTest::addColumn<bool>("cookieHeaderLast"); // the Cookie header written by us, not by libcurl
    QTest::addColumn<QString>("setCookie");
    QTest::addColumn<bool>("toSubdomain");
    QTest::newRow("host-only") << false << QStringLiteral("h=1; Path=/") << false;
    QTest::newRow("host-only, header written last") << true << QStringLiteral("h=1; Path=/") << false;
    QTest::newRow("with Domain") << false << QStringLiteral("h=1; Domain=live.kuaishou.com; Path=/") << true;
    QTest::newRow("with Domain, header written last")
        << true << QStringLiteral("h=1; Domain=live.kuaishou.com; Path=/") << true;
}

void TestRedirectGuard::hostOnlyCookieStaysOnItsHost()
{
    QFETCH(bool, cookieHeaderLast);
    QFETCH(QString, setCookie);
    QFETCH(bool, toSubdomain);
    m_server->route("GET", "/set", Reply::text("set").setCookie(setCookie.toStdString()), "live.kuaishou.com");
    m_server->route("GET", "/see", Reply::text("seen"));
    net::Session session;
    session.setGuard(everyHop());
    net::Request set;
    set.url = "https://live.kuaishou.com/set";
    QVERIFY(session.send(set).ok());
    for (const char *host : {"live.kuaishou.com", "sub.live.kuaishou.com"}) {
        net::Request see;
        see.url = std::string("https://") + host + "/see";
        see.cookieHeaderLast = cookieHeaderLast;
        QVERIFY(session.send(see).ok());
    }
    const auto seen = m_server->requestsTo("/see");
    QCOMPARE(seen.size(), std::size_t(2));
    QCOMPARE(q(seen[0].header("Cookie")), QStringLiteral("h=1"));
    QCOMPARE(q(seen[1].header("Cookie")), toSubdomain ? QStringLiteral("h=1") : QString());
}

QTEST_GUILESS_MAIN(TestRedirectGuard)
#include "tst_redirect_guard.moc"
