#include <QtTest>

#include <sys/stat.h>

#include "base/share_data.h"
#include "base/util.h"
#include "platform/live_platform.h"
#include "platform/main_helper.h"
#include "platform_fixture.h"

namespace {

struct Message
{
    QString title;
    QString text;
    ResolveNotifier::Icon icon;
};

class RecordingNotifier final : public ResolveNotifier
{
public:
    void notify(const QString &title, const QString &text, Icon icon) override
    {
        messages.push_back({title, text, icon});
    }
    std::vector<Message> messages;
};

const QString kSecUid = QStringLiteral("MS4wLjABAAAAxL0Rkq3Gf5Jv9yZs2nH7tWc8bD1eQpUoIaF6mXrKjYg");
const std::string kRoomAvatarPath = "/aweme/100x100/aweme-avatar/tos-cn-avt-0015_4f1c.jpeg";
const std::string kHomeAvatarPath = "/aweme/1080x1080/aweme-avatar/tos-cn-avt-0015_4f1c.jpeg";
const QByteArray kRoomAvatar = QByteArray("\xff\xd8\xff\xe0room-avatar\x00\x01", 17);
const QByteArray kHomeAvatar = QByteArray("\x89PNG\r\n\x1a\nhome-avatar");

std::string roomPageWithOwnerId(const QByteArray &id)
{
    QByteArray page = platform_fixture::fixture("live_room.html");
    const QByteArray from = R"(\"id_str\":\"96582746153049\")";
    const int at = page.indexOf(from);
    if (at < 0)
        qFatal("fixture without owner id");
    return page.replace(at, from.size(), R"(\"id_str\":\")" + id + R"(\")").toStdString();
}

QString avatarFile(const QString &user_id)
{
    return QDir(shareData.avatar_dir).filePath(user_id + QStringLiteral(".jpg"));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestMainHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void refusals_data();
    void refusals();
    void liveRoomAdded();
    void existingAvatarOverwritten();
    void avatarNotFound();
    void homepageAdded();
    void shareLinkAdded();
    void acceptAddress_data();
    void acceptAddress();
    void addressTakenFromText_data();
    void addressTakenFromText();
    void pageCookieStaysOffTheAvatarHost();
    void avatarGuardedLikeAPage_data();
    void avatarGuardedLikeAPage();

private:
    std::unique_ptr<fake::FakeServer> m_server;
};

void TestMainHelper::initTestCase()
{
    m_server = platform_fixture::startWithPool({"p11.douyinpic.com", "p3-pc.douyinpic.com", "huyaimg.msstatic.com"});
    fake::FakeServer &s = *m_server;
    using fake::Reply;
    s.route("GET", "/614958372210", Reply::html(platform_fixture::fixtureText("live_room.html")), "live.douyin.com");
    s.route("GET", "/700000000001", Reply::html(platform_fixture::fixtureText("live_room_offline.html")),
            "live.douyin.com");
    s.route("GET", "/700000000003", Reply::html("busy", 503), "live.douyin.com");
    s.route("GET", "/700000000005", Reply::html(roomPageWithOwnerId("../../config")), "live.douyin.com");
    s.route("GET", "/700000000006", Reply::html(roomPageWithOwnerId("a\\/b")), "live.douyin.com");
    s.route("GET", "/700000000008", Reply::html(roomPageWithOwnerId("C:x")), "live.douyin.com");
    s.route("GET", "/700000000009", Reply::html(roomPageWithOwnerId("CON")), "live.douyin.com");
    s.route("GET", "/700000000010", Reply::html(roomPageWithOwnerId(R"(a\u0001b)")), "live.douyin.com");
    // The page sets a cookie for its site; the avatar lies on a host of its own.
    s.route("GET", "/700000000011",
            Reply::html(platform_fixture::fixtureText("live_room.html")).setCookie("ttwid=page; Path=/"),
            "live.douyin.com");
    {
        QByteArray page = platform_fixture::fixture("live_room.html");
        page.replace("https://p11.douyinpic.com/", "https://127.0.0.1:1/");
        s.route("GET", "/700000000007", Reply::html(page.toStdString()), "live.douyin.com");
    }
    s.route("GET", "/660000", Reply::html(platform_fixture::fixtureOf("huya", "room_live.html").toStdString()),
            "www.huya.com");
    s.route("GET", "/*", Reply::text("huya-avatar"), "huyaimg.msstatic.com");
    s.route("GET", "/u/3xrefused", Reply::html(platform_fixture::fixtureOf("kuaishou", "refusal.html").toStdString()),
            "live.kuaishou.com");
    s.route("GET", "/user/" + kSecUid.toStdString(),
            Reply::html(platform_fixture::fixtureText("homepage_offline.html")), "www.douyin.com");
    s.route("GET", "/user/LIVEUSER", Reply::html(platform_fixture::fixtureText("homepage_live.html")),
            "www.douyin.com");
    s.route("GET", "/iRNBho6u/",
            Reply::redirect("https://webcast.amemv.com/douyin/webcast/reflow/7315428163522595622?u_code=l1j9&"
                            "sec_user_id=MS4wLjAB&utm_source=copy"),
            "v.douyin.com");
    s.route("GET", "/offline1/",
            Reply::redirect("https://webcast.amemv.com/douyin/webcast/reflow/7315428163522595623?u_code=l1j9&"
                            "sec_user_id=MS4wLjAB&utm_source=copy"),
            "v.douyin.com");
    s.route(
        "GET", "/webcast/room/reflow/info/",
        [](const fake::RecordedRequest &r) {
            return Reply::json(platform_fixture::fixtureText(
                r.queryItem("room_id") == "7315428163522595622" ? "reflow_live.json" : "reflow_offline.json"));
        },
        "webcast.amemv.com");
}

void TestMainHelper::init()
{
    m_server->clearLog();
    m_server->route("GET", kRoomAvatarPath, fake::Reply::text(kRoomAvatar.toStdString()), "p11.douyinpic.com");
    m_server->route("GET", kHomeAvatarPath, fake::Reply::text(kHomeAvatar.toStdString()), "p3-pc.douyinpic.com");
    // The avatar folder is emptied before each case: only ever in the fresh profile of a test run,
    // never in a real user's data folder (as when the binary is started by hand).
    const QString home = qEnvironmentVariable("KORVANE_TEST_HOME");
    QVERIFY2(!home.isEmpty() && shareData.avatar_dir.startsWith(home + QLatin1Char('/')),
             "run this test through ctest (it needs a throw-away profile folder)");
    QDir(shareData.avatar_dir).removeRecursively();
    QVERIFY(QDir().mkpath(shareData.avatar_dir));
}

void TestMainHelper::refusals_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("paths"); // what reached the server

    const QString notice = QStringLiteral("提示");
    const QString unsupported = QStringLiteral("不支持的链接格式！");
    const QString wrong = QStringLiteral("链接有误");
    const QString failed = QStringLiteral("获取主播信息失败！");
    const QString home = QStringLiteral("https://www.douyin.com/user/");

    QTest::newRow("other site") << QStringLiteral("看看 https://www.bilibili.com/660000") << QStringList() << notice
                                << unsupported << QStringList();
    QTest::newRow("platform named, no address")
        << QStringLiteral("douyin.com/user/x") << QStringList() << notice << unsupported << QStringList();
    // Huya's lookups read room pages only; its video host names no room.
    QTest::newRow("Huya video address") << QStringLiteral("https://v.huya.com/play/123.html") << QStringList() << notice
                                        << wrong << QStringList();
    QTest::newRow("no platform at all") << QStringLiteral("小鹿的直播间") << QStringList() << notice << unsupported
                                        << QStringList();
    // The address's own host decides, not a domain named in its query.
    QTest::newRow("Kuaishou room naming Douyin")
        << QStringLiteral("https://live.kuaishou.com/u/3xrefused?from=douyin.com") << QStringList() << notice << failed
        << QStringList{QStringLiteral("/u/3xrefused")};
    QTest::newRow("other Douyin page") << QStringLiteral("https://www.douyin.com/video/7315") << QStringList() << notice
                                       << wrong << QStringList();
    QTest::newRow("homepage ending in a slash") << home << QStringList() << notice << wrong << QStringList();
    QTest::newRow("Kuaishou profile address") << QStringLiteral("https://live.kuaishou.com/profile/3xabcdef")
                                              << QStringList() << notice << wrong << QStringList();
    QTest::newRow("homepage already listed: refused before any request")
        << home + kSecUid << QStringList{QStringLiteral("other"), kSecUid} << notice
        << QStringLiteral("添加失败，该主播已存在。") << QStringList();
    QTest::newRow("homepage with a query, already listed: refused after the lookup")
        << home + kSecUid + QStringLiteral("?from_tab_name=main") << QStringList{kSecUid} << notice
        << QStringLiteral("添加失败，该主播已存在。 昵称是：小鹿“夜聊”")
        << QStringList{QStringLiteral("/user/") + kSecUid};
    QTest::newRow("live room already listed")
        << QStringLiteral("https://live.douyin.com/614958372210") << QStringList{kSecUid} << notice
        << QStringLiteral("添加失败，该主播已存在。 昵称是：小鹿“夜聊”")
        << QStringList{QStringLiteral("/614958372210")};
    QTest::newRow("lookup failed") << QStringLiteral("https://live.douyin.com/700000000003") << QStringList() << notice
                                   << failed << QStringList{QStringLiteral("/700000000003")};
    // The platform's own title of a refusal is for the streamer's card, not for this message.
    QTest::newRow("Kuaishou refusal page") << QStringLiteral("https://live.kuaishou.com/u/3xrefused") << QStringList()
                                           << notice << failed << QStringList{QStringLiteral("/u/3xrefused")};
    QTest::newRow("share link of a room that is not live")
        << QStringLiteral("https://v.douyin.com/offline1/") << QStringList() << notice << failed
        << QStringList{QStringLiteral("/offline1/"), QStringLiteral("/webcast/room/reflow/info/")};
    QTest::newRow("user id leaving the avatar folder")
        << QStringLiteral("https://live.douyin.com/700000000005") << QStringList() << QStringLiteral("警告")
        << QStringLiteral("主播编号不能用作头像文件名：../../config") << QStringList{QStringLiteral("/700000000005")};
    QTest::newRow("user id with a separator")
        << QStringLiteral("https://live.douyin.com/700000000006") << QStringList() << QStringLiteral("警告")
        << QStringLiteral("主播编号不能用作头像文件名：a/b") << QStringList{QStringLiteral("/700000000006")};
    // On Windows "C:x" is a file in drive C's current folder, and "CON.jpg" the console.
    QTest::newRow("user id with a drive colon")
        << QStringLiteral("https://live.douyin.com/700000000008") << QStringList() << QStringLiteral("警告")
        << QStringLiteral("主播编号不能用作头像文件名：C:x") << QStringList{QStringLiteral("/700000000008")};
    QTest::newRow("user id a reserved device name")
        << QStringLiteral("https://live.douyin.com/700000000009") << QStringList() << QStringLiteral("警告")
        << QStringLiteral("主播编号不能用作头像文件名：CON") << QStringList{QStringLiteral("/700000000009")};
    QTest::newRow("user id with a control character")
        << QStringLiteral("https://live.douyin.com/700000000010") << QStringList() << QStringLiteral("警告")
        << QStringLiteral("主播编号不能用作头像文件名：a\u0001b") << QStringList{QStringLiteral("/700000000010")};
    // A room that is not live gives a record naming nobody: it would be stored and never found.
    QTest::newRow("live room not live") << QStringLiteral("https://live.douyin.com/700000000001") << QStringList()
                                        << notice << failed << QStringList{QStringLiteral("/700000000001")};
}

void TestMainHelper::refusals()
{
    QFETCH(QString, url);
    QFETCH(QStringList, known);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QStringList, paths);
    RecordingNotifier notifier;
    const std::optional<UserInfo> info = get_userinfo(notifier, url, known);
    QVERIFY(!info);
    QCOMPARE(notifier.messages.size(), std::size_t(1));
    QCOMPARE(notifier.messages.front().title, title);
    QCOMPARE(notifier.messages.front().text, text);
    const bool warning = title == QStringLiteral("警告");
    QCOMPARE(notifier.messages.front().icon,
             warning ? ResolveNotifier::Icon::Warning : ResolveNotifier::Icon::Information);
    QStringList sent;
    for (const auto &r : m_server->requests())
        sent << QString::fromStdString(r.path);
    QCOMPARE(sent, paths);
    // Nothing left behind: no avatar, and nothing outside the folder.
    QCOMPARE(QDir(shareData.avatar_dir).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!QFile::exists(QDir(shareData.avatar_dir).filePath(QStringLiteral("../../config.jpg"))));
}

void TestMainHelper::liveRoomAdded()
{
    RecordingNotifier notifier;
    const QString before = getCurrentTime();
    // The avatar is the user's alone under the usual umask too.
    const mode_t mask = ::umask(022);
    const std::optional<UserInfo> info =
        get_userinfo(notifier, QStringLiteral("https://live.douyin.com/614958372210"), {QStringLiteral("other")});
    ::umask(mask);
    QVERIFY(info);
    QVERIFY(notifier.messages.empty());
    QCOMPARE(info->user_id, QStringLiteral("96582746153049"));
    QVERIFY(info->isLive());
    QVERIFY(info->create_time >= before && info->create_time <= getCurrentTime());
    QVERIFY(QDateTime::fromString(info->create_time, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
    QVERIFY(info->avatar);
    QCOMPARE(*info->avatar, kRoomAvatar);
    QCOMPARE(fileBytes(avatarFile(info->user_id)), kRoomAvatar);
    struct stat st
    {};
    QCOMPARE(::stat(QFile::encodeName(avatarFile(info->user_id)).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

void TestMainHelper::existingAvatarOverwritten()
{
    QFile old(avatarFile(QStringLiteral("96582746153049")));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(4096, 'x'));
    old.close();
    RecordingNotifier notifier;
    const std::optional<UserInfo> info =
        get_userinfo(notifier, QStringLiteral("https://live.douyin.com/614958372210"), {});
    QVERIFY(info);
    QCOMPARE(fileBytes(avatarFile(QStringLiteral("96582746153049"))), kRoomAvatar);
}

void TestMainHelper::avatarNotFound()
{
    m_server->route("GET", kRoomAvatarPath, fake::Reply::text("no", 404), "p11.douyinpic.com");
    RecordingNotifier notifier;
    const std::optional<UserInfo> info =
        get_userinfo(notifier, QStringLiteral("https://live.douyin.com/614958372210"), {});
    QVERIFY(info);
    QVERIFY(notifier.messages.empty());
    QVERIFY(!info->avatar);
    QVERIFY(!QFile::exists(avatarFile(QStringLiteral("96582746153049"))));
    QCOMPARE(m_server->requestsTo(kRoomAvatarPath).size(), std::size_t(1));

    // An avatar that cannot be requested at all is an error: the streamer is not added.
    const std::optional<UserInfo> refused =
        get_userinfo(notifier, QStringLiteral("https://live.douyin.com/700000000007"), {});
    QVERIFY(!refused);
    QCOMPARE(notifier.messages.size(), std::size_t(1));
    QCOMPARE(notifier.messages.front().title, QStringLiteral("警告"));
    QCOMPARE(notifier.messages.front().icon, ResolveNotifier::Icon::Warning);
    QVERIFY(!notifier.messages.front().text.isEmpty());
}

void TestMainHelper::homepageAdded()
{
    RecordingNotifier notifier;
    const std::optional<UserInfo> info =
        get_userinfo(notifier, QStringLiteral("https://www.douyin.com/user/LIVEUSER"), {});
    QVERIFY(info);
    QVERIFY(notifier.messages.empty());
    QCOMPARE(info->unique_id, QStringLiteral("xiaolu_yeliao"));
    QVERIFY(info->isLive());
    // Only live-room addresses get the adding time here.
    QVERIFY(info->create_time.isEmpty());
    QVERIFY(info->avatar_url.startsWith(QLatin1String("https://p3-pc.douyinpic.com/")));
    QCOMPARE(fileBytes(avatarFile(info->user_id)), kHomeAvatar);
}

void TestMainHelper::shareLinkAdded()
{
    RecordingNotifier notifier;
    const std::optional<UserInfo> info = get_userinfo(notifier, QStringLiteral("https://v.douyin.com/iRNBho6u/"), {});
    QVERIFY(info);
    QVERIFY(notifier.messages.empty());
    QCOMPARE(info->user_id, QStringLiteral("7315428163522595622"));
    QCOMPARE(fileBytes(avatarFile(info->user_id)), kRoomAvatar);
}

void TestMainHelper::pageCookieStaysOffTheAvatarHost()
{
    // The page request names its Host; the avatar request that follows on the same session goes
    // to another host and must carry none of the page's cookies.
    RecordingNotifier notifier;
    const std::optional<UserInfo> info =
        get_userinfo(notifier, QStringLiteral("https://live.douyin.com/700000000011"), {});
    QVERIFY(info);
    QVERIFY(notifier.messages.empty());
    QCOMPARE(fileBytes(avatarFile(info->user_id)), kRoomAvatar);
    const auto avatar = m_server->requestsTo(kRoomAvatarPath);
    QCOMPARE(avatar.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(avatar[0].host), QStringLiteral("p11.douyinpic.com"));
    QCOMPARE(avatar[0].headerCount("Cookie"), 0);
}

void TestMainHelper::acceptAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address");
    QTest::newRow("bare address") << QStringLiteral("https://live.douyin.com/614958372210")
                                  << QStringLiteral("https://live.douyin.com/614958372210");
    QTest::newRow("blanks around") << QStringLiteral("  https://live.douyin.com/614958372210 \n")
                                   << QStringLiteral("https://live.douyin.com/614958372210");
    QTest::newRow("Douyin share text")
        << QStringLiteral("7.95 复制打开抖音，看看【小鹿的作品】 https://v.douyin.com/iRNBho6u/ W@m.Dh")
        << QStringLiteral("https://v.douyin.com/iRNBho6u/");
    QTest::newRow("Kuaishou share text, address closed by Chinese words")
        << QStringLiteral("【小鹿】正在直播，https://v.kuaishou.com/7Gxh3kL复制此消息，打开【快手】直接观看！")
        << QStringLiteral("https://v.kuaishou.com/7Gxh3kL");
    QTest::newRow("sentence punctuation after the address")
        << QStringLiteral("看这里：https://live.douyin.com/614958372210.")
        << QStringLiteral("https://live.douyin.com/614958372210");
    QTest::newRow("first supported address wins")
        << QStringLiteral("https://example.com/a https://www.huya.com/660000 https://live.douyin.com/1")
        << QStringLiteral("https://www.huya.com/660000");
    QTest::newRow("Huya mobile share link")
        << QStringLiteral("【虎牙直播】小鹿正在直播 https://m.huya.com/660000?shareid=9&from=wx")
        << QStringLiteral("https://www.huya.com/660000");
    QTest::newRow("Huya room with query")
        << QStringLiteral("https://www.huya.com/660000?from=share#x") << QStringLiteral("https://www.huya.com/660000");
    QTest::newRow("plain http taken as https") << QStringLiteral("http://live.douyin.com/614958372210")
                                               << QStringLiteral("https://live.douyin.com/614958372210");
    QTest::newRow("look-alike host") << QStringLiteral("https://live.douyin.com.evil.test/1") << QString();
    QTest::newRow("domain inside another name") << QStringLiteral("https://notdouyin.com/1") << QString();
    QTest::newRow("no address") << QStringLiteral("小鹿的直播间") << QString();
}

void TestMainHelper::acceptAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QCOMPARE(accept_address(text), address);
}

void TestMainHelper::addressTakenFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("platform");
    QTest::addColumn<QString>("user_id");
    QTest::addColumn<QString>("path");
    QTest::newRow("blank before the address") << QStringLiteral(" https://live.douyin.com/614958372210") << 0
                                              << QStringLiteral("96582746153049") << QStringLiteral("/614958372210");
    QTest::newRow("whole share text")
        << QStringLiteral("7.94 复制打开抖音，看看【小鹿的作品】 https://v.douyin.com/iRNBho6u/ W@m.Dh") << 0
        << QStringLiteral("7315428163522595622") << QStringLiteral("/iRNBho6u/");
    QTest::newRow("Huya room") << QStringLiteral("https://www.huya.com/660000") << 2 << QStringLiteral("1199561162431")
                               << QStringLiteral("/660000");
    QTest::newRow("Huya share text") << QStringLiteral(
                                            "【虎牙直播】小鹿正在直播，快来看 https://m.huya.com/660000?shareid=1")
                                     << 2 << QStringLiteral("1199561162431") << QStringLiteral("/660000");
}

void TestMainHelper::addressTakenFromText()
{
    QFETCH(QString, text);
    QFETCH(int, platform);
    QFETCH(QString, user_id);
    QFETCH(QString, path);
    RecordingNotifier notifier;
    const std::optional<UserInfo> info = get_userinfo(notifier, text, {});
    QVERIFY(info);
    QVERIFY(notifier.messages.empty());
    QCOMPARE(info->platform, platform);
    QCOMPARE(info->user_id, user_id);
    QVERIFY(!m_server->requestsTo(path.toStdString()).empty());
    QVERIFY(QFile::exists(avatarFile(user_id)));
    if (platform == 2)
        QCOMPARE(info->web_rid, QStringLiteral("660000"));
}

void TestMainHelper::avatarGuardedLikeAPage_data()
{
    QTest::addColumn<QString>("url"); // PLAIN and TLS stand for the fake server's ports
    QTest::addColumn<bool>("fetched");
    QTest::newRow("plain http to loopback") << QStringLiteral("http://127.0.0.1:PLAIN/guarded.jpg") << false;
    QTest::newRow("loopback as one number") << QStringLiteral("http://2130706433:PLAIN/guarded.jpg") << false;
    QTest::newRow("https to loopback") << QStringLiteral("https://127.0.0.1:TLS/guarded.jpg") << false;
    QTest::newRow("https to 0.0.0.0") << QStringLiteral("https://0.0.0.0:TLS/guarded.jpg") << false;
    QTest::newRow("plain http to the avatar host") << QStringLiteral("http://p11.douyinpic.com/guarded.jpg") << false;
    QTest::newRow("https to the avatar host") << QStringLiteral("https://p11.douyinpic.com/guarded.jpg") << true;
}

void TestMainHelper::avatarGuardedLikeAPage()
{
    QFETCH(QString, url);
    QFETCH(bool, fetched);
    url.replace(QStringLiteral("PLAIN"), QString::number(m_server->plainPort()));
    url.replace(QStringLiteral("TLS"), QString::number(m_server->tlsPort()));
    m_server->route("GET", "/guarded.jpg", fake::Reply::text("jpeg"));
    const std::unique_ptr<LivePlatform> adapter = createPlatform(PlatformType::DOUYIN);
    QVERIFY(adapter);
    bool threw = false;
    std::optional<QByteArray> avatar;
    try {
        avatar = adapter->down_avatar(url);
    } catch (const std::runtime_error &) {
        threw = true;
    }
    QCOMPARE(!threw, fetched);
    QCOMPARE(m_server->requestsTo("/guarded.jpg").size(), std::size_t(fetched ? 1 : 0));
    if (fetched)
        QCOMPARE(avatar.value_or(QByteArray()), QByteArray("jpeg"));
}

QTEST_GUILESS_MAIN(TestMainHelper)
#include "tst_main_helper.moc"
