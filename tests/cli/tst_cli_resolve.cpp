#include <QtTest>

#include <nlohmann/json.hpp>

#include "../core/platform/platform_fixture.h"
#include "cli_process.h"

namespace {

using cli_process::Run;

QByteArray kuaishouFixture(const char *name)
{
    return platform_fixture::fixtureOf("kuaishou", name);
}

const QByteArray kAvatar = QByteArray("\xff\xd8\xff\xe0 avatar bytes", 17);

} // namespace

class TestCliResolve : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void resolved_data();
    void resolved();
    void refused_data();
    void refused();
    void poolUnavailable();
    void usage_data();
    void usage();

private:
    Run resolve(const QStringList &args, const QString &profile) const;

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_profile;
};

Run TestCliResolve::resolve(const QStringList &args, const QString &profile) const
{
    QProcessEnvironment env = cli_process::fakeServerEnvironment(*m_server);
    env.insert(QStringLiteral("USERPROFILE"), profile);
    return cli_process::runCli(QStringList{QStringLiteral("resolve")} + args, env);
}

void TestCliResolve::initTestCase()
{
    QVERIFY(m_profile.isValid());
    fake::ServerOptions options;
    options.hosts = fake::FakeServer::defaultHosts();
    options.hosts.push_back("p11.douyinpic.com");
    options.hosts.push_back("p4-pro.a.yximgs.com");
    m_server = std::make_unique<fake::FakeServer>(options);
    platform_fixture::servePool(*m_server);
    fake::FakeServer &s = *m_server;
    using fake::Reply;
    s.route("GET", "/614958372210", Reply::html(platform_fixture::fixtureText("live_room.html")), "live.douyin.com");
    s.route("GET", "/700000000001", Reply::html(platform_fixture::fixtureText("live_room_offline.html")),
            "live.douyin.com");
    s.route("GET", "/aweme/*", Reply::text(kAvatar.toStdString()), "p11.douyinpic.com");
    s.route("GET", "/u/3xqwe7k5dhfmrsa", Reply::html(kuaishouFixture("live_room.html").toStdString()),
            "live.kuaishou.com");
    s.route("GET", "/u/3xnotlive", Reply::html(kuaishouFixture("not_live.html").toStdString()), "live.kuaishou.com");
    s.route("GET", "/uhead/*", Reply::text(kAvatar.toStdString()), "p4-pro.a.yximgs.com");
}

void TestCliResolve::resolved_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("platform");
    QTest::addColumn<bool>("live");
    QTest::addColumn<int>("avatarBytes");
    QTest::newRow("Douyin live room") << QStringLiteral("https://live.douyin.com/614958372210") << 0 << true
                                      << int(kAvatar.size());
    QTest::newRow("Kuaishou live room") << QStringLiteral("https://live.kuaishou.com/u/3xqwe7k5dhfmrsa") << 1 << true
                                        << int(kAvatar.size());
    QTest::newRow("Kuaishou room not live")
        << QStringLiteral("https://live.kuaishou.com/u/3xnotlive") << 1 << false << int(kAvatar.size());
}

void TestCliResolve::resolved()
{
    QFETCH(QString, url);
    QFETCH(int, platform);
    QFETCH(bool, live);
    QFETCH(int, avatarBytes);
    QTemporaryDir profile;
    const Run run = resolve({url, QStringLiteral("--known"), QStringLiteral("someone-else")}, profile.path());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.out.endsWith('\n'));
    QCOMPARE(run.out.count('\n'), 1);
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(run.out.toStdString());
    const std::vector<std::string> expected{"platform",  "nickname",    "user_id",     "sec_uid", "web_rid",
                                            "unique_id", "avatar_url",  "room_title",  "remark",  "flv_pull_url",
                                            "id",        "create_time", "avatar_bytes"};
    QCOMPARE(cli_process::keys(record), expected);
    QCOMPARE(record["platform"].get<int>(), platform);
    QCOMPARE(record["id"].get<int>(), 0);
    QCOMPARE(record["avatar_bytes"].get<int>(), avatarBytes);
    QVERIFY(record["create_time"].is_string());
    if (live) {
        QVERIFY(record["flv_pull_url"].is_object());
        QVERIFY(!record["flv_pull_url"].empty());
    } else {
        QVERIFY(record["flv_pull_url"].is_null() || record["flv_pull_url"].empty());
    }
    // Nothing is stored: no data folder, avatar, database or log is made.
    QCOMPARE(QDir(profile.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestCliResolve::refused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("err");
    const QString secUid = QStringLiteral("MS4wLjABAAAAxL0Rkq3Gf5Jv9yZs2nH7tWc8bD1eQpUoIaF6mXrKjYg");
    QTest::newRow("other site") << QStringList{QStringLiteral("https://www.bilibili.com/660000")}
                                << QByteArray("提示: 不支持的链接格式！\n");
    QTest::newRow("already known, after the lookup")
        << QStringList{QStringLiteral("https://live.douyin.com/614958372210"), QStringLiteral("--known"), secUid}
        << QByteArray("提示: 添加失败，该主播已存在。 昵称是：小鹿“夜聊”\n");
    QTest::newRow("already known homepage")
        << QStringList{QStringLiteral("https://www.douyin.com/user/") + secUid, QStringLiteral("--known"),
                       QStringLiteral("x"), QStringLiteral("--known"), secUid}
        << QByteArray("提示: 添加失败，该主播已存在。\n");
    QTest::newRow("lookup failed") << QStringList{QStringLiteral("https://live.douyin.com/700000000404")}
                                   << QByteArray("提示: 获取主播信息失败！\n");
    // The page of a room that is not live names nobody: no record to give.
    QTest::newRow("Douyin room not live") << QStringList{QStringLiteral("https://live.douyin.com/700000000001")}
                                          << QByteArray("提示: 获取主播信息失败！\n");
}

void TestCliResolve::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, err);
    const Run run = resolve(args, m_profile.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    // The log shares standard error; the message is its own line.
    QVERIFY2(run.err.contains(err), run.err.constData());
}

void TestCliResolve::poolUnavailable()
{
    m_server->clearLog();
    m_server->route("GET", "/api/recordapp/getCookies2", fake::Reply::json("{}", 500));
    const Run run = resolve({QStringLiteral("https://live.douyin.com/614958372210")}, m_profile.path());
    platform_fixture::servePool(*m_server);
    QCOMPARE(run.exitCode, 1);
    // The start-up failure text goes to standard error; no record reaches standard output.
    QVERIFY(!run.out.contains("\"platform\""));
    QVERIFY(run.err.contains("启动失败！"));
    QVERIFY(m_server->requestsTo("/614958372210").empty());
}

void TestCliResolve::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no address") << QStringList();
    QTest::newRow("--known without a value")
        << QStringList{QStringLiteral("https://live.douyin.com/1"), QStringLiteral("--known")};
    QTest::newRow("two addresses") << QStringList{QStringLiteral("https://live.douyin.com/1"),
                                                  QStringLiteral("https://live.douyin.com/2")};
}

void TestCliResolve::usage()
{
    QFETCH(QStringList, args);
    m_server->clearLog();
    const Run run = resolve(args, m_profile.path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("usage: korvane-cli resolve"));
    QCOMPARE(m_server->requestCount(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestCliResolve)
#include "tst_cli_resolve.moc"
