#include <QtTest>

#include "platform/douyin.h"
#include "platform_fixture.h"

namespace {

using platform_fixture::fixture;
using platform_fixture::qualityNames;
using platform_fixture::randomBytes;
using platform_fixture::view;

// The fixture with the first occurrence of `from` replaced; a fixture without it is a fault of the test.
QByteArray mutated(const char *name, const QByteArray &from, const QByteArray &to)
{
    return platform_fixture::mutatedOf("douyin", name, from, to);
}

QByteArray truncatedAfter(const char *name, const QByteArray &marker, int keep)
{
    const QByteArray page = fixture(name);
    const int at = page.indexOf(marker);
    if (at < 0)
        qFatal("%s has no %s", name, marker.constData());
    return page.left(at + keep);
}

const QString kSecUid = QStringLiteral("MS4wLjABAAAAxL0Rkq3Gf5Jv9yZs2nH7tWc8bD1eQpUoIaF6mXrKjYg");
const QByteArray kRoomKey = R"(roomInfo\":{)";
const QByteArray kHomeKey = R"(,null,{\"user\":{)";

} // namespace

namespace {
// Ten MiB of a page (Chinese text too, so the cut must fall between characters) without a marker.
const QByteArray kUnmarkedPage = [] {
    QByteArray page = "<html><body>";
    while (page.size() < 10 * 1024 * 1024)
        page += "直播间 room ";
    return page + "</body></html>";
}();
} // namespace

class TestDouYin : public QObject
{
    Q_OBJECT

private slots:
    void checkUrlValid_data();
    void checkUrlValid();
    void unescape_data();
    void unescape();
    void unescapeFourMegabytes();
    void pageOfEscapedQuotes();
    void liveRoomRecord();
    void extractUserInfo_data();
    void extractUserInfo();
    void homepageRecord();
    void extractUserInfoBySecUid_data();
    void extractUserInfoBySecUid();
    void homepageWithoutUniqueId();
    void reflowRecord();
    void parseReflowInfo_data();
    void parseReflowInfo();
    void parseShareLocation_data();
    void parseShareLocation();
    void hugePages_data();
    void hugePages();

    // Against the fake platforms.
    void initTestCase();
    void init();
    void requestHeaders_data();
    void requestHeaders();
    void homepageWithoutArgumentsSendsNothing();
    void liveRoomLookup_data();
    void liveRoomLookup();
    void unmarkedPageLoggedShort();
    void pageControlCharactersEscapedInLog();
    void homepageLookup_data();
    void homepageLookup();
    void uniqueId_data();
    void uniqueId();
    void shareLink_data();
    void shareLink();
    void stream_data();
    void stream();
    void changeCookie();

private:
    std::unique_ptr<fake::FakeServer> m_server;
};

void TestDouYin::checkUrlValid_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("code");
    QTest::newRow("share link") << QStringLiteral("https://v.douyin.com/iRNBho6u/") << 1;
    QTest::newRow("homepage") << QStringLiteral("https://www.douyin.com/user/") + kSecUid << 2;
    QTest::newRow("homepage with a query") << QStringLiteral("https://www.douyin.com/user/abc?from_tab_name=main") << 2;
    QTest::newRow("other main-host page") << QStringLiteral("https://www.douyin.com/video/7315") << 0;
    QTest::newRow("live room") << QStringLiteral("https://live.douyin.com/614958372210") << 3;
    QTest::newRow("plain http") << QStringLiteral("http://live.douyin.com/614958372210") << 0;
    QTest::newRow("leading blank") << QStringLiteral(" https://live.douyin.com/614958372210") << 0;
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://live.douyin.com/614958372210") << 0;
    QTest::newRow("share text around the link")
        << QStringLiteral("7.94 复制打开抖音，看看【小鹿的作品】 https://v.douyin.com/iRNBho6u/ W@m.Dh") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("live host as the start of a longer name")
        << QStringLiteral("https://live.douyin.com.example.net/614958372210") << 0;
    QTest::newRow("share host as a user part") << QStringLiteral("https://v.douyin.com@example.net/iRNBho6u/") << 0;
    QTest::newRow("share host with a port") << QStringLiteral("https://v.douyin.com:8443/iRNBho6u/") << 0;
    QTest::newRow("live host alone") << QStringLiteral("https://live.douyin.com") << 3;
    QTest::newRow("live host with a query") << QStringLiteral("https://live.douyin.com?from=1") << 3;
}

void TestDouYin::checkUrlValid()
{
    QFETCH(QString, url);
    QFETCH(int, code);
    DouYin adapter;
    QCOMPARE(adapter.checkUrlValid(url), code);
}

void TestDouYin::unescape_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("escaped quotes") << QByteArray(R"({\"a\":\"b\"})") << QByteArray(R"({"a":"b"})");
    QTest::newRow("nothing to do") << QByteArray(R"({"a":1})") << QByteArray(R"({"a":1})");
    QTest::newRow("backslash before an escaped quote") << QByteArray(R"(x\\\"y)") << QByteArray(R"(x\\\"y)");
    QTest::newRow("two backslashes and a quote") << QByteArray(R"(x\\"y)") << QByteArray(R"(x\"y)");
    QTest::newRow("escaped backslash kept") << QByteArray(R"(a\\u0026b)") << QByteArray(R"(a\\u0026b)");
}

void TestDouYin::unescape()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(DouYin::unescape(text.toStdString())), expected);
}

void TestDouYin::unescapeFourMegabytes()
{
    // 4 MiB of escaped quotes, with an escaped backslash before a quote now and then. Un-escaping
    // in place moved the rest of the text at every quote: over a minute for this much.
    std::string text;
    std::string expected;
    while (text.size() < (4u << 20)) {
        text += R"(\"\"\"\"\"\"\"x\\\")";
        expected += R"("""""""x\\\")";
    }
    const std::string out = DouYin::unescape(text);
    QCOMPARE(out.size(), expected.size());
    QVERIFY(out == expected);
}

void TestDouYin::pageOfEscapedQuotes()
{
    // A live page whose room carries a list of 900,000 empty texts: 4 MiB of escaped quotes.
    QByteArray pad = R"(\"pad\":[)";
    for (int i = 0; i < 900000; ++i)
        pad += R"(\"\",)";
    pad += R"(\"end\"],)";
    const QByteArray page = mutated("live_room.html", R"(\"title\":)", pad + R"(\"title\":)");
    QVERIFY(page.size() > (4 << 20));
    const LookupResult result = DouYin::extractUserInfo(view(page));
    QVERIFY(result.first);
    QVERIFY(result.first->isLive());
    QCOMPARE(result.first->room_title, QStringLiteral("晚间聊天{唱歌}局"));
    QCOMPARE(result.first->web_rid, QStringLiteral("614958372210"));
}

void TestDouYin::liveRoomRecord()
{
    const LookupResult result = DouYin::extractUserInfo(view(fixture("live_room.html")));
    QVERIFY(result.first);
    QVERIFY(result.second.isEmpty());
    const UserInfo &info = *result.first;
    QCOMPARE(info.platform, 0);
    QCOMPARE(info.nickname, QStringLiteral("小鹿“夜聊”"));
    QCOMPARE(info.user_id, QStringLiteral("96582746153049"));
    QCOMPARE(info.sec_uid, kSecUid);
    QCOMPARE(info.web_rid, QStringLiteral("614958372210"));
    QVERIFY(info.unique_id.isEmpty());
    QCOMPARE(info.room_title, QStringLiteral("晚间聊天{唱歌}局"));
    QCOMPARE(info.avatar_url, QStringLiteral("https://p11.douyinpic.com/aweme/100x100/aweme-avatar/"
                                             "tos-cn-avt-0015_4f1c.jpeg?from=3067671334"));
    QVERIFY(info.flv_pull_url);
    const UserInfo::QualityUrls expected{
        {QStringLiteral("蓝光"), QStringLiteral("https://pull-flv-l11.douyincdn.com/stage/"
                                                "stream-117858218224844824_or4.flv?expire=1704000000&sign=a1b2c3")},
        {QStringLiteral("超清"), QStringLiteral("https://pull-flv-l11.douyincdn.com/stage/"
                                                "stream-117858218224844824_hd.flv?expire=1704000000&sign=d4e5f6")},
        {QStringLiteral("高清"), QStringLiteral("https://pull-flv-l11.douyincdn.com/stage/"
                                                "stream-117858218224844824_sd.flv?expire=1704000000&sign=0a0b0c")},
        {QStringLiteral("标清"), QStringLiteral("https://pull-flv-l11.douyincdn.com/stage/"
                                                "stream-117858218224844824_ld.flv?expire=1704000000&sign=070809")},
    };
    QVERIFY(*info.flv_pull_url == expected);
}

void TestDouYin::extractUserInfo_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<QString>("user_id");
    QTest::addColumn<QString>("web_rid");
    QTest::addColumn<QStringList>("qualities");

    const QStringList four{QStringLiteral("标清"), QStringLiteral("蓝光"), QStringLiteral("超清"),
                           QStringLiteral("高清")};
    const QString uid = QStringLiteral("96582746153049");
    const QString rid = QStringLiteral("614958372210");

    QTest::newRow("live room") << fixture("live_room.html") << true << uid << rid << four;
    QTest::newRow("room not live: only the platform")
        << fixture("live_room_offline.html") << true << QString() << QString() << QStringList();
    QTest::newRow("quality renames with a key of Douyin's own")
        << mutated("live_room.html", R"(\"HD1\":)", R"(\"ORIGION\":)") << true << uid << rid
        << QStringList{QStringLiteral("ORIGION"), QStringLiteral("标清"), QStringLiteral("蓝光"),
                       QStringLiteral("高清")};
    QTest::newRow("owner id as an integer above 2^53")
        << mutated("live_room.html", R"(\"id_str\":\"96582746153049\")", R"(\"id_str\":9223372036854775807)") << true
        << QStringLiteral("9223372036854775807") << rid << four;
    QTest::newRow("status as text") << mutated("live_room.html", R"(\"status\":2,)", R"(\"status\":\"2\",)") << false
                                    << QString() << QString() << QStringList();
    // Each member on its own: one that is missing, null or of another type leaves its field empty
    // and the record stands.
    QTest::newRow("owner without nickname")
        << mutated("live_room.html", R"(\"nickname\":)", R"(\"nick\":)") << true << uid << rid << four;
    QTest::newRow("title null: live") << mutated("live_room.html", R"(\"title\":\"晚间聊天{唱歌}局\")",
                                                 R"(\"title\":null)")
                                      << true << uid << rid << four;
    QTest::newRow("owner id null") << mutated("live_room.html", R"(\"id_str\":\"96582746153049\")",
                                              R"(\"id_str\":null)")
                                   << true << QString() << rid << four;
    QTest::newRow("pull address not text: the others stay")
        << mutated("live_room.html", R"(\"SD1\":\")", R"(\"SD1\":[1],\"x\":\")") << true << uid << rid
        << QStringList{QStringLiteral("x"), QStringLiteral("蓝光"), QStringLiteral("超清"), QStringLiteral("高清")};
    QTest::newRow("pull address null: the others stay")
        << mutated("live_room.html", R"(\"SD1\":\")", R"(\"SD1\":null,\"x\":\")") << true << uid << rid
        << QStringList{QStringLiteral("x"), QStringLiteral("蓝光"), QStringLiteral("超清"), QStringLiteral("高清")};
    QTest::newRow("avatar list empty") << mutated("live_room.html", R"(\"avatar_thumb\":{\"url_list\":[)",
                                                  R"(\"avatar_thumb\":{\"url_list\":[],\"y\":[)")
                                       << true << uid << rid << four;
    // What a live record cannot do without.
    QTest::newRow("status null") << mutated("live_room.html", R"(\"status\":2,)", R"(\"status\":null,)") << false
                                 << QString() << QString() << QStringList();
    QTest::newRow("live room without pull addresses")
        << mutated("live_room.html", R"(\"flv_pull_url\":{)", R"(\"flv_pull_url\":null,\"old\":{)") << false
        << QString() << QString() << QStringList();
    QTest::newRow("live room without owner") << mutated("live_room.html", R"(\"owner\":{)", R"(\"owner\":null,\"o\":{)")
                                             << false << QString() << QString() << QStringList();
    QTest::newRow("room member missing") << QByteArray(R"(<script>x roomInfo\":{\"web_rid\":\"1\"}</script>)") << false
                                         << QString() << QString() << QStringList();
    QTest::newRow("marker missing") << mutated("live_room.html", "roomInfo", "roomData") << false << QString()
                                    << QString() << QStringList();
    QTest::newRow("truncated inside the object")
        << truncatedAfter("live_room.html", kRoomKey, 300) << false << QString() << QString() << QStringList();
    QTest::newRow("truncated right after the marker") << truncatedAfter("live_room.html", kRoomKey, kRoomKey.size())
                                                      << false << QString() << QString() << QStringList();
    QTest::newRow("binary after the marker")
        << kRoomKey + randomBytes(64 * 1024, 7) << false << QString() << QString() << QStringList();
    QTest::newRow("binary without marker")
        << randomBytes(4096, 11).replace("roomInfo", "xxxxxxxx") << false << QString() << QString() << QStringList();
    QTest::newRow("empty page") << QByteArray() << false << QString() << QString() << QStringList();
}

void TestDouYin::extractUserInfo()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, hasRecord);
    QFETCH(QString, user_id);
    QFETCH(QString, web_rid);
    QFETCH(QStringList, qualities);
    const LookupResult result = DouYin::extractUserInfo(view(page));
    QVERIFY(result.second.isEmpty());
    QCOMPARE(result.first.has_value(), hasRecord);
    if (!hasRecord)
        return;
    QCOMPARE(result.first->platform, 0);
    QCOMPARE(result.first->user_id, user_id);
    QCOMPARE(result.first->web_rid, web_rid);
    QCOMPARE(qualityNames(*result.first), qualities);
    if (web_rid.isEmpty()) {
        // Not live: nothing but the platform.
        QVERIFY(!result.first->flv_pull_url);
        QCOMPARE(result.first->to_dict().dump(), UserInfo(PlatformType::DOUYIN).to_dict().dump());
    }
}

void TestDouYin::homepageRecord()
{
    const std::optional<UserInfo> info = DouYin::extractUserInfoBySecUid(view(fixture("homepage_live.html")));
    QVERIFY(info);
    QCOMPARE(info->platform, 0);
    QCOMPARE(info->unique_id, QStringLiteral("xiaolu_yeliao"));
    QCOMPARE(info->nickname, QStringLiteral("小鹿“夜聊”"));
    QCOMPARE(info->user_id, QStringLiteral("96582746153049"));
    QCOMPARE(info->sec_uid, kSecUid);
    QCOMPARE(info->web_rid, QStringLiteral("614958372210"));
    // The "https:" prefix is the lookup's business, not the parser's.
    QCOMPARE(info->avatar_url, QStringLiteral("//p3-pc.douyinpic.com/aweme/1080x1080/aweme-avatar/"
                                              "tos-cn-avt-0015_4f1c.jpeg?from=2956013662"));
    QVERIFY(!info->flv_pull_url);
    QVERIFY(info->room_title.isEmpty());
}

void TestDouYin::extractUserInfoBySecUid_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<QString>("user_id");
    QTest::addColumn<QString>("web_rid");

    const QString uid = QStringLiteral("96582746153049");
    QTest::newRow("live") << fixture("homepage_live.html") << true << uid << QStringLiteral("614958372210");
    QTest::newRow("empty roomData: not live") << fixture("homepage_offline.html") << true << uid << QString();
    QTest::newRow("room ended: not live")
        << mutated("homepage_live.html", R"(\"roomData\":{\"status\":2)", R"(\"roomData\":{\"status\":4)") << true
        << uid << QString();
    QTest::newRow("uid as an integer above 2^53")
        << mutated("homepage_offline.html", R"(\"uid\":\"96582746153049\")", R"(\"uid\":9007199254740993)") << true
        << QStringLiteral("9007199254740993") << QString();
    // Each member on its own: one that is missing, null or of another type leaves its field empty
    // and the record stands.
    QTest::newRow("uid null") << mutated("homepage_live.html", R"(\"uid\":\"96582746153049\")", R"(\"uid\":null)")
                              << true << QString() << QStringLiteral("614958372210");
    QTest::newRow("roomData not an object: not live")
        << mutated("homepage_offline.html", R"(\"roomData\":{})", R"(\"roomData\":\"\")") << true << uid << QString();
    QTest::newRow("roomData null: not live")
        << mutated("homepage_offline.html", R"(\"roomData\":{})", R"(\"roomData\":null)") << true << uid << QString();
    QTest::newRow("nickname an object") << mutated("homepage_offline.html", R"(\"nickname\":\")",
                                                   R"(\"nickname\":{},\"n\":\")")
                                        << true << uid << QString();
    // What a homepage record cannot do without.
    QTest::newRow("room status null") << mutated("homepage_live.html", R"(\"roomData\":{\"status\":2)",
                                                 R"(\"roomData\":{\"status\":null)")
                                      << false << QString() << QString();
    QTest::newRow("user null") << mutated("homepage_live.html", R"(,null,{\"user\":{\"user\":{)",
                                          R"(,null,{\"user\":{\"user\":null,\"u\":{)")
                               << false << QString() << QString();
    QTest::newRow("live room without owner")
        << mutated("homepage_live.html", R"(\"owner\":)", R"(\"owner_x\":)") << false << QString() << QString();
    QTest::newRow("truncated") << truncatedAfter("homepage_live.html", kHomeKey, 400) << false << QString()
                               << QString();
    QTest::newRow("marker missing") << mutated("homepage_live.html", R"(,null,{\"user\")", R"(,null,{\"usr\")") << false
                                    << QString() << QString();
    QTest::newRow("binary after the marker") << kHomeKey + randomBytes(64 * 1024, 3) << false << QString() << QString();
}

void TestDouYin::extractUserInfoBySecUid()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, hasRecord);
    QFETCH(QString, user_id);
    QFETCH(QString, web_rid);
    const std::optional<UserInfo> info = DouYin::extractUserInfoBySecUid(view(page));
    QCOMPARE(info.has_value(), hasRecord);
    if (!hasRecord)
        return;
    QCOMPARE(info->user_id, user_id);
    QCOMPARE(info->web_rid, web_rid);
    QCOMPARE(info->unique_id, QStringLiteral("xiaolu_yeliao"));
    QCOMPARE(info->sec_uid, kSecUid);
}

void TestDouYin::homepageWithoutUniqueId()
{
    // The number is fetched again later (get_unique_id); the record stands without it.
    const std::optional<UserInfo> info =
        DouYin::extractUserInfoBySecUid(view(mutated("homepage_offline.html", R"(\"uniqueId\":)", R"(\"unique\":)")));
    QVERIFY(info);
    QVERIFY(info->unique_id.isEmpty());
    QCOMPARE(info->user_id, QStringLiteral("96582746153049"));
    QCOMPARE(info->sec_uid, kSecUid);
}

void TestDouYin::reflowRecord()
{
    const LookupResult result = DouYin::parseReflowInfo(view(fixture("reflow_live.json")));
    QVERIFY(result.first);
    QVERIFY(result.second.isEmpty());
    const UserInfo &info = *result.first;
    QCOMPARE(info.platform, 0);
    // From a share link the user id is the room's id.
    QCOMPARE(info.user_id, QStringLiteral("7315428163522595622"));
    QCOMPARE(info.web_rid, QStringLiteral("614958372210"));
    QCOMPARE(info.sec_uid, kSecUid);
    QCOMPARE(info.nickname, QStringLiteral("小鹿“夜聊”"));
    QCOMPARE(info.room_title, QStringLiteral("晚间聊天{唱歌}局"));
    QVERIFY(info.unique_id.isEmpty());
    QVERIFY(info.avatar_url.startsWith(QLatin1String("https://p11.douyinpic.com/")));
    QCOMPARE(qualityNames(info), (QStringList{QStringLiteral("标清"), QStringLiteral("蓝光"), QStringLiteral("超清"),
                                              QStringLiteral("高清")}));
}

void TestDouYin::parseReflowInfo_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hasRecord");
    QTest::newRow("live") << fixture("reflow_live.json") << true;
    QTest::newRow("room not live") << fixture("reflow_offline.json") << false;
    QTest::newRow("status as text") << mutated("reflow_live.json", "\"status\": 2,", "\"status\": \"2\",") << false;
    QTest::newRow("no room") << QByteArray(R"({"data":{},"status_code":0})") << false;
    QTest::newRow("data null") << QByteArray(R"({"data":null})") << false;
    QTest::newRow("not JSON") << QByteArray("<html>502 Bad Gateway</html>") << false;
    QTest::newRow("truncated") << fixture("reflow_live.json").left(700) << false;
    QTest::newRow("binary") << randomBytes(2048, 5) << false;
}

void TestDouYin::parseReflowInfo()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, hasRecord);
    const LookupResult result = DouYin::parseReflowInfo(view(body));
    QCOMPARE(result.first.has_value(), hasRecord);
    QVERIFY(result.second.isEmpty());
}

void TestDouYin::parseShareLocation_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("room_id");
    QTest::addColumn<QString>("sec_user_id");
    QTest::newRow("reflow target")
        << QStringLiteral("https://webcast.amemv.com/douyin/webcast/reflow/7315428163522595622?u_code=l1j9&did=1&"
                          "sec_user_id=MS4wLjAB&utm_source=copy&ecom_share_track_params=%7B%7D")
        << true << QStringLiteral("7315428163522595622") << QStringLiteral("MS4wLjAB");
    QTest::newRow("sec_user_id last")
        << QStringLiteral(
               "https://webcast.amemv.com/douyin/webcast/reflow/7315428163522595622?u_code=1&sec_user_id=MS4w")
        << false << QString() << QString();
    QTest::newRow("no reflow path") << QStringLiteral("https://www.douyin.com/video/1?sec_user_id=MS4w&a=1") << false
                                    << QString() << QString();
    QTest::newRow("no query after reflow") << QStringLiteral("https://x/reflow/123") << false << QString() << QString();
    QTest::newRow("first occurrences are taken")
        << QStringLiteral("https://x/reflow/1?sec_user_id=A&b=reflow/2?sec_user_id=B&") << true << QStringLiteral("1")
        << QStringLiteral("A");
    QTest::newRow("empty") << QString() << false << QString() << QString();
}

void TestDouYin::parseShareLocation()
{
    QFETCH(QString, location);
    QFETCH(bool, found);
    QFETCH(QString, room_id);
    QFETCH(QString, sec_user_id);
    const auto ids = DouYin::parseShareLocation(location.toStdString());
    QCOMPARE(ids.has_value(), found);
    if (found) {
        QCOMPARE(ids->first, room_id);
        QCOMPARE(ids->second, sec_user_id);
    }
}

void TestDouYin::hugePages_data()
{
    // Each page carries the marker of the parser it is given: a missing marker logs the whole page.
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("homepage");
    QTest::addColumn<bool>("hasRecord");
    const int big = 20 * 1024 * 1024;
    QTest::newRow("room: 20 MB of binary") << kRoomKey + randomBytes(big, 1) << false << false;
    QTest::newRow("homepage: 20 MB of binary") << kHomeKey + randomBytes(big, 2) << true << false;
    QTest::newRow("room: 20 MB object that never closes") << kRoomKey + QByteArray(big, '{') << false << false;
    QTest::newRow("homepage: 20 MB of closing braces") << kHomeKey + QByteArray(big, '}') << true << false;
    const QByteArray pad = "<script>var pad=\"" + QByteArray(big, 'a') + "\";</script>";
    QTest::newRow("room: live page behind a 20 MB script") << pad + fixture("live_room.html") << false << true;
    QTest::newRow("homepage: live page behind a 20 MB script") << pad + fixture("homepage_live.html") << true << true;
}

void TestDouYin::hugePages()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, homepage);
    QFETCH(bool, hasRecord);
    if (homepage)
        QCOMPARE(DouYin::extractUserInfoBySecUid(view(page)).has_value(), hasRecord);
    else
        QCOMPARE(DouYin::extractUserInfo(view(page)).first.has_value(), hasRecord);
}

namespace {

const QString kShareLocation =
    QStringLiteral("https://webcast.amemv.com/douyin/webcast/reflow/7315428163522595622?u_code=l1j9&did=1&"
                   "sec_user_id=MS4wLjAB&utm_source=copy");
const QString kStreamUrl = QStringLiteral("https://pull-flv.test-cdn.douyincdn.com/stage/stream-1178_or4.flv?k=1");

const QStringList kPageCommon{
    QStringLiteral("sec-ch-ua: \"Chromium\";v=\"122\", \"Not(A:Brand\";v=\"24\", \"Google Chrome\";v=\"122\""),
    QStringLiteral("sec-ch-ua-mobile: ?0"),
    QStringLiteral("sec-ch-ua-platform: \"Windows\""),
    QStringLiteral("upgrade-insecure-requests: 1"),
    QStringLiteral("user-agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/122.0.0.0 Safari/537.36"),
    QStringLiteral("accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
                   "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7"),
};

QStringList pageHeaders(const QString &host, bool liveRoom)
{
    QStringList lines{QStringLiteral("Host: ") + host,
                      QStringLiteral("Cookie: ") + QString::fromLatin1(platform_fixture::kDouyinCookie)};
    lines << kPageCommon;
    lines << (liveRoom ? QStringLiteral("sec-fetch-site: same-site") : QStringLiteral("sec-fetch-site: none"))
          << QStringLiteral("sec-fetch-mode: navigate") << QStringLiteral("sec-fetch-user: ?1")
          << QStringLiteral("sec-fetch-dest: document");
    if (liveRoom)
        lines << QStringLiteral("referer: https://www.douyin.com/");
    lines << QStringLiteral("accept-language: zh-CN,zh;q=0.9");
    return lines;
}

const QStringList kApiHeaders{
    QStringLiteral("Host: webcast.amemv.com"),
    QStringLiteral("sec-ch-ua: \"Chromium\";v=\"122\", \"Not(A:Brand\";v=\"24\", \"Google Chrome\";v=\"122\""),
    QStringLiteral("accept: application/json, text/plain, */*"),
    QStringLiteral("sec-ch-ua-mobile: ?0"),
    QStringLiteral("user-agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/122.0.0.0 Safari/537.36"),
    QStringLiteral("sec-ch-ua-platform: \"Windows\""),
    QStringLiteral("sec-fetch-site: same-origin"),
    QStringLiteral("sec-fetch-mode: cors"),
    QStringLiteral("sec-fetch-dest: empty"),
    QStringLiteral("accept-language: zh-CN,zh;q=0.9"),
};

const QStringList kStreamHeaders{
    QStringLiteral("Host: pull-flv.test-cdn.douyincdn.com"),
    QStringLiteral("sec-ch-ua: \"Chromium\";v=\"122\", \"Not(A:Brand\";v=\"24\", \"Google Chrome\";v=\"122\""),
    QStringLiteral("sec-ch-ua-mobile: ?0"),
    QStringLiteral("user-agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/122.0.0.0 Safari/537.36"),
    QStringLiteral("sec-ch-ua-platform: \"Windows\""),
    QStringLiteral("accept: */*"),
    QStringLiteral("origin: https://live.douyin.com"),
    QStringLiteral("sec-fetch-site: cross-site"),
    QStringLiteral("sec-fetch-mode: cors"),
    QStringLiteral("sec-fetch-dest: empty"),
    QStringLiteral("referer: https://live.douyin.com/"),
    QStringLiteral("accept-language: zh-CN,zh;q=0.9"),
};

std::string reflowTarget(const std::string &room, const std::string &tail = "&utm_source=copy")
{
    return "https://webcast.amemv.com/douyin/webcast/reflow/" + room + "?u_code=l1j9&did=1&sec_user_id=MS4wLjAB" + tail;
}

} // namespace

void TestDouYin::initTestCase()
{
    m_server = platform_fixture::startWithPool();
    fake::FakeServer &s = *m_server;
    using fake::Reply;
    // Cookies set by the site stay in the session's jar; page requests still send only their own.
    s.route("GET", "/614958372210",
            Reply::html(platform_fixture::fixtureText("live_room.html")).setCookie("__ac_nonce=06587; Path=/"),
            "live.douyin.com");
    s.route("GET", "/700000000001", Reply::html(platform_fixture::fixtureText("live_room_offline.html")),
            "live.douyin.com");
    s.route("GET", "/700000000002", Reply::redirect("https://live.douyin.com/614958372210"), "live.douyin.com");
    s.route("GET", "/700000000003", Reply::html("busy", 503), "live.douyin.com");
    Reply hang = Reply::html("");
    hang.hang = true;
    s.route("GET", "/700000000004", hang, "live.douyin.com");
    // A live page behind 20 MiB of script: more than a page may be, so it is not read at all.
    s.route("GET", "/700000000020",
            Reply::html("<script>var pad=\"" + std::string(20 << 20, 'a') + "\";</script>" +
                        platform_fixture::fixtureText("live_room.html")),
            "live.douyin.com");
    // 10 MiB without the marker: read, and logged by its beginning and length only.
    s.route("GET", "/700000000021", Reply::html(kUnmarkedPage.toStdString()), "live.douyin.com");

    s.route("GET", "/user/" + kSecUid.toStdString(),
            Reply::html(platform_fixture::fixtureText("homepage_offline.html")), "www.douyin.com");
    s.route("GET", "/user/LIVEUSER", Reply::html(platform_fixture::fixtureText("homepage_live.html")),
            "www.douyin.com");
    s.route(
        "GET", "/user/ROOMENDED",
        Reply::html(mutated("homepage_live.html", R"(\"web_rid\":\"614958372210\")", R"(\"web_rid\":\"700000000001\")")
                        .toStdString()),
        "www.douyin.com");
    s.route(
        "GET", "/user/ROOMGONE",
        Reply::html(mutated("homepage_live.html", R"(\"web_rid\":\"614958372210\")", R"(\"web_rid\":\"700000000009\")")
                        .toStdString()),
        "www.douyin.com");
    s.route("GET", "/user/NOAVATAR",
            Reply::html(
                mutated("homepage_offline.html", R"(\"avatarUrl\":\"https://p3-pc)", R"(\"avatarUrl\":\"\",\"x\":\")")
                    .toStdString()),
            "www.douyin.com");
    s.route("GET", "/user/BROKEN", Reply::html("<html>验证码</html>", 500), "www.douyin.com");

    s.route("GET", "/iRNBho6u/", Reply::redirect(kShareLocation.toStdString()), "v.douyin.com");
    s.route("GET", "/offline1/", Reply::redirect(reflowTarget("7315428163522595623")), "v.douyin.com");
    s.route("GET", "/lastparam/", Reply::redirect(reflowTarget("7315428163522595622", "")), "v.douyin.com");
    s.route("GET", "/moved301/", Reply::redirect(kShareLocation.toStdString(), 301), "v.douyin.com");
    s.route("GET", "/page200/", Reply::html("<html>抖音</html>"), "v.douyin.com");
    s.route("GET", "/douyin/webcast/reflow/*", Reply::html("should not be fetched"), "webcast.amemv.com");
    s.route(
        "GET", "/webcast/room/reflow/info/",
        [](const fake::RecordedRequest &r) {
            if (r.queryItem("room_id") == "7315428163522595622")
                return Reply::json(platform_fixture::fixtureText("reflow_live.json"));
            if (r.queryItem("room_id") == "7315428163522595623")
                return Reply::json(platform_fixture::fixtureText("reflow_offline.json"));
            return Reply::json(R"({"status_code":10011})", 404);
        },
        "webcast.amemv.com");

    s.route("GET", "/stage/stream-1178_or4.flv", Reply::text("FLV\x01\x05 body of the stream"),
            fake::FakeServer::kStreamHostA);
    s.route("GET", "/stage/gone.flv", Reply::text("not found", 404), fake::FakeServer::kStreamHostA);
}

void TestDouYin::init()
{
    m_server->clearLog();
}

void TestDouYin::requestHeaders_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("expected");
    const QString live = QStringLiteral("live.douyin.com");
    const QString main = QStringLiteral("www.douyin.com");
    QTest::newRow("live room") << QStringLiteral("live room") << live << QStringLiteral("/614958372210")
                               << pageHeaders(live, true);
    QTest::newRow("live room again, the site's cookie in the jar")
        << QStringLiteral("room by id") << live << QStringLiteral("/614958372210") << pageHeaders(live, true);
    QTest::newRow("homepage by sec_uid") << QStringLiteral("homepage by sec_uid") << main
                                         << QStringLiteral("/user/") + kSecUid << pageHeaders(main, false);
    QTest::newRow("homepage by address") << QStringLiteral("homepage by address") << main
                                         << QStringLiteral("/user/") + kSecUid << pageHeaders(main, false);
    QTest::newRow("unique id") << QStringLiteral("unique id") << main << QStringLiteral("/user/") + kSecUid
                               << pageHeaders(main, false);
    QTest::newRow("share link") << QStringLiteral("share link") << QStringLiteral("v.douyin.com")
                                << QStringLiteral("/iRNBho6u/") << pageHeaders(QStringLiteral("v.douyin.com"), false);
    QTest::newRow("reflow-info API") << QStringLiteral("share link") << QStringLiteral("webcast.amemv.com")
                                     << QStringLiteral("/webcast/room/reflow/info/") << kApiHeaders;
    QTest::newRow("stream") << QStringLiteral("stream") << QStringLiteral("pull-flv.test-cdn.douyincdn.com")
                            << QStringLiteral("/stage/stream-1178_or4.flv") << kStreamHeaders;
}

void TestDouYin::requestHeaders()
{
    QFETCH(QString, kind);
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QStringList, expected);
    DouYin adapter;
    QCOMPARE(adapter.web_cookie, QString::fromLatin1(platform_fixture::kDouyinCookie));
    // The same adapter twice, so that the second request meets what the first one left in the jar.
    for (int round = 0; round < 2; ++round) {
        m_server->clearLog();
        if (kind == QLatin1String("live room")) {
            QVERIFY(adapter.getVideoInfo(QStringLiteral("https://live.douyin.com/614958372210")).first);
        } else if (kind == QLatin1String("room by id")) {
            QVERIFY(adapter.getVideoInfoById(QStringLiteral("614958372210")).first);
        } else if (kind == QLatin1String("homepage by sec_uid")) {
            QVERIFY(adapter.getUserInfoByUserHomepage(kSecUid).first);
        } else if (kind == QLatin1String("homepage by address")) {
            QVERIFY(
                adapter.getUserInfoByUserHomepage(QString(), QStringLiteral("https://www.douyin.com/user/") + kSecUid)
                    .first);
        } else if (kind == QLatin1String("unique id")) {
            QCOMPARE(adapter.get_unique_id(kSecUid), QStringLiteral("xiaolu_yeliao"));
        } else if (kind == QLatin1String("share link")) {
            QVERIFY(adapter.getVideoInfoBySharelink(QStringLiteral("https://v.douyin.com/iRNBho6u/")).first);
        } else if (kind == QLatin1String("stream")) {
            QVERIFY(adapter.requestVideoStream(kStreamUrl));
        }
        const auto requests = m_server->requestsTo(path.toStdString());
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(requests.front().host), host);
        QCOMPARE(platform_fixture::headerLines(requests.front()), expected);
    }
}

void TestDouYin::homepageWithoutArgumentsSendsNothing()
{
    DouYin adapter;
    const LookupResult result = adapter.getUserInfoByUserHomepage();
    QVERIFY(!result.first);
    QVERIFY(result.second.isEmpty());
    QCOMPARE(m_server->requestCount(), std::size_t(0));
}

void TestDouYin::liveRoomLookup_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<bool>("live");
    QTest::newRow("live") << QStringLiteral("614958372210") << true << true;
    QTest::newRow("not live: a record of the platform alone") << QStringLiteral("700000000001") << true << false;
    QTest::newRow("redirect followed") << QStringLiteral("700000000002") << true << true;
    QTest::newRow("status 503") << QStringLiteral("700000000003") << false << false;
    QTest::newRow("no such room: 404") << QStringLiteral("700000000009") << false << false;
    QTest::newRow("server never answers") << QStringLiteral("700000000004") << false << false;
    QTest::newRow("page over 16 MiB") << QStringLiteral("700000000020") << false << false;
}

void TestDouYin::liveRoomLookup()
{
    QFETCH(QString, id);
    QFETCH(bool, hasRecord);
    QFETCH(bool, live);
    DouYin adapter;
    const LookupResult result = adapter.getVideoInfoById(id);
    QVERIFY(result.second.isEmpty());
    QCOMPARE(result.first.has_value(), hasRecord);
    if (!hasRecord)
        return;
    QCOMPARE(result.first->isLive(), live);
    QCOMPARE(result.first->web_rid, live ? QStringLiteral("614958372210") : QString());
}

void TestDouYin::unmarkedPageLoggedShort()
{
    const platform_fixture::LogWatch log;
    DouYin adapter;
    QVERIFY(!adapter.getVideoInfoById(QStringLiteral("700000000021")).first);
    const QByteArray logged = log.added().toUtf8();
    // Byte 4096 lies inside "播": the line keeps the 4095 bytes before it.
    QCOMPARE(kUnmarkedPage.mid(4095, 3), QByteArray("播"));
    const QByteArray expected = "extractRoomInfo 出现异常 " + kUnmarkedPage.left(4095) + "…（共 " +
                                QByteArray::number(kUnmarkedPage.size()) + " 字节）";
    QVERIFY2(logged.contains(expected), logged.left(200).constData());
    QVERIFY2(logged.size() < 8192, QByteArray::number(logged.size()).constData());
}

void TestDouYin::pageControlCharactersEscapedInLog()
{
    // A page can neither forge log lines nor steer the terminal that shows the log.
    const platform_fixture::LogWatch log;
    const QByteArray page("<html>\x1b[2J\x1b]0;title\x07红\nfake line\r\0end</html>", 45);
    QVERIFY(!DouYin::extractUserInfo(view(page)).first);
    const QByteArray logged = log.added().toUtf8();
    QVERIFY2(
        logged.contains("extractRoomInfo 出现异常 <html>\\x1b[2J\\x1b]0;title\\x07红\\nfake line\\r\\x00end</html>"),
        logged.constData());
    QVERIFY(!logged.contains('\x1b'));
    QVERIFY(!logged.contains('\0'));
    QVERIFY(!logged.contains("\nfake line"));
}

void TestDouYin::homepageLookup_data()
{
    QTest::addColumn<QString>("sec_uid");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("avatar_url");
    QTest::addColumn<QStringList>("paths");
    const QString home = QStringLiteral("/user/");
    QTest::newRow("live: room page completes the record")
        << QStringLiteral("LIVEUSER") << true << true
        << QStringLiteral("https://p3-pc.douyinpic.com/aweme/1080x1080/aweme-avatar/tos-cn-avt-0015_4f1c.jpeg?"
                          "from=2956013662")
        << QStringList{home + QStringLiteral("LIVEUSER"), QStringLiteral("/614958372210")};
    QTest::newRow("empty roomData: room page not requested")
        << kSecUid << true << false
        << QStringLiteral("https://p3-pc.douyinpic.com/aweme/1080x1080/aweme-avatar/tos-cn-avt-0015_4f1c.jpeg?"
                          "from=2956013662")
        << QStringList{home + kSecUid};
    QTest::newRow("no avatar: stays empty")
        << QStringLiteral("NOAVATAR") << true << false << QString() << QStringList{home + QStringLiteral("NOAVATAR")};
    // The room ended between the two pages: not live, not a failed lookup.
    QTest::newRow("room page of a room that is not live")
        << QStringLiteral("ROOMENDED") << true << false
        << QStringLiteral("https://p3-pc.douyinpic.com/aweme/1080x1080/aweme-avatar/tos-cn-avt-0015_4f1c.jpeg?"
                          "from=2956013662")
        << QStringList{home + QStringLiteral("ROOMENDED"), QStringLiteral("/700000000001")};
    QTest::newRow("room page missing") << QStringLiteral("ROOMGONE") << false << false << QString()
                                       << QStringList{home + QStringLiteral("ROOMGONE"),
                                                      QStringLiteral("/700000000009")};
    QTest::newRow("homepage status 500") << QStringLiteral("BROKEN") << false << false << QString()
                                         << QStringList{home + QStringLiteral("BROKEN")};
}

void TestDouYin::homepageLookup()
{
    QFETCH(QString, sec_uid);
    QFETCH(bool, hasRecord);
    QFETCH(bool, live);
    QFETCH(QString, avatar_url);
    QFETCH(QStringList, paths);
    DouYin adapter;
    const LookupResult result = adapter.getUserInfoByUserHomepage(sec_uid);
    QStringList sent;
    for (const auto &r : m_server->requests())
        sent << QString::fromStdString(r.path);
    QCOMPARE(sent, paths);
    QVERIFY(result.second.isEmpty());
    QCOMPARE(result.first.has_value(), hasRecord);
    if (!hasRecord)
        return;
    const UserInfo &info = *result.first;
    QCOMPARE(info.unique_id, QStringLiteral("xiaolu_yeliao"));
    QCOMPARE(info.avatar_url, avatar_url);
    QCOMPARE(info.isLive(), live);
    QCOMPARE(info.room_title, live ? QStringLiteral("晚间聊天{唱歌}局") : QString());
    if (live)
        QCOMPARE(qualityNames(info), (QStringList{QStringLiteral("标清"), QStringLiteral("蓝光"),
                                                  QStringLiteral("超清"), QStringLiteral("高清")}));
    else
        QVERIFY(!info.flv_pull_url);
}

void TestDouYin::uniqueId_data()
{
    QTest::addColumn<QString>("sec_uid");
    QTest::addColumn<QString>("unique_id");
    QTest::newRow("found") << kSecUid << QStringLiteral("xiaolu_yeliao");
    QTest::newRow("live homepage") << QStringLiteral("LIVEUSER") << QStringLiteral("xiaolu_yeliao");
    QTest::newRow("no such user") << QStringLiteral("NOSUCHUSER") << QString();
    QTest::newRow("status 500") << QStringLiteral("BROKEN") << QString();
}

void TestDouYin::uniqueId()
{
    QFETCH(QString, sec_uid);
    QFETCH(QString, unique_id);
    DouYin adapter;
    QCOMPARE(adapter.get_unique_id(sec_uid), unique_id);
    // Only the homepage: the live room is not looked at for the number.
    QCOMPARE(m_server->requestCount(), std::size_t(1));
}

void TestDouYin::shareLink_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<QString>("reflowQuery");
    QTest::newRow("live") << QStringLiteral("https://v.douyin.com/iRNBho6u/") << true
                          << QStringLiteral("verifyFp=&type_id=0&live_id=1&room_id=7315428163522595622&"
                                            "sec_user_id=MS4wLjAB&version_code=99.99.99&app_id=1128&msToken=");
    QTest::newRow("room not live") << QStringLiteral("https://v.douyin.com/offline1/") << false
                                   << QStringLiteral("verifyFp=&type_id=0&live_id=1&room_id=7315428163522595623&"
                                                     "sec_user_id=MS4wLjAB&version_code=99.99.99&app_id=1128&msToken=");
    QTest::newRow("sec_user_id last in the target")
        << QStringLiteral("https://v.douyin.com/lastparam/") << false << QString();
    QTest::newRow("301 instead of 302") << QStringLiteral("https://v.douyin.com/moved301/") << false << QString();
    QTest::newRow("page instead of a redirect")
        << QStringLiteral("https://v.douyin.com/page200/") << false << QString();
    QTest::newRow("unknown link: 404") << QStringLiteral("https://v.douyin.com/nosuch/") << false << QString();
}

void TestDouYin::shareLink()
{
    QFETCH(QString, url);
    QFETCH(bool, hasRecord);
    QFETCH(QString, reflowQuery);
    DouYin adapter;
    const LookupResult result = adapter.getVideoInfoBySharelink(url);
    QVERIFY(result.second.isEmpty());
    QCOMPARE(result.first.has_value(), hasRecord);
    // The redirect itself is never followed.
    QVERIFY(m_server->requestsTo("/douyin/webcast/reflow/7315428163522595622").empty());
    const auto reflow = m_server->requestsTo("/webcast/room/reflow/info/");
    QCOMPARE(reflow.size(), std::size_t(reflowQuery.isEmpty() ? 0 : 1));
    if (!reflowQuery.isEmpty())
        QCOMPARE(QString::fromStdString(reflow.front().query), reflowQuery);
    if (hasRecord) {
        QCOMPARE(result.first->user_id, QStringLiteral("7315428163522595622"));
        QCOMPARE(result.first->web_rid, QStringLiteral("614958372210"));
        QVERIFY(result.first->isLive());
    }
}

void TestDouYin::stream_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("made");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("live stream") << kStreamUrl << true << 200 << QByteArray("FLV\x01\x05 body of the stream");
    QTest::newRow("any status is given back")
        << QStringLiteral("https://pull-flv.test-cdn.douyincdn.com/stage/gone.flv") << true << 404
        << QByteArray("not found");
    QTest::newRow("connection refused")
        << QStringLiteral("https://%1/x.flv").arg(QLatin1String(fake::FakeServer::kClosedStreamHost)) << false << 0
        << QByteArray();
}

void TestDouYin::stream()
{
    QFETCH(QString, url);
    QFETCH(bool, made);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    std::unique_ptr<net::StreamResponse> response;
    {
        DouYin adapter;
        response = adapter.requestVideoStream(url);
    }
    // The stream outlives the adapter that opened it.
    QCOMPARE(response != nullptr, made);
    if (!made)
        return;
    QCOMPARE(response->status(), long(status));
    QByteArray received;
    char buffer[4096];
    for (;;) {
        const auto r = response->read(buffer, sizeof buffer);
        if (r.status != net::StreamResponse::ReadStatus::Data)
            break;
        received.append(buffer, static_cast<int>(r.size));
    }
    QCOMPARE(received, body);
}

void TestDouYin::changeCookie()
{
    DouYin adapter;
    adapter.web_cookie.clear();
    adapter.changeCookie();
    QCOMPARE(adapter.web_cookie, QString::fromLatin1(platform_fixture::kDouyinCookie));
}

QTEST_GUILESS_MAIN(TestDouYin)
#include "tst_douyin.moc"
