#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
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
    explicit RawConnection(int port, const std::string &address = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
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
    // Everything until the server closes or `waitMs` pass.
    std::string readAll(int waitMs) const
    {
        std::string got;
        QElapsedTimer timer;
        timer.start();
        char buf[4096];
        while (timer.elapsed() < waitMs) {
            if (!serverSpoke(50))
                continue;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, std::size_t(n));
        }
        return got;
    }
    // True when the server has closed its end: reading gives the end (or a reset) at once.
    bool closedByServer(int waitMs) const
    {
        QElapsedTimer timer;
        timer.start();
        char buf[4096];
        while (timer.elapsed() < waitMs) {
            if (!serverSpoke(50))
                continue;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return true;
        }
        return false;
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

// How many answers a text holds, read one after the other by their Content-Length.
int answerCount(const std::string &text)
{
    int n = 0;
    std::size_t at = 0;
    while (text.compare(at, 9, "HTTP/1.1 ") == 0) {
        ++n;
        const std::size_t end = text.find("\r\n\r\n", at);
        if (end == std::string::npos)
            break;
        const std::string head = text.substr(at, end - at);
        static const QRegularExpression re(QStringLiteral("\r\ncontent-length: *(\\d+)"),
                                           QRegularExpression::CaseInsensitiveOption);
        const auto m = re.match(QString::fromStdString(head));
        at = end + 4 + (m.hasMatch() ? m.captured(1).toULongLong() : 0);
    }
    return n;
}

// The resident memory of a process in KiB, from /proc; -1 when it cannot be read.
long residentKiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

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
    void answerWhileThousandConnectionsHang_data();
    void answerWhileThousandConnectionsHang();
    void headerFloodKeepsMemorySmall();
    void connectionClosedAfterAnError_data();
    void connectionClosedAfterAnError();
    void duplicateContentLengthRefused_data();
    void duplicateContentLengthRefused();
    void deadlineCountsForEachRequest();
    void oneAddressHoldsAtMost64Connections();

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
    // Each line names the client.
    QVERIFY2(log.contains("127.0.0.1 GET /api/recordapp/getCookies2 -> 200"), log.constData());
    // A path is one line of the log whatever it holds.
    QCOMPARE(get(m_service, "/x%0aFORGED%1b[31m").status, 404L);
    QTRY_VERIFY_WITH_TIMEOUT(m_service.errorOutput().contains("FORGED"), testwait::scaled(5000));
    QVERIFY2(!m_service.errorOutput().contains("\nFORGED"), m_service.errorOutput().constData());
    QVERIFY(!m_service.errorOutput().contains("\x1b"));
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

void TestKorvaneService::answerWhileThousandConnectionsHang_data()
{
    QTest::addColumn<bool>("trickle"); // each sends a byte of its head every 0.5 s
    QTest::newRow("idle") << false;
    QTest::newRow("slow") << true;
}

void TestKorvaneService::answerWhileThousandConnectionsHang()
{
    QFETCH(bool, trickle);
    constexpr int kClients = 1000;
    std::vector<std::unique_ptr<RawConnection>> hanging;
    hanging.reserve(kClients);
    for (int i = 0; i < kClients; ++i) {
        hanging.push_back(std::make_unique<RawConnection>(m_service.port()));
        QVERIFY(hanging.back()->isOpen());
        if (trickle)
            QVERIFY(hanging.back()->send("GET /api/recordapp/checkversion?ver=1.2 HTTP/1.1\r\nX-Slow: "));
    }
    std::atomic<bool> done{false};
    std::thread trickler([&] {
        while (trickle && !done) {
            for (const auto &c : hanging)
                c->send("a");
            for (int i = 0; i < 10 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Let the server take them all in before the real request.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    QElapsedTimer timer;
    timer.start();
    net::Request request;
    request.url = m_service.baseUrl().toStdString() + "/api/recordapp/getCookies2?keycode=&ver=1.2";
    request.idleTimeout = std::chrono::milliseconds(20000);
    const net::Response r = net::fetch(request);
    const qint64 took = timer.elapsed();
    done = true;
    trickler.join();
    qInfo("answered in %lld ms beside %d %s connections", took, kClients, trickle ? "slow" : "idle");
    QCOMPARE(r.status, 200L);
    QCOMPARE(decipher(r).toUtf8(),
             QByteArray::fromStdString(nlohmann::ordered_json::parse(kPool.toStdString()).dump()));
    // Not a measurement: far above the second it takes, far below the half minute it took
    // when each connection held a thread.
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
}

void TestKorvaneService::headerFloodKeepsMemorySmall()
{
    // 64 connections each stream 2 MiB of header lines: each is refused once its head passes the
    // connection's budget, and the service stays small.
    constexpr int kClients = 64;
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < kClients; ++i) {
        flood.push_back(std::make_unique<RawConnection>(m_service.port()));
        QVERIFY(flood.back()->isOpen());
        QVERIFY(flood.back()->send("GET /api/recordapp/checkversion?ver=1.2 HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    const std::string lines = [] {
        std::string one = "X-Flood: " + std::string(1000, 'f') + "\r\n";
        std::string many;
        for (int i = 0; i < 64; ++i)
            many += one;
        return many;
    }();
    int refused = 0;
    for (int round = 0; round < 32; ++round) {
        for (auto &c : flood) {
            if (c && !c->send(lines)) {
                c.reset();
                ++refused;
            }
        }
    }
    long peak = residentKiB(m_service.process().processId());
    for (auto &c : flood) {
        if (c) {
            const std::string answer = c->readHead(testwait::scaled(5000));
            QVERIFY2(answer.empty() || answer.rfind("HTTP/1.1 431 ", 0) == 0 || answer.rfind("HTTP/1.1 400 ", 0) == 0,
                     answer.c_str());
            ++refused;
        }
    }
    peak = std::max(peak, residentKiB(m_service.process().processId()));
    qInfo("service resident after the flood: %ld KiB", peak);
    QCOMPARE(refused, kClients);
    QVERIFY(peak > 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's shadow memory and its quarantine of freed blocks make the figure meaningless.)
    QVERIFY2(peak < 64 * 1024, qPrintable(QString::number(peak)));
#endif
    QCOMPARE(get(m_service, "/api/recordapp/checkversion?ver=1.2").status, 200L);
}

void TestKorvaneService::connectionClosedAfterAnError_data()
{
    // A bad request followed, on the same connection, by one that would be answered with 200.
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("malformed query") << QByteArray(
                                            "GET /api/recordapp/checkversion?ver=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                     << QByteArray("400");
    QTest::newRow("header line without a colon")
        << QByteArray("GET /api/recordapp/checkversion?ver=1.2 HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon here\r\n\r\n")
        << QByteArray("400");
    QTest::newRow("no Host") << QByteArray("GET /api/recordapp/checkversion?ver=1.2 HTTP/1.1\r\n\r\n")
                             << QByteArray("400");
    QTest::newRow("unknown path") << QByteArray("GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                                  << QByteArray("404");
    // The body of a refused request is never read as the next request.
    QTest::newRow("body too large, a request in it")
        << QByteArray("GET /api/recordapp/checkversion?ver=1.2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
                      "70000\r\n\r\n")
        << QByteArray("413");
}

void TestKorvaneService::connectionClosedAfterAnError()
{
    QFETCH(QByteArray, bad);
    QFETCH(QByteArray, status);
    QVERIFY(writeFileAtomically(m_versionFile, R"({"code": 404, "msg": "none"})"));
    RawConnection c(m_service.port());
    QVERIFY(c.isOpen());
    const std::string good = checkVersionHead("");
    c.send(bad.toStdString() + good);
    const std::string got = c.readAll(testwait::scaled(8000));
    QVERIFY2(got.rfind("HTTP/1.1 " + status.toStdString() + " ", 0) == 0, got.c_str());
    QVERIFY2(answerCount(got) == 1, got.c_str());
    QVERIFY(c.closedByServer(testwait::scaled(2000)));
}

void TestKorvaneService::duplicateContentLengthRefused_data()
{
    QTest::addColumn<QByteArray>("lengths");
    QTest::newRow("the same twice") << QByteArray("Content-Length: 3\r\nContent-Length: 3\r\n");
    QTest::newRow("two different") << QByteArray("Content-Length: 3\r\nContent-Length: 60\r\n");
    QTest::newRow("a list in one") << QByteArray("Content-Length: 3, 60\r\n");
}

void TestKorvaneService::duplicateContentLengthRefused()
{
    QFETCH(QByteArray, lengths);
    QVERIFY(writeFileAtomically(m_versionFile, R"({"code": 404, "msg": "none"})"));
    RawConnection c(m_service.port());
    QVERIFY(c.isOpen());
    c.send(checkVersionHead(lengths.toStdString()) + "abc" + checkVersionHead(""));
    const std::string got = c.readAll(testwait::scaled(8000));
    QVERIFY2(got.rfind("HTTP/1.1 400 ", 0) == 0, got.c_str());
    QVERIFY2(answerCount(got) == 1, got.c_str());
}

void TestKorvaneService::deadlineCountsForEachRequest()
{
    // Two kept-alive connections side by side, for longer than one request's 5 s. On the first,
    // prompt requests come every 1.3 s: each has a deadline of its own, so none is cut off. On the
    // second, the first request is answered and the next trickles in a byte every 0.5 s: its own
    // deadline cuts it off, although the connection's first request was in time.
    QVERIFY(writeFileAtomically(m_versionFile, R"({"code": 404, "msg": "none"})"));
    RawConnection prompt(m_service.port());
    RawConnection slow(m_service.port());
    QVERIFY(prompt.isOpen() && slow.isOpen());
    QVERIFY(slow.send(checkVersionHead("")));
    QVERIFY(slow.readHead(testwait::scaled(3000)).rfind("HTTP/1.1 200 ", 0) == 0);
    slow.readAll(100); // the first answer's body
    QVERIFY(slow.send("GET /api/recordapp/checkversion?ver=1.2 HTTP/1.1\r\nX-Slow: "));
    QElapsedTimer timer;
    timer.start();
    int answered = 0;
    qint64 nextPrompt = 0;
    qint64 nextByte = 500;
    qint64 cutAfter = -1;
    while (timer.elapsed() < 6500 || (cutAfter < 0 && timer.elapsed() < 15000)) {
        if (timer.elapsed() < 6500 && timer.elapsed() >= nextPrompt) {
            QVERIFY(prompt.send(checkVersionHead("")));
            const std::string head = prompt.readHead(testwait::scaled(3000));
            QVERIFY2(
                head.rfind("HTTP/1.1 200 ", 0) == 0,
                qPrintable(QStringLiteral("after %1 ms: %2").arg(timer.elapsed()).arg(QString::fromStdString(head))));
            prompt.readAll(20);
            ++answered;
            nextPrompt += 1300;
        }
        if (cutAfter < 0) {
            if (slow.serverSpoke()) {
                cutAfter = timer.elapsed();
                QVERIFY2(slow.readHead(testwait::scaled(1000)).find(" 200 ") == std::string::npos, "answered");
            } else if (timer.elapsed() >= nextByte) {
                if (!slow.send("a"))
                    cutAfter = timer.elapsed();
                nextByte += 500;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    qInfo("%d prompt requests answered on one connection; the slow second request cut after %lld ms", answered,
          cutAfter);
    QVERIFY(answered >= 5);
    QVERIFY(cutAfter >= 0);
}

void TestKorvaneService::oneAddressHoldsAtMost64Connections()
{
    // Over TCP beyond loopback every client address has its own share of the connections.
    const std::string address = otherLocalAddress();
    if (address.empty())
        QSKIP("this machine has no address besides loopback");
    QProcess p;
    p.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-service"),
            {QStringLiteral("--pool"), m_service.poolFile(), QStringLiteral("--host"), QString::fromStdString(address),
             QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(p.waitForStarted(testwait::scaled(10000)));
    static const QRegularExpression re(QStringLiteral("listening on [0-9.]+:(\\d+)"));
    int port = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (p.canReadLine())
                port = re.match(QString::fromUtf8(p.readLine())).captured(1).toInt();
            return port > 0 || p.state() == QProcess::NotRunning;
        },
        testwait::scaled(15000)));
    QVERIFY(port > 0);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawConnection>(port, address));
        QVERIFY(held.back()->isOpen());
    }
    // The server has taken them all in before the next one comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RawConnection extra(port, address);
    QVERIFY(extra.isOpen()); // the kernel accepts; the server closes it at once
    QVERIFY(extra.closedByServer(testwait::scaled(1000)));
    for (const auto &c : held)
        QVERIFY(!c->serverSpoke());
    // One of them gone, another may come and is answered.
    held.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RawConnection next(port, address);
    QVERIFY(next.send(checkVersionHead("")));
    QVERIFY(next.readHead(testwait::scaled(3000)).rfind("HTTP/1.1 200 ", 0) == 0);
    p.kill();
    p.waitForFinished(testwait::scaled(5000));
}

QTEST_GUILESS_MAIN(TestKorvaneService)
#include "tst_korvane_service.moc"
