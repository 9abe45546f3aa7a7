// korvane-cli check as a separate process against the fake platforms, reached through the
// connect-to seam, with the cookie pool from the fake maker's service.
#include <QtTest>
#include <string>

#include <nlohmann/json.hpp>

#include "../core/platform/platform_fixture.h"
#include "cli_process.h"

namespace {

using cli_process::Run;

std::string fixture(const char *platform, const char *name)
{
    return platform_fixture::fixtureOf(platform, name).toStdString();
}

const std::string kDouyinCookie = "ttwid=1%7Ccheck-test; odin_tt=0a1b2c";
const std::string kKuaishouCookie = "kpf=PC_WEB; clientid=3; did=web_check";
const std::string kHuyaCookie = "huya_ua=webh5&0.1.0&websocket; udb_guiddata=check";

std::string poolAnswer()
{
    const nlohmann::json pool = nlohmann::json::array({
        nlohmann::json::array({{{"id", 1}, {"cookie", kDouyinCookie}}}),
        nlohmann::json::array({{{"id", 2}, {"cookie", kKuaishouCookie}}}),
        nlohmann::json::array({{{"id", 3}, {"cookie", kHuyaCookie}}}),
    });
    return pool_answer::of(QByteArray::fromStdString(pool.dump()));
}

const QString kDouyinSecUid = QStringLiteral("MS4wLjABAAAAxL0Rkq3Gf5Jv9yZs2nH7tWc8bD1eQpUoIaF6mXrKjYg");
const QString kKuaishouLive = QStringLiteral("3xqwe7k5dhfmrsa");
const QString kKuaishouOffline = QStringLiteral("3xoffline0000");
const QString kKuaishouRefused = QStringLiteral("3xrefused0000");

} // namespace

class TestCliCheck : public QObject
{
    Q_OBJECT

private:
    fake::FakeServer m_server;
    QString m_profile;

    Run check(const QStringList &args)
    {
        QProcessEnvironment env = cli_process::fakeServerEnvironment(m_server);
        env.insert(QStringLiteral("USERPROFILE"), m_profile);
        env.insert(QStringLiteral("HOME"), m_profile);
        return cli_process::runCli(QStringList{QStringLiteral("check")} + args, env);
    }

    std::size_t requestsTo(const std::string &host) const
    {
        std::size_t n = 0;
        for (const auto &r : m_server.requests())
            n += r.host == host ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase();
    void init();
    void liveCheck_data();
    void liveCheck();
    void kuaishouRefusal();
    void recordKeys();
    void arguments_data();
    void arguments();
    void poolUnavailable();
    void nothingStored();
};

void TestCliCheck::initTestCase()
{
    m_profile = QDir::current().filePath(QStringLiteral("profile"));
    QVERIFY(QDir().mkpath(m_profile));
    m_server.route("GET", "/api/recordapp/getCookies2", fake::Reply::json(poolAnswer()), "127.0.0.1");

    using fake::Reply;
    m_server.route("GET", "/614958372210", Reply::html(fixture("douyin", "live_room.html")), "live.douyin.com");
    m_server.route("GET", "/700000000001", Reply::html(fixture("douyin", "live_room_offline.html")), "live.douyin.com");
    m_server.route("GET", "/user/" + kDouyinSecUid.toStdString(),
                   Reply::html(fixture("douyin", "homepage_offline.html")), "www.douyin.com");

    // Either source of a Kuaishou streamer tells the same.
    m_server.route("GET", "/u/" + kKuaishouLive.toStdString(), Reply::html(fixture("kuaishou", "live_room.html")),
                   "live.kuaishou.com");
    m_server.route("GET", "/u/" + kKuaishouOffline.toStdString(), Reply::html(fixture("kuaishou", "not_live.html")),
                   "live.kuaishou.com");
    m_server.route("GET", "/u/" + kKuaishouRefused.toStdString(), Reply::html(fixture("kuaishou", "refusal.html")),
                   "live.kuaishou.com");
    m_server.route(
        "GET", "/live_api/profile/public",
        [](const fake::RecordedRequest &request) {
            const std::string who = request.queryItem("principalId");
            if (who == kKuaishouLive.toStdString())
                return Reply::json(fixture("kuaishou", "profile_live.json"));
            if (who == kKuaishouOffline.toStdString())
                return Reply::json(fixture("kuaishou", "profile_not_live.json"));
            return Reply::json(R"({"result":2})", 403);
        },
        "live.kuaishou.com");

    m_server.route("GET", "/tiancai", Reply::html(fixture("huya", "room_live.html")), "www.huya.com");
    m_server.route("GET", "/quiet", Reply::html(fixture("huya", "room_offline.html")), "www.huya.com");
    m_server.route("GET", "/missing", Reply::html("<html>房间不存在</html>", 404), "www.huya.com");
}

void TestCliCheck::init()
{
    m_server.clearLog();
}

void TestCliCheck::liveCheck_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QString>("web_rid");
    QTest::addColumn<QString>("host");   // the only host asked
    QTest::addColumn<QString>("cookie"); // sent with the lookup

    const QString d = QStringLiteral("0");
    const QString k = QStringLiteral("1");
    const QString h = QStringLiteral("2");
    auto args = [](const QString &platform, const QString &web_rid, const QString &sec_uid) {
        QStringList out{QStringLiteral("--platform"), platform};
        if (!web_rid.isNull())
            out << QStringLiteral("--web-rid") << web_rid;
        if (!sec_uid.isNull())
            out << QStringLiteral("--sec-uid") << sec_uid;
        return out;
    };

    QTest::newRow("douyin live, by web_rid before sec_uid")
        << args(d, QStringLiteral("614958372210"), kDouyinSecUid) << 1 << QStringLiteral("小鹿“夜聊”")
        << QStringLiteral("614958372210") << QStringLiteral("live.douyin.com") << QString::fromStdString(kDouyinCookie);
    QTest::newRow("douyin room not live")
        << args(d, QStringLiteral("700000000001"), kDouyinSecUid) << 0 << QString() << QString()
        << QStringLiteral("live.douyin.com") << QString::fromStdString(kDouyinCookie);
    QTest::newRow("douyin not live, by sec_uid")
        << args(d, QString(), kDouyinSecUid) << 0 << QStringLiteral("小鹿“夜聊”") << QString()
        << QStringLiteral("www.douyin.com") << QString::fromStdString(kDouyinCookie);
    QTest::newRow("kuaishou live") << args(k, kKuaishouLive, kKuaishouLive) << 1 << QStringLiteral("小鹿丫Lulu")
                                   << kKuaishouLive << QStringLiteral("live.kuaishou.com")
                                   << QString::fromStdString(kKuaishouCookie);
    QTest::newRow("kuaishou not live") << args(k, kKuaishouOffline, kKuaishouOffline) << 0
                                       << QStringLiteral("小鹿丫Lulu") << kKuaishouLive
                                       << QStringLiteral("live.kuaishou.com")
                                       << QString::fromStdString(kKuaishouCookie);
    QTest::newRow("huya live") << args(h, QStringLiteral("tiancai"), QString()) << 1 << QStringLiteral("虎牙小天才")
                               << QStringLiteral("tiancai") << QStringLiteral("www.huya.com")
                               << QString::fromStdString(kHuyaCookie);
    QTest::newRow("huya not live") << args(h, QStringLiteral("quiet"), QString()) << 0 << QStringLiteral("虎牙小天才")
                                   << QStringLiteral("quiet") << QStringLiteral("www.huya.com")
                                   << QString::fromStdString(kHuyaCookie);
    QTest::newRow("huya room missing") << args(h, QStringLiteral("missing"), QString()) << 2 << QString() << QString()
                                       << QStringLiteral("www.huya.com") << QString::fromStdString(kHuyaCookie);
}

void TestCliCheck::liveCheck()
{
    QFETCH(QStringList, args);
    QFETCH(int, result);
    QFETCH(QString, nickname);
    QFETCH(QString, web_rid);
    QFETCH(QString, host);
    QFETCH(QString, cookie);

    const Run run = check(args);
    // A failed check (result 2) fails the command; live or not live is a success.
    QVERIFY2(run.exitCode == (result == 2 ? 1 : 0), run.err.constData());
    const nlohmann::ordered_json out = nlohmann::ordered_json::parse(run.out.toStdString());
    QCOMPARE(out.size(), std::size_t(3));
    QCOMPARE(out.at("result").get<int>(), result);
    QCOMPARE(out.at("error").get<std::string>(), std::string());
    if (result == 2) {
        QVERIFY(out.at("record").is_null());
    } else {
        const nlohmann::ordered_json &record = out.at("record");
        QCOMPARE(QString::fromStdString(record.at("nickname").get<std::string>()), nickname);
        QCOMPARE(QString::fromStdString(record.at("web_rid").get<std::string>()), web_rid);
        const nlohmann::ordered_json &urls = record.at("flv_pull_url");
        QCOMPARE(result == 1, urls.is_object() && !urls.empty());
    }

    // One live check is one lookup request, with the platform's cookie from the pool.
    const auto requests = m_server.requests();
    std::size_t lookups = 0;
    for (const auto &r : requests) {
        if (r.host == "127.0.0.1")
            continue;
        ++lookups;
        QCOMPARE(QString::fromStdString(r.host), host);
        QCOMPARE(QString::fromStdString(r.header("Cookie")), cookie);
    }
    QCOMPARE(lookups, std::size_t(1));
}

void TestCliCheck::kuaishouRefusal()
{
    // The room page gives the platform's title; the profile API gives a failure without text. Run
    // until both sources have been tried.
    bool sawPage = false;
    bool sawProfile = false;
    for (int i = 0; i < 40 && !(sawPage && sawProfile); ++i) {
        m_server.clearLog();
        const Run run = check({QStringLiteral("--platform"), QStringLiteral("1"), QStringLiteral("--web-rid"),
                               kKuaishouRefused, QStringLiteral("--sec-uid"), kKuaishouRefused});
        QCOMPARE(run.exitCode, 1);
        const nlohmann::json out = nlohmann::json::parse(run.out.toStdString());
        QCOMPARE(out.at("result").get<int>(), 2);
        QVERIFY(out.at("record").is_null());
        const bool page = !m_server.requestsTo("/u/" + kKuaishouRefused.toStdString()).empty();
        const bool profile = !m_server.requestsTo("/live_api/profile/public").empty();
        QVERIFY(page != profile);
        QCOMPARE(QString::fromStdString(out.at("error").get<std::string>()),
                 page ? QStringLiteral("请求过快，请稍后重试") : QString());
        sawPage |= page;
        sawProfile |= profile;
    }
    QVERIFY(sawPage);
    QVERIFY(sawProfile);
}

void TestCliCheck::recordKeys()
{
    const Run run = check(
        {QStringLiteral("--platform"), QStringLiteral("2"), QStringLiteral("--web-rid"), QStringLiteral("tiancai")});
    QCOMPARE(run.exitCode, 0);
    const nlohmann::ordered_json out = nlohmann::ordered_json::parse(run.out.toStdString());
    QStringList keys;
    for (const auto &item : out.items())
        keys << QString::fromStdString(item.key());
    QCOMPARE(keys, (QStringList{QStringLiteral("result"), QStringLiteral("error"), QStringLiteral("record")}));
    keys.clear();
    for (const auto &item : out.at("record").items())
        keys << QString::fromStdString(item.key());
    QCOMPARE(keys.join(QLatin1Char(',')),
             QStringLiteral("platform,nickname,user_id,sec_uid,web_rid,unique_id,avatar_url,room_title,remark,"
                            "flv_pull_url,id,create_time,avatar_bytes"));
    const nlohmann::ordered_json &record = out.at("record");
    QCOMPARE(record.at("platform").get<int>(), 2);
    // Platform ids as exact decimal text.
    QCOMPARE(record.at("user_id").get<std::string>(), std::string("1199561162431"));
    QCOMPARE(record.at("id").get<int>(), 0);
    QCOMPARE(record.at("avatar_bytes").get<int>(), 0);
    QCOMPARE(record.at("flv_pull_url").size(), std::size_t(5));
    QVERIFY(record.at("flv_pull_url").at("蓝光8M").get<std::string>().find("&ctskey=") != std::string::npos);
}

void TestCliCheck::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no platform") << QStringList{QStringLiteral("--web-rid"), QStringLiteral("1")} << 2
                                 << QStringLiteral("usage:");
    QTest::newRow("platform not a number")
        << QStringList{QStringLiteral("--platform"), QStringLiteral("huya")} << 2 << QStringLiteral("usage:");
    QTest::newRow("value missing") << QStringList{QStringLiteral("--platform")} << 2 << QStringLiteral("usage:");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--platform"), QStringLiteral("2"),
                                                   QStringLiteral("--room"), QStringLiteral("x")}
                                    << 2 << QStringLiteral("usage:");
    QTest::newRow("unknown platform") << QStringList{QStringLiteral("--platform"), QStringLiteral("3")} << 1
                                      << QStringLiteral("未知平台");
}

void TestCliCheck::arguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run run = check(args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    QCOMPARE(m_server.requestCount(), std::size_t(0));
}

void TestCliCheck::poolUnavailable()
{
    m_server.route("GET", "/api/recordapp/getCookies2", fake::Reply::json(R"({"code":500})"), "127.0.0.1");
    const Run run = check(
        {QStringLiteral("--platform"), QStringLiteral("2"), QStringLiteral("--web-rid"), QStringLiteral("tiancai")});
    m_server.route("GET", "/api/recordapp/getCookies2", fake::Reply::json(poolAnswer()), "127.0.0.1");
    QCOMPARE(run.exitCode, 1);
    // The start-up failure text goes to standard error; no check result reaches standard output.
    QVERIFY(!run.out.contains("\"result\""));
    QVERIFY(QString::fromUtf8(run.err).contains(QStringLiteral("启动失败！")));
    QCOMPARE(requestsTo("www.huya.com"), std::size_t(0));
}

void TestCliCheck::nothingStored()
{
    const Run run = check({QStringLiteral("--platform"), QStringLiteral("1"), QStringLiteral("--web-rid"),
                           kKuaishouLive, QStringLiteral("--sec-uid"), kKuaishouLive});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QFileInfo::exists(m_profile + QStringLiteral("/Documents/Korvane/data.db")));
}

QTEST_GUILESS_MAIN(TestCliCheck)
#include "tst_cli_check.moc"
