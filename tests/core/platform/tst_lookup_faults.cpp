#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cookies/service_settings.h"
#include "platform/douyin.h"
#include "platform/huya.h"
#include "platform/kuaishou.h"
#include "platform/live_platform.h"
#include "platform_fixture.h"

Q_DECLARE_METATYPE(LookupFault)

// Why each lookup of each adapter failed, against the fake platforms: a network fault (no answer,
// a cut-off body, a time limit, 5xx) or the platform's own refusal (403, 429, a page that says no).
namespace {

using platform_fixture::fixtureOf;

// Accepts connections on 127.0.0.1 and closes each at once, before any byte of an answer.
class ClosingListener
{
public:
    ClosingListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            qFatal("no listening socket");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                const int client = ::accept(m_fd, nullptr, nullptr);
                if (client >= 0)
                    ::close(client);
            }
        });
    }
    ~ClosingListener()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

QByteArray replacedOnce(QByteArray text, const QByteArray &from, const QByteArray &to)
{
    const int at = text.indexOf(from);
    if (at < 0)
        qFatal("no %s", from.constData());
    return text.replace(at, from.size(), to);
}

// Odd but ordinary answers made from the recorded pages: members null or of another type.
QByteArray oddPage(const QString &which)
{
    using platform_fixture::mutatedOf;
    if (which == QLatin1String("douyin room")) {
        // Title null, one pull address null.
        const QByteArray titled =
            mutatedOf("douyin", "live_room.html", R"(\"title\":\"晚间聊天{唱歌}局\")", R"(\"title\":null)");
        return replacedOnce(titled, R"(\"SD1\":\")", R"(\"SD1\":null,\"SD1_old\":\")");
    }
    if (which == QLatin1String("douyin room ended"))
        return mutatedOf("douyin", "homepage_live.html", R"(roomData\":{\"status\":2)", R"(roomData\":{\"status\":4)");
    if (which == QLatin1String("kuaishou room") || which == QLatin1String("kuaishou profile")) {
        // Name null, a numeric author id, the address of "高清" null.
        const bool page = which == QLatin1String("kuaishou room");
        const char *name = page ? "live_room.html" : "profile_live.json";
        const QByteArray author = page ? R"("author":{"id":"3xqwe7k5dhfmrsa","name":"小鹿丫Lulu")"
                                       : R"("author": {"id": "3xqwe7k5dhfmrsa", "name": "小鹿丫Lulu")";
        const QByteArray odd =
            page ? R"("author":{"id":3300112233,"name":null)" : R"("author": {"id": 3300112233, "name": null)";
        QByteArray text = mutatedOf("kuaishou", name, author, odd);
        const int hd = text.indexOf("kwai_actL_ol_act_11922838045_strL_origin_hd2000");
        const int url = text.lastIndexOf("\"url\"", hd);
        return text.left(url) + "\"url\": null, \"old\": \"" + text.mid(text.indexOf('"', url + 6) + 1);
    }
    // Huya: title null, the first source without its address.
    const QByteArray titled = mutatedOf("huya", "room_live.html", R"("introduction":"【国服第一】今晚冲分！")",
                                        R"("introduction":null)", "stream: ");
    return replacedOnce(titled, R"("sFlvUrl":)", R"("sFlvUrl":null,"old":)");
}

// One lookup of one adapter, and where its answer comes from.
struct Target
{
    int platform;
    const char *host;
    const char *path;
};

Target targetOf(const QString &op)
{
    if (op == QLatin1String("douyin room"))
        return {0, "live.douyin.com", "/614958372210"};
    if (op == QLatin1String("douyin homepage"))
        return {0, "www.douyin.com", "/user/SECUID"};
    if (op == QLatin1String("douyin share link"))
        return {0, "v.douyin.com", "/iRNBho6u/"};
    if (op == QLatin1String("douyin reflow"))
        return {0, "webcast.amemv.com", "/webcast/room/reflow/info/"};
    if (op == QLatin1String("kuaishou room"))
        return {1, "live.kuaishou.com", "/u/3xqwe7k5dhfmrsa"};
    if (op == QLatin1String("kuaishou profile"))
        return {1, "live.kuaishou.com", "/live_api/profile/public"};
    if (op == QLatin1String("kuaishou share link"))
        return {1, "v.kuaishou.com", "/s1"};
    return {2, "www.huya.com", "/21979"};
}

// The sound answer of each lookup: what it is when nothing goes wrong.
fake::Reply soundReply(const QString &op)
{
    using fake::Reply;
    if (op == QLatin1String("douyin room"))
        return Reply::html(fixtureOf("douyin", "live_room.html").toStdString());
    if (op == QLatin1String("douyin homepage"))
        return Reply::html(fixtureOf("douyin", "homepage_offline.html").toStdString());
    if (op == QLatin1String("douyin share link"))
        return Reply::redirect("https://webcast.amemv.com/douyin/webcast/reflow/7315428163522595622?u_code=1&"
                               "sec_user_id=MS4wLjAB&utm_source=copy");
    if (op == QLatin1String("douyin reflow"))
        return Reply::json(fixtureOf("douyin", "reflow_live.json").toStdString());
    if (op == QLatin1String("kuaishou room"))
        return Reply::html(fixtureOf("kuaishou", "live_room.html").toStdString());
    if (op == QLatin1String("kuaishou profile"))
        return Reply::json(fixtureOf("kuaishou", "profile_live.json").toStdString());
    if (op == QLatin1String("kuaishou share link"))
        return Reply::redirect("https://v.kuaishou.com/s2");
    return Reply::html(fixtureOf("huya", "room_live.html").toStdString());
}

LookupResult run(LivePlatform &adapter, const QString &op)
{
    if (op == QLatin1String("douyin room") || op == QLatin1String("kuaishou room"))
        return adapter.getVideoInfoById(op.startsWith(QLatin1String("douyin")) ? QStringLiteral("614958372210")
                                                                               : QStringLiteral("3xqwe7k5dhfmrsa"));
    if (op == QLatin1String("douyin homepage"))
        return adapter.getUserInfoByUserHomepage(QStringLiteral("SECUID"));
    if (op == QLatin1String("kuaishou profile"))
        return adapter.getUserInfoByUserHomepage(QStringLiteral("3xqwe7k5dhfmrsa"));
    if (op == QLatin1String("douyin share link") || op == QLatin1String("douyin reflow"))
        return adapter.getVideoInfoBySharelink(QStringLiteral("https://v.douyin.com/iRNBho6u/"));
    if (op == QLatin1String("kuaishou share link"))
        return adapter.getVideoInfoBySharelink(QStringLiteral("https://v.kuaishou.com/s1"));
    return adapter.getVideoInfoById(QStringLiteral("21979"));
}

} // namespace

class TestLookupFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void faults_data();
    void faults();
    void recordAfterAFaultClearsIt();
    void lookupsThatAskNothingAreRefusals();
    void streamFaults_data();
    void streamFaults();
    void liveCheck_data();
    void liveCheck();

private:
    std::unique_ptr<fake::FakeServer> m_server;
    ClosingListener m_closing;

    void serveSoundAnswers();
    void restoreEnvironment();
};

void TestLookupFaults::initTestCase()
{
    m_server = platform_fixture::startWithPool();
}

void TestLookupFaults::restoreEnvironment()
{
    m_server->applyEnvironment({m_server->plainEntry("127.0.0.1", service_settings::kServicePort)});
}

void TestLookupFaults::serveSoundAnswers()
{
    m_server->clearRoutes();
    for (const char *op : {"douyin room", "douyin homepage", "douyin share link", "douyin reflow", "kuaishou room",
                           "kuaishou profile", "kuaishou share link", "huya room"}) {
        const Target t = targetOf(QLatin1String(op));
        m_server->route("GET", t.path, soundReply(QLatin1String(op)), t.host);
    }
    // The Kuaishou share link's second hop and the page it leads to.
    m_server->route("GET", "/s2", fake::Reply::redirect("https://live.kuaishou.com/u/3xqwe7k5dhfmrsa"),
                    "v.kuaishou.com");
}

void TestLookupFaults::init()
{
    restoreEnvironment();
    serveSoundAnswers();
    m_server->clearLog();
}

void TestLookupFaults::faults_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<LookupFault>("fault");

    const char *ops[] = {"douyin room",   "douyin homepage",  "douyin share link",   "douyin reflow",
                         "kuaishou room", "kuaishou profile", "kuaishou share link", "huya room"};
    struct Row
    {
        const char *answer;
        bool hasRecord;
        LookupFault fault;
    };
    const Row rows[] = {
        {"sound", true, LookupFault::None},
        {"500", false, LookupFault::Network},
        {"503", false, LookupFault::Network},
        {"403", false, LookupFault::Refusal},
        {"429", false, LookupFault::Refusal},
        {"404", false, LookupFault::Refusal},
        {"page that says no", false, LookupFault::Refusal},
        {"body cut off", false, LookupFault::Network},
        {"connection refused", false, LookupFault::Network},
        {"closed without an answer", false, LookupFault::Network},
        {"certificate not trusted", false, LookupFault::Network},
    };
    for (const char *op : ops) {
        for (const Row &row : rows) {
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(op), QLatin1String(row.answer))))
                << QString::fromLatin1(op) << QString::fromLatin1(row.answer) << row.hasRecord << row.fault;
        }
    }
    // A server that never answers, where the lookup's time limit is short (Douyin 5 s, Huya 3 s).
    QTest::newRow("douyin room: no answer")
        << QStringLiteral("douyin room") << QStringLiteral("hang") << false << LookupFault::Network;
    QTest::newRow("huya room: no answer")
        << QStringLiteral("huya room") << QStringLiteral("hang") << false << LookupFault::Network;
    // Pages that parsed and said no.
    QTest::newRow("kuaishou room: risk-control page")
        << QStringLiteral("kuaishou room") << QStringLiteral("kuaishou refusal") << false << LookupFault::Refusal;
    QTest::newRow("douyin reflow: room not live")
        << QStringLiteral("douyin reflow") << QStringLiteral("reflow offline") << false << LookupFault::Refusal;
    // Answers that are no failure at all.
    QTest::newRow("douyin homepage: room ended")
        << QStringLiteral("douyin homepage") << QStringLiteral("room ended") << true << LookupFault::None;
    QTest::newRow("douyin room: not live")
        << QStringLiteral("douyin room") << QStringLiteral("room offline") << true << LookupFault::None;
}

void TestLookupFaults::faults()
{
    QFETCH(QString, op);
    QFETCH(QString, answer);
    QFETCH(bool, hasRecord);
    QFETCH(LookupFault, fault);

    using fake::Reply;
    const Target t = targetOf(op);
    if (answer.at(0).isDigit()) {
        // The sound body with another status.
        Reply reply = soundReply(op);
        reply.status = answer.toInt();
        reply.headers.clear();
        m_server->route("GET", t.path, reply, t.host);
    } else if (answer == QLatin1String("page that says no")) {
        m_server->route("GET", t.path, Reply::html("<html><body>验证码中间页</body></html>"), t.host);
    } else if (answer == QLatin1String("body cut off")) {
        const std::string body =
            op.contains(QLatin1String("share link")) ? std::string(4096, 'x') : soundReply(op).body;
        Reply reply = soundReply(op);
        fake::StreamBody stream;
        stream.generator = [body](std::uint64_t offset, char *buffer, std::size_t max) -> std::size_t {
            if (offset >= body.size())
                return 0;
            const std::size_t n = std::min<std::size_t>(max, body.size() - offset);
            std::memcpy(buffer, body.data() + offset, n);
            return n;
        };
        stream.framing = fake::StreamBody::Framing::Length;
        stream.length = body.size();
        stream.cutAfter = body.size() / 2;
        reply.stream = stream;
        reply.body.clear();
        m_server->route("GET", t.path, reply, t.host);
    } else if (answer == QLatin1String("hang")) {
        Reply reply = Reply::html("");
        reply.hang = true;
        m_server->route("GET", t.path, reply, t.host);
    } else if (answer == QLatin1String("kuaishou refusal")) {
        m_server->route("GET", t.path, Reply::html(fixtureOf("kuaishou", "refusal.html").toStdString()), t.host);
    } else if (answer == QLatin1String("reflow offline")) {
        m_server->route("GET", t.path, Reply::json(fixtureOf("douyin", "reflow_offline.json").toStdString()), t.host);
    } else if (answer == QLatin1String("room ended")) {
        m_server->route("GET", t.path, Reply::html(oddPage(QStringLiteral("douyin room ended")).toStdString()), t.host);
    } else if (answer == QLatin1String("room offline")) {
        m_server->route("GET", t.path, Reply::html(fixtureOf("douyin", "live_room_offline.html").toStdString()),
                        t.host);
    }

    // Transport faults that no server answer can make: the host's connection goes elsewhere (the
    // first matching entry wins), or the test CA is not trusted. Sessions read the environment
    // when the adapter is made.
    const auto sendHostTo = [&](int port) {
        const std::string entry = std::string(t.host) + ":443:127.0.0.1:" + std::to_string(port);
        qputenv("KORVANE_CONNECT_TO", QByteArray::fromStdString(entry + ";" + m_server->connectToValue()));
    };
    if (answer == QLatin1String("connection refused"))
        sendHostTo(1);
    else if (answer == QLatin1String("closed without an answer"))
        sendHostTo(m_closing.port());
    else if (answer == QLatin1String("certificate not trusted"))
        m_server->applyEnvironment({}, false);

    std::unique_ptr<LivePlatform> adapter = createPlatform(t.platform);
    QVERIFY(adapter);
    // A fault left from before must not show through.
    adapter->setLastFault(hasRecord ? LookupFault::Network : LookupFault::None);
    const LookupResult result = run(*adapter, op);
    restoreEnvironment();

    QCOMPARE(result.first.has_value(), hasRecord);
    QCOMPARE(adapter->lastFault(), fault);
    // The answer under test was the one asked for (the transport rows never reach the server).
    const bool reachesServer = answer != QLatin1String("connection refused") &&
                               answer != QLatin1String("closed without an answer") &&
                               answer != QLatin1String("certificate not trusted");
    if (reachesServer)
        QVERIFY(!m_server->requestsTo(t.path).empty());
}

void TestLookupFaults::recordAfterAFaultClearsIt()
{
    using fake::Reply;
    const Target t = targetOf(QStringLiteral("douyin room"));
    DouYin adapter;
    m_server->route("GET", t.path, Reply::html("busy", 503), t.host);
    QVERIFY(!adapter.getVideoInfoById(QStringLiteral("614958372210")).first);
    QCOMPARE(adapter.lastFault(), LookupFault::Network);
    m_server->route("GET", t.path, soundReply(QStringLiteral("douyin room")), t.host);
    QVERIFY(adapter.getVideoInfoById(QStringLiteral("614958372210")).first);
    QCOMPARE(adapter.lastFault(), LookupFault::None);
    m_server->route("GET", t.path, Reply::html("denied", 403), t.host);
    QVERIFY(!adapter.getVideoInfoById(QStringLiteral("614958372210")).first);
    QCOMPARE(adapter.lastFault(), LookupFault::Refusal);
}

void TestLookupFaults::lookupsThatAskNothingAreRefusals()
{
    // Whatever the last lookup left, one that gives nothing without asking anything is no network fault.
    Huya huya;
    huya.setLastFault(LookupFault::Network);
    QVERIFY(!huya.getUserInfoByUserHomepage(QStringLiteral("1")).first);
    QCOMPARE(huya.lastFault(), LookupFault::Refusal);
    huya.setLastFault(LookupFault::None);
    QVERIFY(!huya.getVideoInfoBySharelink(QStringLiteral("https://v.huya.com/x")).first);
    QCOMPARE(huya.lastFault(), LookupFault::Refusal);
    DouYin douyin;
    douyin.setLastFault(LookupFault::Network);
    QVERIFY(!douyin.getUserInfoByUserHomepage().first);
    QCOMPARE(douyin.lastFault(), LookupFault::Refusal);
    QCOMPARE(m_server->requestCount(), std::size_t(0));
}

void TestLookupFaults::streamFaults_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<LookupFault>("fault");
    for (int platform = 0; platform < 3; ++platform) {
        const QString name = QStringLiteral("platform %1: ").arg(platform);
        QTest::newRow(qPrintable(name + QStringLiteral("200"))) << platform << 200 << true << LookupFault::None;
        QTest::newRow(qPrintable(name + QStringLiteral("404"))) << platform << 404 << true << LookupFault::None;
        QTest::newRow(qPrintable(name + QStringLiteral("403"))) << platform << 403 << true << LookupFault::Refusal;
        QTest::newRow(qPrintable(name + QStringLiteral("502"))) << platform << 502 << true << LookupFault::Network;
        QTest::newRow(qPrintable(name + QStringLiteral("no server"))) << platform << 0 << false << LookupFault::Network;
    }
}

void TestLookupFaults::streamFaults()
{
    QFETCH(int, platform);
    QFETCH(int, status);
    QFETCH(bool, opened);
    QFETCH(LookupFault, fault);
    m_server->route("GET", "/stage/s.flv", fake::Reply::text("FLV", status == 0 ? 200 : status),
                    fake::FakeServer::kStreamHostA);
    const QString url = status == 0 ? QStringLiteral("https://") + QLatin1String(fake::FakeServer::kClosedStreamHost) +
                                          QStringLiteral("/s.flv")
                                    : QStringLiteral("https://") + QLatin1String(fake::FakeServer::kStreamHostA) +
                                          QStringLiteral("/stage/s.flv");
    std::unique_ptr<LivePlatform> adapter = createPlatform(platform);
    const std::unique_ptr<net::StreamResponse> stream = adapter->requestVideoStream(url);
    QCOMPARE(stream != nullptr, opened);
    QCOMPARE(adapter->lastFault(), fault);
}

void TestLookupFaults::liveCheck_data()
{
    // A monitored streamer's check as the recording task makes it, with odd but ordinary answers.
    QTest::addColumn<int>("platform");
    QTest::addColumn<QString>("web_rid");
    QTest::addColumn<QString>("sec_uid");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<int>("qualities"); // 0: not live
    QTest::addColumn<LookupFault>("fault");

    const QString rid = QStringLiteral("614958372210");
    const QString none;
    const QString sec = QStringLiteral("SECUID");
    const QString ks = QStringLiteral("3xqwe7k5dhfmrsa");
    QTest::newRow("douyin by web_rid: title null, one pull address null")
        << 0 << rid << sec << QStringLiteral("douyin odd room") << true << 4 << LookupFault::None;
    QTest::newRow("douyin by web_rid: not live")
        << 0 << rid << sec << QStringLiteral("douyin offline room") << true << 0 << LookupFault::None;
    QTest::newRow("douyin by web_rid: 502")
        << 0 << rid << sec << QStringLiteral("douyin 502") << false << 0 << LookupFault::Network;
    QTest::newRow("douyin by sec_uid: room ended")
        << 0 << none << sec << QStringLiteral("douyin room ended") << true << 0 << LookupFault::None;
    QTest::newRow("douyin by sec_uid: live, room title null")
        << 0 << none << sec << QStringLiteral("douyin live homepage, odd room") << true << 4 << LookupFault::None;
    QTest::newRow("douyin by sec_uid: live, room ended since")
        << 0 << none << sec << QStringLiteral("douyin live homepage, offline room") << true << 0 << LookupFault::None;
    QTest::newRow("douyin by sec_uid: live, room page 503")
        << 0 << none << sec << QStringLiteral("douyin live homepage, room 503") << false << 0 << LookupFault::Network;
    QTest::newRow("kuaishou: name null, numeric id, one address null")
        << 1 << ks << ks << QStringLiteral("kuaishou odd") << true << 2 << LookupFault::None;
    QTest::newRow("kuaishou: refused both ways")
        << 1 << ks << ks << QStringLiteral("kuaishou refused") << false << 0 << LookupFault::Refusal;
    QTest::newRow("kuaishou: servers failing")
        << 1 << ks << ks << QStringLiteral("kuaishou 502") << false << 0 << LookupFault::Network;
    QTest::newRow("huya: title null, one source without address")
        << 2 << QStringLiteral("21979") << none << QStringLiteral("huya odd") << true << 4 << LookupFault::None;
}

void TestLookupFaults::liveCheck()
{
    QFETCH(int, platform);
    QFETCH(QString, web_rid);
    QFETCH(QString, sec_uid);
    QFETCH(QString, answers);
    QFETCH(bool, hasRecord);
    QFETCH(int, qualities);
    QFETCH(LookupFault, fault);

    using fake::Reply;
    const auto page = [](const char *platformName, const char *name) {
        return Reply::html(fixtureOf(platformName, name).toStdString());
    };
    const char *room = "/614958372210";
    const char *home = "/user/SECUID";
    if (answers == QLatin1String("douyin odd room")) {
        m_server->route("GET", room, Reply::html(oddPage(QStringLiteral("douyin room")).toStdString()),
                        "live.douyin.com");
    } else if (answers == QLatin1String("douyin offline room")) {
        m_server->route("GET", room, page("douyin", "live_room_offline.html"), "live.douyin.com");
    } else if (answers == QLatin1String("douyin 502")) {
        m_server->route("GET", room, Reply::html("bad gateway", 502), "live.douyin.com");
    } else if (answers == QLatin1String("douyin room ended")) {
        m_server->route("GET", home, Reply::html(oddPage(QStringLiteral("douyin room ended")).toStdString()),
                        "www.douyin.com");
    } else if (answers.startsWith(QLatin1String("douyin live homepage"))) {
        m_server->route("GET", home, page("douyin", "homepage_live.html"), "www.douyin.com");
        if (answers.endsWith(QLatin1String("odd room")))
            m_server->route("GET", room, Reply::html(oddPage(QStringLiteral("douyin room")).toStdString()),
                            "live.douyin.com");
        else if (answers.endsWith(QLatin1String("offline room")))
            m_server->route("GET", room, page("douyin", "live_room_offline.html"), "live.douyin.com");
        else
            m_server->route("GET", room, Reply::html("busy", 503), "live.douyin.com");
    } else if (answers == QLatin1String("kuaishou odd")) {
        m_server->route("GET", "/u/3xqwe7k5dhfmrsa",
                        Reply::html(oddPage(QStringLiteral("kuaishou room")).toStdString()), "live.kuaishou.com");
        m_server->route("GET", "/live_api/profile/public",
                        Reply::json(oddPage(QStringLiteral("kuaishou profile")).toStdString()), "live.kuaishou.com");
    } else if (answers == QLatin1String("kuaishou refused")) {
        m_server->route("GET", "/u/3xqwe7k5dhfmrsa", page("kuaishou", "refusal.html"), "live.kuaishou.com");
        m_server->route("GET", "/live_api/profile/public", Reply::json("{}", 403), "live.kuaishou.com");
    } else if (answers == QLatin1String("kuaishou 502")) {
        m_server->route("GET", "/u/3xqwe7k5dhfmrsa", Reply::html("", 502), "live.kuaishou.com");
        m_server->route("GET", "/live_api/profile/public", Reply::json("", 502), "live.kuaishou.com");
    } else if (answers == QLatin1String("huya odd")) {
        m_server->route("GET", "/21979", Reply::html(oddPage(QStringLiteral("huya room")).toStdString()),
                        "www.huya.com");
    }

    std::unique_ptr<LivePlatform> adapter = createPlatform(platform);
    // Kuaishou picks the page or the profile at random: check until both ways were taken.
    bool byPage = false, byProfile = false;
    for (int round = 0; round < 64; ++round) {
        m_server->clearLog();
        const LookupResult result = lookUpForCheck(*adapter, platform, web_rid, sec_uid);
        QCOMPARE(result.first.has_value(), hasRecord);
        QCOMPARE(adapter->lastFault(), fault);
        if (hasRecord) {
            QCOMPARE(result.first->isLive(), qualities > 0);
            QCOMPARE(result.first->flv_pull_url ? int(result.first->flv_pull_url->size()) : 0, qualities);
            QVERIFY(result.second.isEmpty());
        }
        if (platform != 1)
            return;
        byPage = byPage || !m_server->requestsTo("/u/3xqwe7k5dhfmrsa").empty();
        byProfile = byProfile || !m_server->requestsTo("/live_api/profile/public").empty();
        if (byPage && byProfile)
            return;
    }
    QFAIL("the check never took both ways");
}

QTEST_GUILESS_MAIN(TestLookupFaults)
#include "tst_lookup_faults.moc"
