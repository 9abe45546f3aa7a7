#include <QtTest>
#include <random>

#include "platform/douyin.h"

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(KORVANE_TEST_DATA_DIR "/douyin/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    return file.readAll();
}

// The fixture with the first occurrence of `from` replaced; a fixture without it is a fault of the test.
QByteArray mutated(const char *name, const QByteArray &from, const QByteArray &to)
{
    QByteArray page = fixture(name);
    const int at = page.indexOf(from);
    if (at < 0)
        qFatal("%s has no %s", name, from.constData());
    return page.replace(at, from.size(), to);
}

QByteArray truncatedAfter(const char *name, const QByteArray &marker, int keep)
{
    const QByteArray page = fixture(name);
    const int at = page.indexOf(marker);
    if (at < 0)
        qFatal("%s has no %s", name, marker.constData());
    return page.left(at + keep);
}

QByteArray randomBytes(int size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (char &c : out)
        c = static_cast<char>(gen() & 0xff);
    return out;
}

std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QStringList qualityNames(const UserInfo &info)
{
    QStringList names;
    if (info.flv_pull_url) {
        for (const auto &entry : *info.flv_pull_url)
            names << entry.first;
    }
    return names;
}

const QString kSecUid = QStringLiteral("MS4wLjABAAAAxL0Rkq3Gf5Jv9yZs2nH7tWc8bD1eQpUoIaF6mXrKjYg");
const QByteArray kRoomKey = R"(roomInfo\":{)";
const QByteArray kHomeKey = R"(,null,{\"user\":{)";

} // namespace

class TestDouYin : public QObject
{
    Q_OBJECT

private slots:
    void checkUrlValid_data();
    void checkUrlValid();
    void unescape_data();
    void unescape();
    void liveRoomRecord();
    void extractUserInfo_data();
    void extractUserInfo();
    void homepageRecord();
    void extractUserInfoBySecUid_data();
    void extractUserInfoBySecUid();
    void reflowRecord();
    void parseReflowInfo_data();
    void parseReflowInfo();
    void parseShareLocation_data();
    void parseShareLocation();
    void hugePages_data();
    void hugePages();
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
    QTest::newRow("owner without nickname") << mutated("live_room.html", R"(\"nickname\":)", R"(\"nick\":)") << false
                                            << QString() << QString() << QStringList();
    QTest::newRow("pull address not text") << mutated("live_room.html", R"(\"SD1\":\")", R"(\"SD1\":[1],\"x\":\")")
                                           << false << QString() << QString() << QStringList();
    QTest::newRow("avatar list empty") << mutated("live_room.html", R"(\"avatar_thumb\":{\"url_list\":[)",
                                                  R"(\"avatar_thumb\":{\"url_list\":[],\"y\":[)")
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
    QTest::newRow("room in another state")
        << mutated("homepage_live.html", R"(\"roomData\":{\"status\":2)", R"(\"roomData\":{\"status\":4)") << false
        << QString() << QString();
    QTest::newRow("uid as an integer above 2^53")
        << mutated("homepage_offline.html", R"(\"uid\":\"96582746153049\")", R"(\"uid\":9007199254740993)") << true
        << QStringLiteral("9007199254740993") << QString();
    QTest::newRow("uniqueId missing") << mutated("homepage_offline.html", R"(\"uniqueId\":)", R"(\"unique\":)") << false
                                      << QString() << QString();
    QTest::newRow("roomData not an object")
        << mutated("homepage_offline.html", R"(\"roomData\":{})", R"(\"roomData\":\"\")") << false << QString()
        << QString();
    QTest::newRow("nickname an object") << mutated("homepage_offline.html", R"(\"nickname\":\")",
                                                   R"(\"nickname\":{},\"n\":\")")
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

QTEST_GUILESS_MAIN(TestDouYin)
#include "tst_douyin.moc"
