#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fake_server.h"
#include "net/http.h"
#include "silent_listener.h"
#include "test_wait.h"

using fake::FakeServer;
using fake::RecordedRequest;
using fake::Reply;
using fake::StreamBody;

Q_DECLARE_METATYPE(net::Fields)

namespace {

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Names of `headers` in their order, and whether `expected` appears among them in its order,
// each exactly once.
bool inOrderOnce(const net::Fields &seen, const net::Fields &expected, QString *why)
{
    int last = -1;
    for (const auto &e : expected) {
        int found = -1;
        for (int i = 0; i < static_cast<int>(seen.size()); ++i) {
            if (seen[i].first == e.first) {
                if (found >= 0) {
                    *why = QStringLiteral("header %1 sent twice").arg(q(e.first));
                    return false;
                }
                found = i;
            }
        }
        if (found < 0) {
            *why = QStringLiteral("header %1 missing (or respelled)").arg(q(e.first));
            return false;
        }
        if (seen[found].second != e.second) {
            *why = QStringLiteral("header %1 has value '%2'").arg(q(e.first), q(seen[found].second));
            return false;
        }
        if (found < last) {
            *why = QStringLiteral("header %1 out of order").arg(q(e.first));
            return false;
        }
        last = found;
    }
    return true;
}

long peakRssKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// A port on 127.0.0.1 nobody listens on.
int deadPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

std::string readAll(net::StreamResponse &s, std::size_t chunk, net::StreamResponse::ReadStatus *last)
{
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        const auto r = s.read(buf.data(), buf.size());
        if (r.status != net::StreamResponse::ReadStatus::Data) {
            *last = r.status;
            return out;
        }
        if (r.size > chunk)
            return "read returned more than asked";
        out.append(buf.data(), r.size);
    }
}

} // namespace

class TestHttp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void formEncoding_data();
    void formEncoding();
    void headerOrderOnTheWire_data();
    void headerOrderOnTheWire();
    void queryOrderAndEncoding_data();
    void queryOrderAndEncoding();
    void redirects_data();
    void redirects();
    void redirectLimit();
    void redirectGuard_data();
    void redirectGuard();
    void streamRedirectToAnotherCdn();
    void cookieHeaderLastKeepsToItsDomain();
    void jarCookiesSentAgain();
    void requestCookieReplacesJarCookieOfItsName();
    void jarCookiesAlongRedirects();
    void ownCookieHeaderIsTheOnlyOne();
    void ownCookieRequestStillFillsJar();
    void ownCookieHeaderStaysOnItsSite();
    void ownHostHeaderStaysOnItsSite();
    void cookiesFollowTheirOwnHostAfterANamedHost();
    void requestCookiesStayOnTheFirstSite_data();
    void requestCookiesStayOnTheFirstSite();
    void cookieHeaderLast();
    void bodyCapped_data();
    void bodyCapped();
    void deadlineEndsATrickle();
    void streamHasNoDeadline();
    void trickleEndsByItsSlowness();
    void slowSteadyPagePasses();
    void wholeLimitCoversAllHops();
    void writtenDefaults();
    void sessionCookieApi();
    void connectionReused();
    void compressedAnswerDecoded();
    void idleLimitEndsStalledBody_data();
    void idleLimitEndsStalledBody();
    void idleLimitIsNotATransferLimit();
    void unansweredRequestFails();
    void connectLimitCoversTheHandshake();
    void proxyEnvironmentIgnored();
    void untrustedTlsFails();
    void streamReadsInBoundedChunks();
    void streamOutlivesItsSession();
    void streamCutOffIsAnError();
    void streamRedirectFollowed();
    void streamCloseEndsServerConnection();
    void streamOfOneGigabyteInBoundedMemory();

private:
    std::unique_ptr<FakeServer> m_server;
};

void TestHttp::initTestCase()
{
    m_server = std::make_unique<FakeServer>();
    m_server->applyEnvironment();
}

void TestHttp::init()
{
    m_server->clearLog();
}

void TestHttp::cleanupTestCase()
{
    FakeServer::clearEnvironment();
    m_server.reset();
}

void TestHttp::formEncoding_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("unreserved kept") << QStringLiteral("Az09-_.~") << QStringLiteral("Az09-_.~");
    QTest::newRow("space as plus") << QStringLiteral("a b") << QStringLiteral("a+b");
    QTest::newRow("plus escaped") << QStringLiteral("a+b") << QStringLiteral("a%2Bb");
    QTest::newRow("reserved escaped") << QStringLiteral("a&b=c/d?e#f%") << QStringLiteral("a%26b%3Dc%2Fd%3Fe%23f%25");
    QTest::newRow("chinese as utf-8") << QStringLiteral("中文") << QStringLiteral("%E4%B8%AD%E6%96%87");
    QTest::newRow("empty") << QString() << QString();
}

void TestHttp::formEncoding()
{
    QFETCH(QString, input);
    QFETCH(QString, encoded);
    QCOMPARE(q(net::formEncode(input.toStdString())), encoded);
    QCOMPARE(q(net::formDecode(encoded.toStdString())), input);
}

void TestHttp::headerOrderOnTheWire_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("https via connect-to") << QStringLiteral("https://live.douyin.com/order");
    QTest::newRow("plain http") << q(m_server->localUrl("/order"));
}

void TestHttp::headerOrderOnTheWire()
{
    QFETCH(QString, url);
    m_server->route("GET", "/order", Reply::text("ok"));
    // Deliberately not alphabetical, mixed spelling, one empty value, one repeated name.
    const net::Fields headers{{"User-Agent", "Mozilla/5.0 test"},
                              {"sec-ch-ua-platform", "\"Windows\""},
                              {"Accept", "text/html"},
                              {"X-Zeta", "1"},
                              {"Accept-Language", "zh-CN,zh;q=0.9"},
                              {"x-MiXeD-Case", "yes"},
                              {"X-Empty", ""},
                              {"Referer", "https://live.douyin.com/"},
                              {"X-Alpha", "2"}};
    net::Session session;
    net::Request r;
    r.url = url.toStdString();
    r.headers = headers;
    const net::Response resp = session.send(r);
    QVERIFY2(resp.ok(), resp.error.c_str());
    QCOMPARE(resp.status, 200L);
    QCOMPARE(q(resp.body), QStringLiteral("ok"));

    const auto log = m_server->requests();
    QCOMPARE(log.size(), std::size_t(1));
    QString why;
    QVERIFY2(inOrderOnce(log[0].headers, headers, &why), qPrintable(why));
    // Nothing of the caller's is sent twice, and there is no second Accept of libcurl's own.
    QCOMPARE(log[0].headerCount("Accept"), 1);
    QCOMPARE(log[0].headerCount("Expect"), 0);
}

void TestHttp::queryOrderAndEncoding_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<net::Fields>("params");
    QTest::addColumn<QString>("rawQuery");
    QTest::newRow("order kept, space as plus, utf-8 escaped")
        << QStringLiteral("/q")
        << net::Fields{{"verifyFp", ""}, {"type_id", "0"}, {"name", "张 三"}, {"app_id", "1128"}}
        << QStringLiteral("verifyFp=&type_id=0&name=%E5%BC%A0+%E4%B8%89&app_id=1128");
    QTest::newRow("reserved characters in names and values")
        << QStringLiteral("/q") << net::Fields{{"a&b", "c=d"}, {"e", "f+g/h"}}
        << QStringLiteral("a%26b=c%3Dd&e=f%2Bg%2Fh");
    QTest::newRow("appended after an existing query")
        << QStringLiteral("/q?z=9&y=8") << net::Fields{{"x", "7"}} << QStringLiteral("z=9&y=8&x=7");
    QTest::newRow("no params leaves the address alone")
        << QStringLiteral("/q?keep=%20as+is") << net::Fields{} << QStringLiteral("keep=%20as+is");
}

void TestHttp::queryOrderAndEncoding()
{
    QFETCH(QString, path);
    QFETCH(net::Fields, params);
    QFETCH(QString, rawQuery);
    m_server->route("GET", "/q", Reply::text("ok"));
    net::Request r;
    r.url = "https://www.huya.com" + path.toStdString();
    r.params = params;
    const net::Response resp = net::fetch(r);
    QVERIFY2(resp.ok(), resp.error.c_str());
    const auto log = m_server->requestsTo("/q");
    QCOMPARE(log.size(), std::size_t(1));
    QCOMPARE(q(log[0].query), rawQuery);
}

void TestHttp::redirects_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("follow");
    QTest::addColumn<long>("finalStatus");
    QTest::addColumn<QString>("finalMethod"); // method of the second request, "" when none
    QTest::newRow("302 followed") << 302 << QStringLiteral("GET") << true << 200L << QStringLiteral("GET");
    QTest::newRow("302 not followed") << 302 << QStringLiteral("GET") << false << 302L << QString();
    QTest::newRow("301 not followed") << 301 << QStringLiteral("GET") << false << 301L << QString();
    QTest::newRow("301 followed") << 301 << QStringLiteral("GET") << true << 200L << QStringLiteral("GET");
    QTest::newRow("303 after POST becomes GET")
        << 303 << QStringLiteral("POST") << true << 200L << QStringLiteral("GET");
    QTest::newRow("302 after POST becomes GET")
        << 302 << QStringLiteral("POST") << true << 200L << QStringLiteral("GET");
    // On its own host (another host: redirectGuard).
    QTest::newRow("307 keeps POST") << 307 << QStringLiteral("POST") << true << 200L << QStringLiteral("POST");
    QTest::newRow("308 keeps POST") << 308 << QStringLiteral("POST") << true << 200L << QStringLiteral("POST");
}

void TestHttp::redirects()
{
    QFETCH(int, code);
    QFETCH(QString, method);
    QFETCH(bool, follow);
    QFETCH(long, finalStatus);
    QFETCH(QString, finalMethod);
    // A redirect to another of the server's hosts (to the same host for a 307/308, which may carry
    // a body to its own host only), relative to nothing: an absolute address.
    const std::string toHost = code == 307 || code == 308 ? "v.douyin.com" : "www.douyin.com";
    const std::string to = "https://" + toHost + "/to?x=1";
    m_server->route("*", "/from", Reply::redirect(to, code), "v.douyin.com");
    m_server->route("*", "/to", fake::Handler([](const RecordedRequest &r) { return Reply::text("at " + r.method); }),
                    toHost);
    net::Request r;
    r.method = method.toStdString();
    r.url = "https://v.douyin.com/from";
    r.body = method == QStringLiteral("POST") ? "a=1" : "";
    r.followRedirects = follow;
    const net::Response resp = net::fetch(r);
    QVERIFY2(resp.ok(), resp.error.c_str());
    QCOMPARE(resp.status, finalStatus);
    const auto log = m_server->requests();
    if (!follow) {
        QCOMPARE(log.size(), std::size_t(1));
        QCOMPARE(resp.header("location"), to);
        QCOMPARE(q(resp.url), QStringLiteral("https://v.douyin.com/from"));
        return;
    }
    QCOMPARE(log.size(), std::size_t(2));
    QCOMPARE(log[1].host, toHost);
    QCOMPARE(q(log[1].method), finalMethod);
    QCOMPARE(q(log[1].body), finalMethod == QStringLiteral("POST") ? QStringLiteral("a=1") : QString());
    QCOMPARE(q(resp.body), QStringLiteral("at ") + finalMethod);
    QCOMPARE(resp.url, to);
}

void TestHttp::redirectLimit()
{
    m_server->route("GET", "/loop", Reply::redirect("/loop"), "www.huya.com");
    net::Request r;
    r.url = "https://www.huya.com/loop";
    const net::Response resp = net::fetch(r);
    QVERIFY(!resp.ok());
    QVERIFY(!resp.error.empty());
    QVERIFY(m_server->requestCount() <= 40);
}

void TestHttp::jarCookiesSentAgain()
{
    m_server->route("GET", "/set", Reply::text("set").setCookie("sid=abc; Path=/").setCookie("ttwid=t1; Path=/"),
                    "live.douyin.com");
    m_server->route("GET", "/check", Reply::text("check"));
    net::Session session;
    net::Request set;
    set.url = "https://live.douyin.com/set";
    QVERIFY(session.send(set).ok());

    net::Request check;
    check.url = "https://live.douyin.com/check";
    check.cookies = {{"extra", "1"}};
    QVERIFY(session.send(check).ok());
    // Another site gets none of them.
    net::Request other;
    other.url = "https://www.huya.com/check";
    QVERIFY(session.send(other).ok());

    const auto log = m_server->requestsTo("/check");
    QCOMPARE(log.size(), std::size_t(2));
    QCOMPARE(log[0].headerCount("Cookie"), 1);
    const QString sent = q(log[0].header("Cookie"));
    QVERIFY2(sent.contains(QStringLiteral("sid=abc")), qPrintable(sent));
    QVERIFY2(sent.contains(QStringLiteral("ttwid=t1")), qPrintable(sent));
    QVERIFY2(sent.contains(QStringLiteral("extra=1")), qPrintable(sent));
    QCOMPARE(log[1].headerCount("Cookie"), 0);
}

void TestHttp::requestCookieReplacesJarCookieOfItsName()
{
    m_server->route("GET", "/set", Reply::text("set").setCookie("did=jar; Path=/").setCookie("sid=abc; Path=/"),
                    "v.kuaishou.com");
    m_server->route("GET", "/check", Reply::text("check"), "v.kuaishou.com");
    net::Session session;
    net::Request set;
    set.url = "https://v.kuaishou.com/set";
    QVERIFY(session.send(set).ok());

    net::Request check;
    check.url = "https://v.kuaishou.com/check";
    check.cookies = {{"did", "mine"}};
    QVERIFY(session.send(check).ok());
    // Only that request: the jar keeps its own value and sends it again next time.
    net::Request again;
    again.url = "https://v.kuaishou.com/check";
    QVERIFY(session.send(again).ok());

    const auto log = m_server->requestsTo("/check");
    QCOMPARE(log.size(), std::size_t(2));
    QCOMPARE(log[0].headerCount("Cookie"), 1);
    const QString sent = q(log[0].header("Cookie"));
    QCOMPARE(sent.count(QStringLiteral("did=")), 1);
    QVERIFY2(sent.contains(QStringLiteral("did=mine")), qPrintable(sent));
    QVERIFY2(sent.contains(QStringLiteral("sid=abc")), qPrintable(sent));
    const QString next = q(log[1].header("Cookie"));
    QVERIFY2(next.contains(QStringLiteral("did=jar")) && next.contains(QStringLiteral("sid=abc")), qPrintable(next));
    QCOMPARE(q(session.cookie("v.kuaishou.com", "did")), QStringLiteral("jar"));
}

void TestHttp::jarCookiesAlongRedirects()
{
    // A share link's hop sets a cookie for the whole domain and one for its own host, then sends
    // the client to another host of the domain: only the domain cookie goes along, and both stay
    // in the jar.
    m_server->route("GET", "/share",
                    Reply::redirect("https://www.douyin.com/landing")
                        .setCookie("ttwid=shared; Path=/; Domain=douyin.com")
                        .setCookie("hostonly=v; Path=/"),
                    "v.douyin.com");
    m_server->route("GET", "/landing", Reply::text("landed"), "www.douyin.com");
    m_server->route("GET", "/again", Reply::text("again"), "v.douyin.com");
    net::Session session;
    net::Request r;
    r.url = "https://v.douyin.com/share";
    const net::Response resp = session.send(r);
    QVERIFY2(resp.ok(), resp.error.c_str());
    QCOMPARE(q(resp.body), QStringLiteral("landed"));
    net::Request again;
    again.url = "https://v.douyin.com/again";
    QVERIFY(session.send(again).ok());

    const auto landing = m_server->requestsTo("/landing");
    QCOMPARE(landing.size(), std::size_t(1));
    QCOMPARE(landing[0].headerCount("Cookie"), 1);
    QCOMPARE(q(landing[0].header("Cookie")), QStringLiteral("ttwid=shared"));
    const auto back = m_server->requestsTo("/again");
    QCOMPARE(back.size(), std::size_t(1));
    QCOMPARE(back[0].headerCount("Cookie"), 1);
    const QString sent = q(back[0].header("Cookie"));
    QVERIFY2(sent.contains(QStringLiteral("ttwid=shared")), qPrintable(sent));
    QVERIFY2(sent.contains(QStringLiteral("hostonly=v")), qPrintable(sent));
}

void TestHttp::ownCookieHeaderIsTheOnlyOne()
{
    m_server->route("GET", "/set", Reply::text("set").setCookie("sid=abc; Path=/"), "v.kuaishou.com");
    m_server->route("GET", "/own", Reply::text("own"));
    net::Session session;
    net::Request set;
    set.url = "https://v.kuaishou.com/set";
    QVERIFY(session.send(set).ok());

    net::Request own;
    own.url = "https://v.kuaishou.com/own";
    own.headers = {{"User-Agent", "ua"}, {"Cookie", "did=web_1; mine=2"}, {"Accept", "*/*"}};
    own.cookies = {{"along", "3"}};
    QVERIFY(session.send(own).ok());

    const auto log = m_server->requestsTo("/own");
    QCOMPARE(log.size(), std::size_t(1));
    QCOMPARE(log[0].headerCount("Cookie"), 1);
    QCOMPARE(q(log[0].header("Cookie")), QStringLiteral("did=web_1; mine=2"));
    QString why;
    QVERIFY2(inOrderOnce(log[0].headers, own.headers, &why), qPrintable(why));
    // The jar still holds its cookie for later requests.
    QCOMPARE(q(session.cookie("v.kuaishou.com", "sid")), QStringLiteral("abc"));
}

void TestHttp::ownCookieRequestStillFillsJar()
{
    m_server->route("GET", "/own-sets", Reply::text("x").setCookie("later=2; Path=/"), "v.kuaishou.com");
    m_server->route("GET", "/after", Reply::text("after"));
    net::Session session;
    net::Request own;
    own.url = "https://v.kuaishou.com/own-sets";
    own.headers = {{"Cookie", "mine=1"}};
    QVERIFY(session.send(own).ok());
    net::Request after;
    after.url = "https://v.kuaishou.com/after";
    QVERIFY(session.send(after).ok());

    const auto log = m_server->requestsTo("/after");
    QCOMPARE(log.size(), std::size_t(1));
    QCOMPARE(log[0].headerCount("Cookie"), 1);
    QCOMPARE(q(log[0].header("Cookie")), QStringLiteral("later=2"));
}

void TestHttp::ownCookieHeaderStaysOnItsSite()
{
    // Hop 1 sets a cookie and redirects on the same site, hop 2 to another site.
    m_server->route("GET", "/hop1", Reply::redirect("/hop2").setCookie("hop=1; Path=/"), "v.kuaishou.com");
    m_server->route("GET", "/hop2", Reply::redirect("https://live.kuaishou.com/hop3"), "v.kuaishou.com");
    m_server->route("GET", "/hop3", Reply::text("end"), "live.kuaishou.com");
    net::Session session;
    net::Request r;
    r.url = "https://v.kuaishou.com/hop1";
    r.headers = {{"Cookie", "mine=1"}};
    const net::Response resp = session.send(r);
    QVERIFY2(resp.ok(), resp.error.c_str());
    QCOMPARE(q(resp.body), QStringLiteral("end"));
    const auto log = m_server->requests();
    QCOMPARE(log.size(), std::size_t(3));
    QCOMPARE(log[1].headerCount("Cookie"), 1);
    QCOMPARE(q(log[1].header("Cookie")), QStringLiteral("mine=1"));
    QCOMPARE(log[2].headerCount("Cookie"), 0);
    QCOMPARE(q(session.cookie("v.kuaishou.com", "hop")), QStringLiteral("1"));
}

void TestHttp::ownHostHeaderStaysOnItsSite()
{
    // A page request names its host itself; a redirect to another host must not carry that name.
    m_server->route("GET", "/room", Reply::redirect("https://www.douyin.com/moved"), "live.douyin.com");
    m_server->route("GET", "/moved", Reply::text("moved"), "www.douyin.com");
    net::Session session;
    net::Request r;
    r.url = "https://live.douyin.com/room";
    r.headers = {{"Host", "live.douyin.com"}, {"Accept", "*/*"}};
    const net::Response resp = session.send(r);
    QVERIFY2(resp.ok(), resp.error.c_str());
    QCOMPARE(resp.status, 200L);
    QCOMPARE(q(resp.body), QStringLiteral("moved"));
    const auto log = m_server->requests();
    QCOMPARE(log.size(), std::size_t(2));
    QCOMPARE(log[0].headerCount("Host"), 1);
    QCOMPARE(q(log[0].header("Host")), QStringLiteral("live.douyin.com"));
    QCOMPARE(log[1].headerCount("Host"), 1);
    QVERIFY2(q(log[1].header("Host")).startsWith(QStringLiteral("www.douyin.com")), log[1].header("Host").c_str());
    QCOMPARE(q(log[1].header("Accept")), QStringLiteral("*/*"));
}

void TestHttp::cookiesFollowTheirOwnHostAfterANamedHost()
{
    // A page that names its Host and sets a cookie, then an avatar on a foreign host through the
    // same session: the avatar request carries none of the page's cookies, and what the avatar
    // host sets is kept for that host only.
    const std::string avatarHost = FakeServer::kStreamHostA;
    m_server->route("GET", "/page", Reply::html("page").setCookie("ttwid=page; Path=/"), "live.douyin.com");
    m_server->route("GET", "/avatar.jpg", Reply::text("jpg").setCookie("cdn=set; Path=/"), avatarHost);
    net::Session session;
    net::Request page;
    page.url = "https://live.douyin.com/page";
    page.headers = {{"Host", "live.douyin.com"}, {"Accept", "*/*"}};
    QVERIFY(session.send(page).ok());
    net::Request avatar;
    avatar.url = "https://" + avatarHost + "/avatar.jpg";
    const net::Response got = session.send(avatar);
    QVERIFY2(got.ok(), got.error.c_str());
    net::Request again;
    again.url = "https://" + avatarHost + "/avatar.jpg";
    QVERIFY(session.send(again).ok());

    const auto log = m_server->requestsTo("/avatar.jpg");
    QCOMPARE(log.size(), std::size_t(2));
    QCOMPARE(log[0].headerCount("Cookie"), 0);
    QCOMPARE(q(session.cookie(avatarHost, "cdn")), QStringLiteral("set"));
    QVERIFY(session.cookie("live.douyin.com", "cdn").empty());
    QCOMPARE(q(session.cookie("live.douyin.com", "ttwid")), QStringLiteral("page"));
    QCOMPARE(q(log[1].header("Cookie")), QStringLiteral("cdn=set"));

    // The fresh handle a named Host calls for still finds the session's open connection.
    QVERIFY(session.send(page).ok());
    QVERIFY(session.send(page).ok());
    const auto pages = m_server->requestsTo("/page");
    QCOMPARE(pages.size(), std::size_t(3));
    QCOMPARE(pages[2].connection, pages[1].connection);
    QCOMPARE(q(pages[2].header("Cookie")), QStringLiteral("ttwid=page"));
}

void TestHttp::requestCookiesStayOnTheFirstSite_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("landingHost"); // the Host header the hop must carry when it leaves
    QTest::addColumn<bool>("sameSite");
    QTest::newRow("same site") << QStringLiteral("https://v.kuaishou.com/land") << QString() << true;
    QTest::newRow("other host") << QStringLiteral("https://live.kuaishou.com/land")
                                << QStringLiteral("live.kuaishou.com") << false;
    QTest::newRow("same host, plain http")
        << QStringLiteral("http://v.kuaishou.com/land") << QStringLiteral("v.kuaishou.com") << false;
    QTest::newRow("same host, other port")
        << QStringLiteral("https://v.kuaishou.com:8443/land") << QStringLiteral("v.kuaishou.com:8443") << false;
}

void TestHttp::requestCookiesStayOnTheFirstSite()
{
    QFETCH(QString, target);
    QFETCH(QString, landingHost);
    QFETCH(bool, sameSite);
    m_server->applyEnvironment({"v.kuaishou.com:8443:127.0.0.1:" + std::to_string(m_server->tlsPort())});
    m_server->route("GET", "/go", Reply::redirect(target.toStdString()), "v.kuaishou.com");
    m_server->route("GET", "/land", Reply::text("landed"));
    net::Session session;

    // The caller's own credentials and Host name. (A page request refuses the step down to plain
    // http; the rule here is the one every hop keeps, streams' included.)
    net::Request own;
    own.url = "https://v.kuaishou.com/go";
    own.headers = {{"Host", "v.kuaishou.com:443"}, {"Authorization", "Bearer k"}, {"Cookie", "mine=1"}};
    own.guardRedirects = false;
    const net::Response first = session.send(own);
    // Cookies handed to the request instead of a header.
    net::Request along;
    along.url = "https://v.kuaishou.com/go";
    along.cookies = {{"along", "2"}};
    along.guardRedirects = false;
    const net::Response second = session.send(along);
    m_server->applyEnvironment();
    QVERIFY2(first.ok(), first.error.c_str());
    QVERIFY2(second.ok(), second.error.c_str());
    QCOMPARE(q(first.body), QStringLiteral("landed"));

    const auto go = m_server->requestsTo("/go");
    QCOMPARE(go.size(), std::size_t(2));
    QCOMPARE(q(go[0].header("Authorization")), QStringLiteral("Bearer k"));
    QCOMPARE(q(go[1].header("Cookie")), QStringLiteral("along=2"));
    const auto land = m_server->requestsTo("/land");
    QCOMPARE(land.size(), std::size_t(2));
    if (sameSite) {
        QCOMPARE(q(land[0].header("Host")), QStringLiteral("v.kuaishou.com:443"));
        QCOMPARE(q(land[0].header("Authorization")), QStringLiteral("Bearer k"));
        QCOMPARE(q(land[0].header("Cookie")), QStringLiteral("mine=1"));
        QCOMPARE(q(land[1].header("Cookie")), QStringLiteral("along=2"));
        return;
    }
    QCOMPARE(land[0].headerCount("Host"), 1);
    QCOMPARE(q(land[0].header("Host")), landingHost);
    QCOMPARE(land[0].headerCount("Authorization"), 0);
    QCOMPARE(land[0].headerCount("Cookie"), 0);
    QCOMPARE(land[1].headerCount("Cookie"), 0);
}

void TestHttp::redirectGuard_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to"); // "PORT" stands for the fake server's plain port
    QTest::addColumn<QString>("error");
    QTest::newRow("https to http, same host")
        << QStringLiteral("https://live.douyin.com/r") << QStringLiteral("http://live.douyin.com/land")
        << QStringLiteral("Redirect from https to http refused");
    QTest::newRow("https to http, other host")
        << QStringLiteral("https://live.douyin.com/r") << QStringLiteral("http://www.douyin.com/land")
        << QStringLiteral("Redirect from https to http refused");
    const QString local = QStringLiteral("Redirect to a local address refused: ");
    QTest::newRow("127.0.0.1") << QStringLiteral("http://live.douyin.com/r")
                               << QStringLiteral("http://127.0.0.1:PORT/land") << local + QStringLiteral("127.0.0.1");
    QTest::newRow("127.1.2.3") << QStringLiteral("http://live.douyin.com/r")
                               << QStringLiteral("http://127.1.2.3:PORT/land") << local + QStringLiteral("127.1.2.3");
    QTest::newRow("::1") << QStringLiteral("http://live.douyin.com/r") << QStringLiteral("http://[::1]:PORT/land")
                         << local + QStringLiteral("[::1]");
    QTest::newRow("::ffff:127.0.0.1") << QStringLiteral("http://live.douyin.com/r")
                                      << QStringLiteral("http://[::ffff:127.0.0.1]:PORT/land")
                                      << local + QStringLiteral("[::ffff:127.0.0.1]");
    QTest::newRow("10/8") << QStringLiteral("http://live.douyin.com/r") << QStringLiteral("http://10.20.30.40/land")
                          << local + QStringLiteral("10.20.30.40");
    QTest::newRow("172.16/12") << QStringLiteral("http://live.douyin.com/r")
                               << QStringLiteral("http://172.31.255.1/land") << local + QStringLiteral("172.31.255.1");
    QTest::newRow("192.168/16") << QStringLiteral("http://live.douyin.com/r")
                                << QStringLiteral("http://192.168.1.1:8080/land")
                                << local + QStringLiteral("192.168.1.1");
    QTest::newRow("169.254/16") << QStringLiteral("http://live.douyin.com/r")
                                << QStringLiteral("http://169.254.169.254/latest/meta-data")
                                << local + QStringLiteral("169.254.169.254");
    QTest::newRow("fc00::/7") << QStringLiteral("http://live.douyin.com/r") << QStringLiteral("http://[fd12::1]/land")
                              << local + QStringLiteral("[fd12::1]");
    QTest::newRow("fe80::/10") << QStringLiteral("http://live.douyin.com/r") << QStringLiteral("http://[fe80::1]/land")
                               << local + QStringLiteral("[fe80::1]");
    QTest::newRow("https to a local address")
        << QStringLiteral("https://live.douyin.com/r") << QStringLiteral("https://127.0.0.1:PORT/land")
        << local + QStringLiteral("127.0.0.1");
    // A name that is not the test seam's: looked at once resolved (localhost is loopback).
    QTest::newRow("name resolving to loopback")
        << QStringLiteral("http://live.douyin.com/r") << QStringLiteral("http://localhost:PORT/land")
        << QStringLiteral("loopback");
    // Allowed: within https, and a platform host (the seam's, so its loopback target is not held against it).
    QTest::newRow("https to https") << QStringLiteral("https://live.douyin.com/r")
                                    << QStringLiteral("https://www.douyin.com/land") << QString();
    QTest::newRow("http to https") << QStringLiteral("http://live.douyin.com/r")
                                   << QStringLiteral("https://www.douyin.com/land") << QString();
    QTest::newRow("http to http") << QStringLiteral("http://live.douyin.com/r")
                                  << QStringLiteral("http://www.douyin.com/land") << QString();
}

void TestHttp::redirectGuard()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, error);
    const std::string target = to.replace(QStringLiteral("PORT"), QString::number(m_server->plainPort())).toStdString();
    m_server->route("GET", "/r", Reply::redirect(target));
    m_server->route("GET", "/land", Reply::text("landed"));
    // The seam sends the literal addresses here too: a literal is judged by what it says, not by
    // where the seam sends it (and a request that got through would show in the log, not leave
    // this machine).
    std::vector<std::string> literals;
    for (const char *hostPort : {"10.20.30.40:80", "172.31.255.1:80", "192.168.1.1:8080", "169.254.169.254:80",
                                 "[fd12::1]:80", "[fe80::1]:80"})
        literals.push_back(std::string(hostPort) + ":127.0.0.1:" + std::to_string(m_server->plainPort()));
    m_server->applyEnvironment(literals);
    net::Request r;
    r.url = from.toStdString();
    const net::Response resp = net::fetch(r);
    m_server->applyEnvironment();
    if (error.isEmpty()) {
        QVERIFY2(resp.ok(), resp.error.c_str());
        QCOMPARE(q(resp.body), QStringLiteral("landed"));
        return;
    }
    QVERIFY(!resp.ok());
    QVERIFY(resp.body.empty());
    if (error == QLatin1String("loopback"))
        QVERIFY2(resp.error == "Redirect to a local address refused: 127.0.0.1" ||
                     resp.error == "Redirect to a local address refused: ::1",
                 resp.error.c_str());
    else
        QCOMPARE(q(resp.error), error);
    // Nothing went to where the redirect pointed.
    QVERIFY(m_server->requestsTo("/land").empty());
    // Turned off, the same redirect is followed (the local targets here are this machine's).
    if (target.rfind("http://127.0.0.1:", 0) == 0 || target.rfind("http://localhost:", 0) == 0) {
        r.guardRedirects = false;
        const net::Response followed = net::fetch(r);
        QVERIFY2(followed.ok(), followed.error.c_str());
        QCOMPARE(q(followed.body), QStringLiteral("landed"));
    }
}

void TestHttp::streamRedirectToAnotherCdn()
{
    // A live stream's CDN may send it on to another CDN host, over plain http too; a redirect to a
    // local address is refused before anything connects there.
    const std::string local = "http://127.0.0.1:" + std::to_string(m_server->plainPort()) + "/cdn.flv";
    m_server->route("GET", "/live.flv", Reply::redirect(std::string("http://") + FakeServer::kStreamHostB + "/cdn.flv"),
                    FakeServer::kStreamHostA);
    m_server->route("GET", "/local.flv", Reply::redirect(local), FakeServer::kStreamHostA);
    m_server->route("GET", "/cdn.flv", Reply::text("flv"));
    net::Request r;
    r.url = std::string("https://") + FakeServer::kStreamHostA + "/live.flv";
    net::Session session;
    session.setGuard(net::streamGuard());
    auto stream = session.openStream(r);
    QVERIFY2(stream->status() == 200, stream->error().c_str());
    net::StreamResponse::ReadStatus last{};
    QCOMPARE(q(readAll(*stream, 64, &last)), QStringLiteral("flv"));
    const auto landed = m_server->requestsTo("/cdn.flv");
    QCOMPARE(landed.size(), std::size_t(1));
    QCOMPARE(q(landed.front().host), QString::fromLatin1(FakeServer::kStreamHostB));
    QVERIFY(!landed.front().tls);

    m_server->clearLog();
    const int before = m_server->connectionsAccepted();
    r.url = std::string("https://") + FakeServer::kStreamHostA + "/local.flv";
    stream = session.openStream(r);
    QCOMPARE(stream->status(), 0L);
    QCOMPARE(q(stream->error()), QStringLiteral("Redirect to a local address refused: 127.0.0.1"));
    QCOMPARE(m_server->connectionsAccepted(), before + 1);
    QVERIFY(m_server->requestsTo("/cdn.flv").empty());
}

void TestHttp::cookieHeaderLastKeepsToItsDomain()
{
    // A cookie of kuaishou.com goes to its hosts and their subdomains, never to a host that only
    // ends in the same letters: asked directly, and along a redirect, with the Cookie header last.
    m_server->applyEnvironment({"notkuaishou.com:80:127.0.0.1:" + std::to_string(m_server->plainPort()),
                                "live.notkuaishou.com:80:127.0.0.1:" + std::to_string(m_server->plainPort())});
    // The answer also tries to set a cookie for the other domain, which no browser takes.
    m_server->route("GET", "/set",
                    Reply::text("set")
                        .setCookie("did=jar; Path=/; Domain=kuaishou.com")
                        .setCookie("evil=1; Path=/; Domain=notkuaishou.com"),
                    "v.kuaishou.com");
    m_server->route("GET", "/hop", Reply::redirect("http://notkuaishou.com/land"), "live.kuaishou.com");
    m_server->route("GET", "/land", Reply::text("landed"));
    net::Session session;
    net::Request set;
    set.url = "https://v.kuaishou.com/set";
    const net::Response setResp = session.send(set);
    const auto ask = [&session](const std::string &url) {
        net::Request r;
        r.url = url;
        r.headers = {{"User-Agent", "ua"}};
        r.cookies = {{"didv", "17"}};
        r.cookieHeaderLast = true;
        return session.send(r);
    };
    const net::Response direct = ask("http://notkuaishou.com/land");
    const net::Response sub = ask("http://live.notkuaishou.com/land");
    const net::Response viaHop = ask("http://live.kuaishou.com/hop");
    m_server->applyEnvironment();
    QVERIFY2(setResp.ok(), setResp.error.c_str());
    QVERIFY2(direct.ok(), direct.error.c_str());
    QVERIFY2(sub.ok(), sub.error.c_str());
    QVERIFY2(viaHop.ok(), viaHop.error.c_str());
    QCOMPARE(q(session.cookie("kuaishou.com", "did")), QStringLiteral("jar"));
    QVERIFY(session.cookie("notkuaishou.com", "evil").empty());

    const auto land = m_server->requestsTo("/land");
    QCOMPARE(land.size(), std::size_t(3));
    // Asked directly the request's own cookie goes along (it is the caller's), the jar's does not.
    QCOMPARE(q(land[0].header("Cookie")), QStringLiteral("didv=17"));
    QCOMPARE(q(land[1].header("Cookie")), QStringLiteral("didv=17"));
    // Past the first site neither goes.
    QCOMPARE(land[2].headerCount("Cookie"), 0);
    const auto hop = m_server->requestsTo("/hop");
    QCOMPARE(hop.size(), std::size_t(1));
    QCOMPARE(q(hop[0].header("Cookie")), QStringLiteral("did=jar; didv=17"));
}

void TestHttp::cookieHeaderLast()
{
    // The jar's cookie for the site (not the one of another host) and the request's own go out as
    // one header after the caller's headers.
    m_server->route("GET", "/set",
                    Reply::text("set").setCookie("did=jar; Path=/; Domain=kuaishou.com").setCookie("sid=old; Path=/"),
                    "v.kuaishou.com");
    m_server->route("GET", "/other", Reply::text("o").setCookie("elsewhere=1; Path=/"), "www.douyin.com");
    m_server->route("GET", "/u/last", Reply::text("last").setCookie("fresh=3; Path=/"), "live.kuaishou.com");
    net::Session session;
    for (const char *url : {"https://v.kuaishou.com/set", "https://www.douyin.com/other"}) {
        net::Request r;
        r.url = url;
        QVERIFY(session.send(r).ok());
    }
    net::Request last;
    last.url = "https://live.kuaishou.com/u/last";
    last.headers = {{"User-Agent", "ua"}, {"Accept-Language", "zh-CN,zh;q=0.9"}};
    last.cookies = {{"didv", "17"}};
    last.cookieHeaderLast = true;
    QVERIFY(session.send(last).ok());

    const auto log = m_server->requestsTo("/u/last");
    QCOMPARE(log.size(), std::size_t(1));
    QCOMPARE(log[0].headerCount("Cookie"), 1);
    const net::Fields &heads = log[0].headers;
    QVERIFY(!heads.empty());
    QCOMPARE(q(heads.back().first), QStringLiteral("Cookie"));
    QCOMPARE(q(heads.back().second), QStringLiteral("did=jar; didv=17"));
    QString why;
    QVERIFY2(inOrderOnce(heads, last.headers, &why), qPrintable(why));
    // What the answer set still reaches the jar, and the jar's cookies are all still there.
    QCOMPARE(q(session.cookie("live.kuaishou.com", "fresh")), QStringLiteral("3"));
    QCOMPARE(q(session.cookie("kuaishou.com", "did")), QStringLiteral("jar"));
    QCOMPARE(q(session.cookie("v.kuaishou.com", "sid")), QStringLiteral("old"));
}

void TestHttp::bodyCapped_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("gzip");
    QTest::addColumn<int>("cap"); // 0: the default
    QTest::addColumn<bool>("fits");
    QTest::newRow("20 MiB page") << (20 << 20) << false << 0 << false;
    QTest::newRow("20 MiB page, compressed") << (20 << 20) << true << 0 << false;
    QTest::newRow("16 MiB exactly") << (16 << 20) << false << 0 << true;
    QTest::newRow("16 MiB and one byte, compressed") << ((16 << 20) + 1) << true << 0 << false;
    QTest::newRow("5 MiB under a 4 MiB cap") << (5 << 20) << false << (4 << 20) << false;
    QTest::newRow("4 MiB under a 4 MiB cap") << (4 << 20) << false << (4 << 20) << true;
}

void TestHttp::bodyCapped()
{
    QFETCH(int, size);
    QFETCH(bool, gzip);
    QFETCH(int, cap);
    QFETCH(bool, fits);
    Reply reply = Reply::html(std::string(static_cast<std::size_t>(size), 'x'));
    reply.gzip = gzip;
    m_server->route("GET", "/big", reply);
    net::Request r;
    r.url = "https://live.douyin.com/big";
    if (gzip)
        r.headers = {{"Accept-Encoding", "gzip, deflate"}};
    if (cap > 0)
        r.maxBodySize = static_cast<std::size_t>(cap);
    const net::Response resp = net::fetch(r);
    if (fits) {
        QVERIFY2(resp.ok(), resp.error.c_str());
        QCOMPARE(resp.body.size(), static_cast<std::size_t>(size));
        return;
    }
    QVERIFY(!resp.ok());
    const std::string limit = std::to_string(cap > 0 ? cap : (16 << 20));
    QVERIFY2(resp.error == "Response body larger than " + limit + " bytes", resp.error.c_str());
    QVERIFY(resp.body.empty());
}

namespace {

Reply trickle()
{
    Reply reply;
    reply.contentType = "text/html";
    StreamBody body;
    body.generator = StreamBody::pattern();
    // Three bytes: 8 s in all, so a missing deadline shows as a whole answer, not as a hang.
    body.length = 3;
    body.framing = StreamBody::Framing::Length;
    body.byteInterval = std::chrono::seconds(4);
    reply.stream = body;
    return reply;
}

} // namespace

void TestHttp::deadlineEndsATrickle()
{
    // One byte every 4 s never trips a 6 s idle limit; the deadline ends the request.
    m_server->route("GET", "/trickle", trickle(), "live.douyin.com");
    net::Request r;
    r.url = "https://live.douyin.com/trickle";
    r.idleTimeout = std::chrono::seconds(6);
    r.deadline = std::chrono::seconds(5);
    net::Session session;
    const net::Response resp = session.send(r);
    QVERIFY(!resp.ok());
    QVERIFY2(resp.error == "Timeout: no complete answer within 5000 ms", resp.error.c_str());
    QCOMPARE(resp.status, 200L);
    // The session is still usable afterwards.
    m_server->route("GET", "/after", Reply::text("after"), "live.douyin.com");
    net::Request after;
    after.url = "https://live.douyin.com/after";
    const net::Response next = session.send(after);
    QVERIFY2(next.ok(), next.error.c_str());
    QCOMPARE(q(next.body), QStringLiteral("after"));
}

void TestHttp::streamHasNoDeadline()
{
    m_server->route("GET", "/trickle", trickle(), "live.douyin.com");
    net::Request r;
    r.url = "https://live.douyin.com/trickle";
    r.idleTimeout = std::chrono::seconds(6);
    r.deadline = std::chrono::seconds(1);
    net::Session session;
    auto stream = session.openStream(r);
    QCOMPARE(stream->status(), 200L);
    // The second byte comes 4 s after the first, past the 1 s a plain request would have had.
    char buf[16];
    std::string got;
    while (got.size() < 2) {
        const auto res = stream->read(buf, sizeof buf);
        QVERIFY2(res.status == net::StreamResponse::ReadStatus::Data, stream->error().c_str());
        got.append(buf, res.size);
    }
    const std::string firstTwo{StreamBody::patternByte(0), StreamBody::patternByte(1)};
    QCOMPARE(got.substr(0, 2), firstTwo);
}

void TestHttp::trickleEndsByItsSlowness()
{
    // One byte every 4 s, twelve in all: never quiet for the 20 s idle limit, and whole in 48 s,
    // well inside the 120 s limit of the whole request. Only the low-speed rule ends it (after
    // 15 s below 1 KB/s).
    Reply reply = trickle();
    reply.stream->length = 12;
    m_server->route("GET", "/trickle12", reply, "live.douyin.com");
    net::Request r;
    r.url = "https://live.douyin.com/trickle12";
    const net::Response resp = net::fetch(r);
    QVERIFY2(!resp.ok(), resp.body.c_str());
    QVERIFY2(resp.error.find("too slow") != std::string::npos, resp.error.c_str());
    QVERIFY(resp.body.size() < 12);
}

void TestHttp::slowSteadyPagePasses()
{
    // 600 KB at 30 KB/s: 20 s in all, longer than any per-exchange cap of 15 s, but steady.
    Reply reply;
    reply.contentType = "text/html";
    StreamBody body;
    body.generator = StreamBody::pattern();
    body.length = 600 * 1024;
    body.framing = StreamBody::Framing::Length;
    body.bytesPerSecond = 30 * 1024;
    reply.stream = body;
    m_server->route("GET", "/slow-page", reply, "live.douyin.com");
    net::Request r;
    r.url = "https://live.douyin.com/slow-page";
    const net::Response resp = net::fetch(r);
    QVERIFY2(resp.ok(), resp.error.c_str());
    QCOMPARE(resp.body.size(), std::size_t(600 * 1024));
    QCOMPARE(resp.body.back(), StreamBody::patternByte(600 * 1024 - 1));
}

void TestHttp::wholeLimitCoversAllHops()
{
    // Four hops of 1.5 s each: every one is inside a 4 s limit, all of them together are not.
    for (int i = 0; i < 4; ++i) {
        Reply hop = i < 3 ? Reply::redirect("/hop" + std::to_string(i + 1)) : Reply::text("arrived");
        hop.delay = std::chrono::milliseconds(1500);
        m_server->route("GET", "/hop" + std::to_string(i), hop, "live.douyin.com");
    }
    net::Request r;
    r.url = "https://live.douyin.com/hop0";
    r.deadline = std::chrono::seconds(4);
    const net::Response resp = net::fetch(r);
    QVERIFY2(!resp.ok(), resp.body.c_str());
    QVERIFY2(resp.error == "Timeout: no complete answer within 4000 ms", resp.error.c_str());
    // With room for all four the same chain arrives.
    r.deadline = std::chrono::seconds(30);
    const net::Response whole = net::fetch(r);
    QVERIFY2(whole.ok(), whole.error.c_str());
    QCOMPARE(q(whole.body), QStringLiteral("arrived"));
}

void TestHttp::writtenDefaults()
{
    const net::Request r;
    QCOMPARE(r.deadline.count(), 120000LL);
    QCOMPARE(r.lowSpeedLimit, std::size_t(1024));
    QCOMPARE(r.lowSpeedTime.count(), 15LL);
    QCOMPARE(r.maxBodySize, std::size_t(16 * 1024 * 1024));
    QCOMPARE(r.connectTimeout.count(), 10000LL);
    QCOMPARE(r.idleTimeout.count(), 20000LL);
}

void TestHttp::sessionCookieApi()
{
    m_server->route("GET", "/api", Reply::text("api"));
    net::Session session;
    session.setCookie("douyin.com", "ttwid", "given");
    QCOMPARE(q(session.cookie("douyin.com", "ttwid")), QStringLiteral("given"));
    net::Request r;
    r.url = "https://live.douyin.com/api";
    QVERIFY(session.send(r).ok());
    session.clearCookies();
    QVERIFY(session.cookie("douyin.com", "ttwid").empty());
    QVERIFY(session.send(r).ok());
    const auto log = m_server->requestsTo("/api");
    QCOMPARE(log.size(), std::size_t(2));
    QCOMPARE(q(log[0].header("Cookie")), QStringLiteral("ttwid=given"));
    QCOMPARE(log[1].headerCount("Cookie"), 0);
}

void TestHttp::connectionReused()
{
    // Requests with bodies and without, one after the other on the session's connection: each
    // is logged whole, and the body of one never leaks into the head of the next.
    m_server->route("*", "/again",
                    fake::Handler([](const RecordedRequest &r) { return Reply::text(r.method + ":" + r.body); }));
    net::Session session;
    net::Request get;
    get.url = "https://www.huya.com/again";
    net::Request post = get;
    post.method = "POST";
    post.body = "k=v&GET /smuggled HTTP/1.1";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    const net::Response a = session.send(get);
    const net::Response b = session.send(post);
    const net::Response c = session.send(get);
    QCOMPARE(q(a.body), QStringLiteral("GET:"));
    QCOMPARE(q(b.body), q("POST:" + post.body));
    QCOMPARE(q(c.body), QStringLiteral("GET:"));
    const auto log = m_server->requests();
    QCOMPARE(log.size(), std::size_t(3));
    QCOMPARE(log[0].connection, log[1].connection);
    QCOMPARE(log[1].connection, log[2].connection);
    QCOMPARE(q(log[1].header("Content-Length")), QString::number(post.body.size()));
    QCOMPARE(q(log[2].target), QStringLiteral("/again"));
}

void TestHttp::compressedAnswerDecoded()
{
    Reply reply = Reply::html(std::string(5000, 'x') + "end");
    reply.gzip = true;
    m_server->route("GET", "/gz", reply);
    net::Request r;
    r.url = "https://live.douyin.com/gz";
    r.headers = {{"Accept-Encoding", "gzip, deflate"}};
    const net::Response resp = net::fetch(r);
    QVERIFY2(resp.ok(), resp.error.c_str());
    QCOMPARE(q(resp.header("Content-Encoding")), QStringLiteral("gzip"));
    QCOMPARE(resp.body.size(), std::size_t(5003));
    QCOMPARE(q(m_server->requests().at(0).header("Accept-Encoding")), QStringLiteral("gzip, deflate"));
}

void TestHttp::idleLimitEndsStalledBody_data()
{
    QTest::addColumn<int>("framing");
    QTest::newRow("chunked") << int(StreamBody::Framing::Chunked);
    QTest::newRow("content-length") << int(StreamBody::Framing::Length);
    QTest::newRow("close-delimited") << int(StreamBody::Framing::CloseDelimited);
}

void TestHttp::idleLimitEndsStalledBody()
{
    QFETCH(int, framing);
    Reply reply;
    reply.contentType = "video/x-flv";
    StreamBody body;
    body.generator = StreamBody::pattern();
    body.length = 100000;
    body.framing = static_cast<StreamBody::Framing>(framing);
    body.stallAfter = 3000;
    reply.stream = body;
    m_server->route("GET", "/stall", reply);

    net::Request r;
    r.url = q(m_server->localUrl("/stall")).toStdString();
    r.idleTimeout = std::chrono::milliseconds(1000);
    const net::Response resp = net::fetch(r);
    QVERIFY(!resp.ok());
    QVERIFY(!resp.error.empty());

    net::Session session;
    auto stream = session.openStream(r);
    QCOMPARE(stream->status(), 200L);
    net::StreamResponse::ReadStatus last{};
    const std::string got = readAll(*stream, 1024, &last);
    QCOMPARE(last, net::StreamResponse::ReadStatus::Error);
    QCOMPARE(got.size(), std::size_t(3000));
    QVERIFY(!stream->error().empty());
}

void TestHttp::idleLimitIsNotATransferLimit()
{
    // 40 000 bytes paced at 16 000 a second: the body takes well over the 1 s idle limit in all,
    // but data never pauses for long, so it must arrive whole.
    Reply reply;
    reply.contentType = "video/x-flv";
    StreamBody body;
    body.generator = StreamBody::pattern();
    body.length = 40000;
    body.framing = StreamBody::Framing::Length;
    body.bytesPerSecond = 16000;
    reply.stream = body;
    m_server->route("GET", "/paced", reply);

    net::Request r;
    r.url = m_server->localUrl("/paced");
    r.idleTimeout = std::chrono::milliseconds(1000);
    const net::Response resp = net::fetch(r);
    QVERIFY2(resp.ok(), resp.error.c_str());
    QCOMPARE(resp.body.size(), std::size_t(40000));

    net::Session session;
    auto stream = session.openStream(r);
    QCOMPARE(stream->status(), 200L);
    net::StreamResponse::ReadStatus last{};
    const std::string got = readAll(*stream, 4096, &last);
    QVERIFY2(last == net::StreamResponse::ReadStatus::End, stream->error().c_str());
    QCOMPARE(got.size(), std::size_t(40000));
    QCOMPARE(got.back(), StreamBody::patternByte(39999));
}

void TestHttp::unansweredRequestFails()
{
    Reply reply;
    reply.hang = true;
    m_server->route("GET", "/never", reply);
    net::Request r;
    r.url = "https://webcast.amemv.com/never";
    r.idleTimeout = std::chrono::milliseconds(1000);
    const net::Response resp = net::fetch(r);
    QVERIFY(!resp.ok());
    QCOMPARE(resp.status, 0L);
    QVERIFY(!resp.error.empty());

    net::Session session;
    auto stream = session.openStream(r);
    QCOMPARE(stream->status(), 0L);
    QVERIFY(!stream->error().empty());
    char buf[16];
    QCOMPARE(stream->read(buf, sizeof buf).status, net::StreamResponse::ReadStatus::Error);
}

void TestHttp::connectLimitCoversTheHandshake()
{
    // TCP connects (the kernel queues the connection) but the TLS handshake never starts: the
    // connect limit ends the request, long before the idle limit would.
    const SilentListener silent;
    QVERIFY(silent.isListening());
    m_server->applyEnvironment({"silent.korvane.test:443:127.0.0.1:" + std::to_string(silent.port())});
    // Shared with the worker, which may outlive this function if the limit is broken.
    struct Exchange
    {
        net::Request request;
        net::Response response;
        std::atomic<bool> done{false};
    };
    auto x = std::make_shared<Exchange>();
    x->request.url = "https://silent.korvane.test/";
    x->request.connectTimeout = std::chrono::milliseconds(1000);
    x->request.idleTimeout = std::chrono::milliseconds(600000);
    std::thread worker([x] {
        x->response = net::fetch(x->request);
        x->done = true;
    });
    // The 1 s connect limit ends it; only a limit that does not apply keeps it waiting this long.
    const bool ended = QTest::qWaitFor([&] { return x->done.load(); }, testwait::scaled(10000));
    m_server->applyEnvironment();
    if (!ended) {
        worker.detach();
        QFAIL("the request outlived its connect limit");
    }
    worker.join();
    QCOMPARE(x->response.status, 0L);
    QVERIFY(!x->response.error.empty());
}

void TestHttp::proxyEnvironmentIgnored()
{
    m_server->route("GET", "/direct", Reply::text("direct"));
    const std::string proxy = "http://127.0.0.1:" + std::to_string(deadPort());
    const char *names[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
    for (const char *n : names)
        ::setenv(n, proxy.c_str(), 1);
    ::unsetenv("NO_PROXY");
    ::unsetenv("no_proxy");
    net::Request tls;
    tls.url = "https://live.douyin.com/direct";
    net::Request plain;
    plain.url = m_server->localUrl("/direct");
    net::Request plainHost;
    plainHost.url = "http://www.huya.com/direct";
    const net::Response a = net::fetch(tls);
    const net::Response b = net::fetch(plain);
    const net::Response c = net::fetch(plainHost);
    net::Session session;
    auto stream = session.openStream(tls);
    for (const char *n : names)
        ::unsetenv(n);
    QVERIFY2(a.ok(), a.error.c_str());
    QVERIFY2(b.ok(), b.error.c_str());
    QVERIFY2(c.ok(), c.error.c_str());
    QCOMPARE(stream->status(), 200L);
    QCOMPARE(m_server->requestsTo("/direct").size(), std::size_t(4));
}

void TestHttp::untrustedTlsFails()
{
    m_server->route("GET", "/tls", Reply::text("tls"));
    net::Request r;
    r.url = "https://live.douyin.com/tls";

    // The server's CA not among the trusted ones.
    m_server->applyEnvironment({}, false);
    const net::Response untrusted = net::fetch(r);
    net::Session session;
    auto stream = session.openStream(r);
    // A trusted CA, but a name the certificate does not carry.
    m_server->applyEnvironment({"not-on-the-cert.example:443:127.0.0.1:" + std::to_string(m_server->tlsPort())});
    net::Request wrongName;
    wrongName.url = "https://not-on-the-cert.example/tls";
    const net::Response misnamed = net::fetch(wrongName);
    const net::Response trusted = net::fetch(r);
    m_server->applyEnvironment();

    QVERIFY(!untrusted.ok());
    QCOMPARE(untrusted.status, 0L);
    QVERIFY(!untrusted.error.empty());
    QCOMPARE(stream->status(), 0L);
    QVERIFY(!misnamed.ok());
    QVERIFY2(trusted.ok(), trusted.error.c_str());
    QCOMPARE(m_server->requestsTo("/tls").size(), std::size_t(1));
}

void TestHttp::streamReadsInBoundedChunks()
{
    // A file of 200 000 bytes served at full speed with a Content-Length, read 7 bytes at a time.
    const QString path = QDir::temp().filePath(QStringLiteral("stream-source.bin"));
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = StreamBody::patternByte(i * 3);
    {
        std::ofstream out(path.toStdString(), std::ios::binary);
        out << content;
    }
    Reply reply;
    reply.status = 206;
    reply.contentType = "video/x-flv";
    reply.headers = {{"X-Z", "z"}, {"X-A", "a"}};
    StreamBody body;
    body.file = path.toStdString();
    body.length = content.size();
    body.framing = StreamBody::Framing::Length;
    reply.stream = body;
    m_server->route("GET", "/file.flv", reply, FakeServer::kStreamHostA);

    net::Session session;
    net::Request r;
    r.url = std::string("https://") + FakeServer::kStreamHostA + "/file.flv";
    auto stream = session.openStream(r);
    QVERIFY2(stream->status() == 206, stream->error().c_str());
    QCOMPARE(q(stream->header("content-type")), QStringLiteral("video/x-flv"));
    // Response headers in arrival order.
    int z = -1, a = -1;
    for (int i = 0; i < static_cast<int>(stream->headers().size()); ++i) {
        if (stream->headers()[i].first == "X-Z")
            z = i;
        if (stream->headers()[i].first == "X-A")
            a = i;
    }
    QVERIFY(z >= 0 && a > z);
    net::StreamResponse::ReadStatus last{};
    const std::string got = readAll(*stream, 7, &last);
    QCOMPARE(last, net::StreamResponse::ReadStatus::End);
    QCOMPARE(got.size(), content.size());
    QVERIFY(got == content);
    char buf[4];
    QCOMPARE(stream->read(buf, sizeof buf).status, net::StreamResponse::ReadStatus::End);
}

void TestHttp::streamOutlivesItsSession()
{
    // The adapters open each pull address in a session of its own and hand out only the stream.
    StreamBody body;
    body.generator = StreamBody::pattern();
    body.length = 300000;
    body.framing = StreamBody::Framing::Chunked;
    Reply reply;
    reply.stream = body;
    m_server->route("GET", "/alone.flv", reply, FakeServer::kStreamHostA);

    std::unique_ptr<net::StreamResponse> stream;
    {
        net::Session session;
        net::Request r;
        r.url = std::string("https://") + FakeServer::kStreamHostA + "/alone.flv";
        stream = session.openStream(r);
    }
    QVERIFY2(stream->status() == 200, stream->error().c_str());
    net::StreamResponse::ReadStatus last{};
    const std::string got = readAll(*stream, 4096, &last);
    QCOMPARE(last, net::StreamResponse::ReadStatus::End);
    QCOMPARE(got.size(), std::size_t(300000));
    for (std::size_t i = 0; i < got.size(); i += 997)
        QCOMPARE(got[i], StreamBody::patternByte(i));
}

void TestHttp::streamCutOffIsAnError()
{
    Reply reply;
    StreamBody body;
    body.generator = StreamBody::pattern();
    body.cutAfter = 50000;
    reply.stream = body;
    m_server->route("GET", "/cut", reply, FakeServer::kStreamHostB);
    net::Session session;
    net::Request r;
    r.url = std::string("https://") + FakeServer::kStreamHostB + "/cut";
    auto stream = session.openStream(r);
    QCOMPARE(stream->status(), 200L);
    net::StreamResponse::ReadStatus last{};
    const std::string got = readAll(*stream, 4096, &last);
    QCOMPARE(last, net::StreamResponse::ReadStatus::Error);
    QCOMPARE(got.size(), std::size_t(50000));
}

void TestHttp::streamRedirectFollowed()
{
    m_server->route("GET", "/live.flv",
                    Reply::redirect(std::string("https://") + FakeServer::kStreamHostC + "/real.flv"),
                    FakeServer::kStreamHostB);
    Reply reply;
    StreamBody body;
    body.generator = StreamBody::pattern();
    body.length = 1000;
    reply.stream = body;
    m_server->route("GET", "/real.flv", reply, FakeServer::kStreamHostC);
    net::Session session;
    net::Request r;
    r.url = std::string("https://") + FakeServer::kStreamHostB + "/live.flv";
    r.followRedirects = false;
    auto first = session.openStream(r);
    QCOMPARE(first->status(), 302L);
    QCOMPARE(q(first->header("Location")), q(std::string("https://") + FakeServer::kStreamHostC + "/real.flv"));
    first->close();
    r.followRedirects = true;
    auto second = session.openStream(r);
    QCOMPARE(second->status(), 200L);
    net::StreamResponse::ReadStatus last{};
    QCOMPARE(readAll(*second, 100, &last).size(), std::size_t(1000));
    QCOMPARE(last, net::StreamResponse::ReadStatus::End);
}

void TestHttp::streamCloseEndsServerConnection()
{
    Reply reply;
    StreamBody body;
    body.generator = StreamBody::pattern(); // endless
    body.bytesPerSecond = 2 * 1024 * 1024;
    reply.stream = body;
    m_server->route("GET", "/endless.flv", reply, FakeServer::kStreamHostA);
    net::Session session;
    net::Request r;
    r.url = std::string("https://") + FakeServer::kStreamHostA + "/endless.flv";
    auto stream = session.openStream(r);
    QCOMPARE(stream->status(), 200L);
    char buf[8192];
    std::size_t total = 0;
    while (total < 100000) {
        const auto res = stream->read(buf, sizeof buf);
        QCOMPARE(res.status, net::StreamResponse::ReadStatus::Data);
        total += res.size;
    }
    const auto log = m_server->requestsTo("/endless.flv");
    QCOMPARE(log.size(), std::size_t(1));
    QVERIFY(!m_server->connectionEnded(log[0].connection));
    stream->close();
    QCOMPARE(stream->read(buf, sizeof buf).status, net::StreamResponse::ReadStatus::End);
    QVERIFY(m_server->waitForConnectionEnd(log[0].connection));

    // Dropping the object does the same.
    m_server->clearLog();
    stream = session.openStream(r);
    QCOMPARE(stream->status(), 200L);
    QCOMPARE(stream->read(buf, sizeof buf).status, net::StreamResponse::ReadStatus::Data);
    const int second = m_server->requests().at(0).connection;
    stream.reset();
    QVERIFY(m_server->waitForConnectionEnd(second));
}

void TestHttp::streamOfOneGigabyteInBoundedMemory()
{
    const std::uint64_t size = 1024ull * 1024 * 1024;
    Reply reply;
    reply.contentType = "video/x-flv";
    StreamBody body;
    body.generator = StreamBody::pattern();
    body.length = size;
    body.framing = StreamBody::Framing::Length;
    reply.stream = body;
    m_server->route("GET", "/big.flv", reply);

    const long before = peakRssKb();
    QVERIFY(before > 0);
    net::Session session;
    net::Request r;
    r.url = m_server->localUrl("/big.flv");
    auto stream = session.openStream(r);
    QCOMPARE(stream->status(), 200L);
    std::vector<char> buf(256 * 1024);
    std::uint64_t total = 0;
    bool samplesMatch = true;
    for (;;) {
        const auto res = stream->read(buf.data(), buf.size());
        if (res.status != net::StreamResponse::ReadStatus::Data) {
            QCOMPARE(res.status, net::StreamResponse::ReadStatus::End);
            break;
        }
        QVERIFY(res.size <= buf.size());
        if (res.size > 0 && (buf[0] != StreamBody::patternByte(total) ||
                             buf[res.size - 1] != StreamBody::patternByte(total + res.size - 1)))
            samplesMatch = false;
        total += res.size;
    }
    const long after = peakRssKb();
    QCOMPARE(total, size);
    QVERIFY(samplesMatch);
    const long growthMb = (after - before) / 1024;
    qInfo("peak RSS grew by %ld MB while reading %llu MB", growthMb, static_cast<unsigned long long>(size >> 20));
    QVERIFY2(growthMb < 64, qPrintable(QStringLiteral("peak RSS grew by %1 MB").arg(growthMb)));
}

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
