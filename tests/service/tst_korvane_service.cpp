#include <QElapsedTimer>
#include <QtTest>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cookies/cookie_manager.h"
#include "net/http.h"
#include "service_process.h"
#include "test_wait.h"

namespace {

const QByteArray kPool =
    R"([[{"id": 1, "cookie": "sessionid=secret-dy"}], [], [{"id": "h", "cookie": "hy=secret-hy"}]])";

net::Response get(const ServiceProcess &service, const std::string &target)
{
    net::Request request;
    request.url = service.baseUrl().toStdString() + target;
    return net::fetch(request);
}

// What a client gets out of an answer: the pool text, deciphered with the shared key.
QString decipher(const net::Response &response)
{
    const nlohmann::json body = nlohmann::json::parse(response.body);
    CookieManager manager;
    return manager.data_decrypt(QString::fromStdString(body.at("data").get<std::string>()),
                                QString::fromStdString(body.at("key").get<std::string>()));
}

// An IPv4 address of this machine other than loopback, or "".
std::string otherLocalAddress()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::string found;
    for (ifaddrs *a = list; a && found.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        found = text;
    }
    freeifaddrs(list);
    return found;
}

// A plain TCP client of the service for what an HTTP client library would not send: bodies of any
// framing, heads sent a byte at a time, connections that say nothing.
class RawConnection
{
public:
    explicit RawConnection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(std::uint16_t(port));
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool isOpen() const { return m_fd >= 0; }
    bool send(const std::string &data) const
    {
        return ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    }
    // The server has answered or closed: something to read, or the end.
    bool serverSpoke(int waitMs = 0) const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, waitMs) > 0;
    }
    // What arrives until the head of an answer is complete, the server closes, or `waitMs` pass.
    std::string readHead(int waitMs) const
    {
        std::string got;
        QElapsedTimer timer;
        timer.start();
        char buf[4096];
        while (got.find("\r\n\r\n") == std::string::npos && timer.elapsed() < waitMs) {
            if (!serverSpoke(50))
                continue;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, std::size_t(n));
        }
        return got;
    }

private:
    int m_fd = -1;
};

std::string checkVersionHead(const std::string &extra)
{
    return "GET /api/recordapp/checkversion?ver=1.2 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

} // namespace

class TestKorvaneService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void answersThePool();
    void freshIvEveryAnswer();
    void malformedQueries_data();
    void malformedQueries();
    void unknownPath();
    void reloadsThePoolFile();
    void deeplyNestedPoolIsServed();
    void refusesABadPoolFileAtStart_data();
    void refusesABadPoolFileAtStart();
    void helpExplainsThePoolFile();
    void refusesABadKey();
    void loopbackOnlyByDefault();
    void logsWithoutSecrets();
    void checkVersion_data();
    void checkVersion();
    void bodyOverTheLimitIsRefused_data();
    void bodyOverTheLimitIsRefused();
    void slowHeadIsCutOff();
    void idleConnectionsDoNotHoldTheAnswers();
    void thousandConcurrentRequestsAnswered();

private:
    QString m_versionFile;
    PoolService m_service;
};

void TestKorvaneService::initTestCase()
{
    m_versionFile = m_service.filePath(QStringLiteral("version.json"));
    QVERIFY(writeFileAtomically(m_versionFile, "{}"));
    QVERIFY(m_service.startWithPool(kPool, {QStringLiteral("--version-file"), m_versionFile}));
}

void TestKorvaneService::init()
{
    QVERIFY(m_service.writePool(kPool));
}

void TestKorvaneService::answersThePool()
{
    const net::Response r = get(m_service, "/api/recordapp/getCookies2?keycode=0a1b2c&ver=1.2");
    QCOMPARE(r.status, 200L);
    const nlohmann::json body = nlohmann::json::parse(r.body);
    QCOMPARE(body.at("code").get<int>(), 200);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                .match(QString::fromStdString(body.at("key").get<std::string>()))
                .hasMatch());
    // The file's pool, entries with their members in the file's order.
    QCOMPARE(decipher(r), QString::fromUtf8(nlohmann::ordered_json::parse(kPool.toStdString()).dump().c_str()));
    // An empty keycode is what a machine without an identifier sends.
    QCOMPARE(get(m_service, "/api/recordapp/getCookies2?keycode=&ver=1.2").status, 200L);
}

void TestKorvaneService::freshIvEveryAnswer()
{
    std::set<std::string> ivs;
    std::set<std::string> data;
    for (int i = 0; i < 6; ++i) {
        const net::Response r = get(m_service, "/api/recordapp/getCookies2?keycode=&ver=1.2");
        const nlohmann::json body = nlohmann::json::parse(r.body);
        ivs.insert(body.at("key").get<std::string>());
        data.insert(body.at("data").get<std::string>());
        QCOMPARE(decipher(r).toUtf8(),
                 QByteArray::fromStdString(nlohmann::ordered_json::parse(kPool.toStdString()).dump()));
    }
    QCOMPARE(ivs.size(), std::size_t(6));
    QCOMPARE(data.size(), std::size_t(6));
}

void TestKorvaneService::malformedQueries_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("no query") << QByteArray("/api/recordapp/getCookies2");
    QTest::newRow("no ver") << QByteArray("/api/recordapp/getCookies2?keycode=ab");
    QTest::newRow("no keycode") << QByteArray("/api/recordapp/getCookies2?ver=1.2");
    QTest::newRow("upper-case keycode") << QByteArray("/api/recordapp/getCookies2?keycode=AB&ver=1.2");
    QTest::newRow("odd keycode") << QByteArray("/api/recordapp/getCookies2?keycode=abc&ver=1.2");
    QTest::newRow("keycode of 192") << "/api/recordapp/getCookies2?keycode=" + QByteArray(192, 'a') + "&ver=1.2";
    QTest::newRow("keycode with quote") << QByteArray("/api/recordapp/getCookies2?keycode=ab%27&ver=1.2");
    QTest::newRow("ver with letters") << QByteArray("/api/recordapp/getCookies2?keycode=ab&ver=1.2beta");
    QTest::newRow("empty ver") << QByteArray("/api/recordapp/getCookies2?keycode=ab&ver=");
    QTest::newRow("checkversion without ver") << QByteArray("/api/recordapp/checkversion");
    QTest::newRow("checkversion with a bad ver") << QByteArray("/api/recordapp/checkversion?ver=..%2F1");
}

void TestKorvaneService::malformedQueries()
{
    QFETCH(QByteArray, target);
    const net::Response r = get(m_service, target.toStdString());
    QCOMPARE(r.status, 400L);
    const nlohmann::json body = nlohmann::json::parse(r.body);
    QCOMPARE(body.at("code").get<int>(), 400);
    QVERIFY(body.at("msg").is_string());
    QVERIFY(!body.contains("data"));
}

void TestKorvaneService::unknownPath()
{
    const net::Response r = get(m_service, "/api/recordapp/other");
    QCOMPARE(r.status, 404L);
    QCOMPARE(nlohmann::json::parse(r.body).at("code").get<int>(), 404);
}

void TestKorvaneService::reloadsThePoolFile()
{
    const QByteArray next = R"([[{"id": 7, "cookie": "next=1"}]])";
    QVERIFY(m_service.writePool(next));
    QCOMPARE(decipher(get(m_service, "/api/recordapp/getCookies2?keycode=&ver=1.2")),
             QStringLiteral(R"([[{"id":7,"cookie":"next=1"}]])"));
    // A broken file keeps the last good pool in service.
    for (const QByteArray &broken : {QByteArray("[[{\"id\": 8"), QByteArray(R"({"id": 8})"),
                                     QByteArray(R"([[{"id": 8}]])"), QByteArray(R"([{"id": 8, "cookie": "x"}])")}) {
        QVERIFY(m_service.writePool(broken));
        QCOMPARE(decipher(get(m_service, "/api/recordapp/getCookies2?keycode=&ver=1.2")),
                 QStringLiteral(R"([[{"id":7,"cookie":"next=1"}]])"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_service.errorOutput().contains("keeping the last good pool"), testwait::scaled(5000));
}

void TestKorvaneService::deeplyNestedPoolIsServed()
{
    // A member nested far deeper than any client reads: the service hands the file out as it
    // stands (a client's own limits are then what a test exercises) instead of overflowing its
    // stack while writing it out.
    const QByteArray deep =
        R"([[{"id": 1, "cookie": "a=1", "x": )" + QByteArray(300000, '[') + QByteArray(300000, ']') + "}]]";
    QVERIFY(m_service.writePool(deep));
    const net::Response r = get(m_service, "/api/recordapp/getCookies2?keycode=&ver=1.2");
    QCOMPARE(r.status, 200L);
    QCOMPARE(decipher(r).toUtf8(), deep);
    // Still serving afterwards.
    QVERIFY(m_service.writePool(kPool));
    QCOMPARE(get(m_service, "/api/recordapp/getCookies2?keycode=&ver=1.2").status, 200L);
}

void TestKorvaneService::refusesABadPoolFileAtStart_data()
{
    QTest::addColumn<QByteArray>("pool");
    QTest::newRow("not JSON") << QByteArray("[[");
    QTest::newRow("an object") << QByteArray(R"({"douyin": []})");
    QTest::newRow("entry without cookie") << QByteArray(R"([[{"id": 1}]])");
    QTest::newRow("cookie not text") << QByteArray(R"([[{"id": 1, "cookie": 5}]])");
    QTest::newRow("id is a list") << QByteArray(R"([[{"id": [1], "cookie": "a"}]])");
}

void TestKorvaneService::refusesABadPoolFileAtStart()
{
    QFETCH(QByteArray, pool);
    const QString file = m_service.filePath(QStringLiteral("bad.json"));
    QVERIFY(writeFileAtomically(file, pool));
    QProcess p;
    p.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-service"),
            {QStringLiteral("--pool"), file, QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(p.waitForFinished(testwait::scaled(10000)));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(!p.readAllStandardOutput().contains("listening"));
}

void TestKorvaneService::helpExplainsThePoolFile()
{
    QProcess p;
    p.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-service"), {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(testwait::scaled(10000)));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray help = p.readAllStandardOutput();
    for (const char *part :
         {"--pool", "\"id\"", "\"cookie\"", "Douyin", "Kuaishou", "Huya", "--version-file", "--host"})
        QVERIFY2(help.contains(part), part);

    QProcess none;
    none.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-service"), QStringList());
    QVERIFY(none.waitForFinished(testwait::scaled(10000)));
    QCOMPARE(none.exitCode(), 2);
}

void TestKorvaneService::refusesABadKey()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_COOKIE_AES_KEY"), QStringLiteral("not-a-key"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-service"),
            {QStringLiteral("--pool"), m_service.poolFile(), QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(p.waitForFinished(testwait::scaled(10000)));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("KORVANE_COOKIE_AES_KEY"));
}

void TestKorvaneService::loopbackOnlyByDefault()
{
    const std::string address = otherLocalAddress();
    if (address.empty())
        QSKIP("this machine has no address besides loopback");
    net::Request request;
    request.url =
        "http://" + address + ":" + std::to_string(m_service.port()) + "/api/recordapp/getCookies2?keycode=&ver=1.2";
    request.connectTimeout = std::chrono::milliseconds(5000);
    const net::Response r = net::fetch(request);
    QCOMPARE(r.status, 0L);
    QVERIFY(!r.error.empty());
}

void TestKorvaneService::logsWithoutSecrets()
{
    const std::string keycode = "5eed5eed5eed5eed";
    QCOMPARE(get(m_service, "/api/recordapp/getCookies2?keycode=" + keycode + "&ver=1.2").status, 200L);
    QCOMPARE(get(m_service, "/api/recordapp/getCookies2?keycode=ZZ&ver=1.2").status, 400L);
    QTRY_VERIFY_WITH_TIMEOUT(m_service.errorOutput().count("/api/recordapp/getCookies2") >= 2, testwait::scaled(5000));
    const QByteArray log = m_service.errorOutput();
    QVERIFY(!log.contains(keycode.c_str()));
    QVERIFY(!log.contains("secret-dy"));
    QVERIFY(!log.contains("adea8860"));
}

void TestKorvaneService::checkVersion_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("offer")
        << QByteArray(
               R"({"ver": "1.3", "download_url": "https://s.example/x", "filename": "K.exe", "sign": "00ff", "msg": "ok"})")
        << QByteArray(
               R"({"code":200,"ver":"1.3","download_url":"https://s.example/x","filename":"K.exe","sign":"00ff","msg":"ok"})");
    // A signed release: the signature goes out as the file holds it, for the updater to check.
    QTest::newRow("signed offer")
        << QByteArray(
               R"({"ver": "1.3", "download_url": "https://s.example/x", "filename": "K.exe", "sign": "00ff", )"
               R"("signature": "L3/HDNPYMoXWbFxojd0G6y+6Qn4T/H1pBc+OlIlWH8Fu4T3Tit5/UZrrQyOU/IOORjjnLsDcjJQJFwf5o73yCQ=="})")
        << QByteArray(
               R"({"code":200,"ver":"1.3","download_url":"https://s.example/x","filename":"K.exe","sign":"00ff",)"
               R"("signature":"L3/HDNPYMoXWbFxojd0G6y+6Qn4T/H1pBc+OlIlWH8Fu4T3Tit5/UZrrQyOU/IOORjjnLsDcjJQJFwf5o73yCQ=="})");
    QTest::newRow("no update") << QByteArray(R"({"code": 404, "msg": "没有新版本"})")
                               << QByteArray(R"({"code":404,"msg":"没有新版本"})");
    QTest::newRow("not an object") << QByteArray("[1]") << QByteArray();
    // Nested deeper than the service writes out again: answered as the file holds it.
    const QByteArray deep = QByteArray(300000, '[') + QByteArray(300000, ']');
    QTest::newRow("msg nested 300000 deep, with a code")
        << (R"({"code": 404, "msg": )" + deep + "}") << (R"({"code": 404, "msg": )" + deep + "}");
    QTest::newRow("msg nested 300000 deep, without a code")
        << (R"({"msg": )" + deep + "}") << (R"({"code":200,"msg": )" + deep + "}");
}

void TestKorvaneService::checkVersion()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, expected);
    QVERIFY(writeFileAtomically(m_versionFile, settings));
    const net::Response r = get(m_service, "/api/recordapp/checkversion?ver=1.2");
    if (expected.isEmpty()) {
        QCOMPARE(r.status, 500L);
        QCOMPARE(nlohmann::json::parse(r.body).at("code").get<int>(), 500);
        return;
    }
    QCOMPARE(r.status, 200L);
    QCOMPARE(QByteArray::fromStdString(r.body), expected);
}

void TestKorvaneService::bodyOverTheLimitIsRefused_data()
{
    QTest::addColumn<QByteArray>("head");   // header lines after the request line and Host
    QTest::addColumn<QByteArray>("body");   // what follows the head
    QTest::addColumn<QByteArray>("status"); // of the answer
    const QByteArray chunk = QByteArray::number(16 * 1024, 16) + "\r\n" + QByteArray(16 * 1024, 'a') + "\r\n";
    QTest::newRow("2 GiB announced, never sent")
        << QByteArray("Content-Length: 2147483648\r\n") << QByteArray() << QByteArray("413");
    QTest::newRow("64 KiB and a byte") << QByteArray("Content-Length: 65537\r\n") << QByteArray(65537, 'b')
                                       << QByteArray("413");
    // Chunks have no length to look at first: a Content-Length is asked for instead.
    QTest::newRow("chunks past 64 KiB") << QByteArray("Transfer-Encoding: chunked\r\n")
                                        << chunk.repeated(5) + "0\r\n\r\n"
                                        << QByteArray("411");
    QTest::newRow("64 KiB exactly") << QByteArray("Content-Length: 65536\r\n") << QByteArray(65536, 'b')
                                    << QByteArray("200");
}

void TestKorvaneService::bodyOverTheLimitIsRefused()
{
    // A body is never held past 64 KiB; one announced longer is refused without reading it.
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, status);
    QVERIFY(writeFileAtomically(m_versionFile, R"({"code": 404, "msg": "none"})"));
    RawConnection c(m_service.port());
    QVERIFY(c.isOpen());
    QVERIFY(c.send(checkVersionHead(head.toStdString())));
    // The server may answer (and close) before the whole body went out.
    c.send(body.toStdString());
    const std::string answer = c.readHead(testwait::scaled(10000));
    QVERIFY2(answer.rfind("HTTP/1.1 " + status.toStdString() + " ", 0) == 0, answer.c_str());
}

void TestKorvaneService::slowHeadIsCutOff()
{
    // A head sent a byte a second never waits 5 s for any one read, but must be in whole within
    // 5 s of its first byte: the server stops listening long before this trickle of 20 s ends.
    RawConnection c(m_service.port());
    QVERIFY(c.isOpen());
    QVERIFY(c.send("GET /api/recordapp/checkversion?ver=1.2 HTTP/1.1\r\nX-Slow: "));
    bool cut = false;
    for (int i = 0; i < 20 && !cut; ++i) {
        cut = c.serverSpoke(testwait::scaled(1000)) || !c.send("a");
    }
    QVERIFY(cut);
    // Whatever came (a 400, or nothing), it is not an answer to the request.
    const std::string answer = c.readHead(testwait::scaled(1000));
    QVERIFY2(answer.find(" 200 ") == std::string::npos, answer.c_str());
}

void TestKorvaneService::idleConnectionsDoNotHoldTheAnswers()
{
    // Connections that say nothing (more than the threads a default pool has here) take up no
    // answer's turn: an ordinary request is answered while they are all still open.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 32; ++i) {
        idle.push_back(std::make_unique<RawConnection>(m_service.port()));
        QVERIFY(idle.back()->isOpen());
    }
    const net::Response r = get(m_service, "/api/recordapp/getCookies2?keycode=&ver=1.2");
    QCOMPARE(r.status, 200L);
    int stillOpen = 0;
    for (const auto &c : idle)
        stillOpen += c->serverSpoke() ? 0 : 1;
    QCOMPARE(stillOpen, 32);
    // And they do not stay for ever: each is closed once it has waited its turn out.
    for (const auto &c : idle)
        QVERIFY(c->serverSpoke(testwait::scaled(10000)));
}

void TestKorvaneService::thousandConcurrentRequestsAnswered()
{
    constexpr int kClients = 1000;
    std::vector<std::unique_ptr<RawConnection>> clients;
    clients.reserve(kClients);
    const std::string request =
        "GET /api/recordapp/getCookies2?keycode=&ver=1.2 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawConnection>(m_service.port()));
        QVERIFY(clients.back()->isOpen());
        QVERIFY(clients.back()->send(request));
    }
    int answered = 0;
    for (const auto &c : clients) {
        const std::string head = c->readHead(testwait::scaled(30000));
        answered += head.rfind("HTTP/1.1 200 ", 0) == 0 ? 1 : 0;
    }
    QCOMPARE(answered, kClients);
}

QTEST_GUILESS_MAIN(TestKorvaneService)
#include "tst_korvane_service.moc"
