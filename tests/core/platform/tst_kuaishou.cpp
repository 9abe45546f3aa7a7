#include <QtTest>
#include <string>

#include <nlohmann/json.hpp>

#include "base/mylog.h"
#include "fake_server.h"
#include "platform/endpoints.h"
#include "platform/kuaishou.h"
#include "platform_fixture.h"

namespace {

constexpr int kWaitMs = 60000;

using platform_fixture::describe;
using platform_fixture::ownHeaders;
using platform_fixture::qualityNames;
using platform_fixture::view;

QByteArray fixture(const char *name)
{
    return platform_fixture::fixtureOf("kuaishou", name);
}

// The fixture with the first occurrence of `from` replaced; a fixture without it is a fault of the test.
QByteArray mutated(const char *name, const QByteArray &from, const QByteArray &to)
{
    return platform_fixture::mutatedOf("kuaishou", name, from, to);
}

std::string str(const QByteArray &bytes)
{
    return bytes.toStdString();
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

const QString kAuthorId = QStringLiteral("3xqwe7k5dhfmrsa");
const QString kOriginUserId = QStringLiteral("2261574102");
const QString kStreamBase =
    QStringLiteral("https://ali-live-pull.kwai.net/gifshow/kwai_actL_ol_act_11922838045_strL_origin");
const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 Safari/537.36";
const std::string kPageSecChUa = R"("Chromium";v="123", "Not(A:Brand";v="24", "Google Chrome";v="123")";
const std::string kPageAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
                                "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7";
const std::string kPoolCookie = "kpf=PC_WEB; clientid=3; did=web_4c1f8e2b; kpn=GAME_ZONE";

net::Fields pageHeaders(const std::string &site, const std::string *referer, const std::string *cookie)
{
    net::Fields h = {
        {"sec-ch-ua", kPageSecChUa},        {"sec-ch-ua-mobile", "?0"},     {"sec-ch-ua-platform", "\"Windows\""},
        {"Upgrade-Insecure-Requests", "1"}, {"User-Agent", kUserAgent},     {"Accept", kPageAccept},
        {"Sec-Fetch-Site", site},           {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-User", "?1"},
        {"Sec-Fetch-Dest", "document"}};
    if (referer)
        h.emplace_back("Referer", *referer);
    h.emplace_back("Accept-Language", "zh-CN,zh;q=0.9");
    if (cookie)
        h.emplace_back("Cookie", *cookie);
    return h;
}

} // namespace

class TestKuaiShou : public QObject
{
    Q_OBJECT

private:
    // The platforms' hosts and two foreign ones that a share link might lead to.
    static fake::ServerOptions withForeignHosts()
    {
        fake::ServerOptions options;
        options.hosts = fake::FakeServer::defaultHosts();
        options.hosts.insert(options.hosts.end(), {"notkuaishou.com", "kuaishou.com.evil.example"});
        return options;
    }
    fake::FakeServer m_server{withForeignHosts()};

    std::string liveHost() const { return endpoints::KUAISHOU_LIVE_HOST; }
    std::string shareHost() const { return endpoints::KUAISHOU_SHARE_HOST; }

private slots:
    void initTestCase();
    void init();

    void checkUrlValid_data();
    void checkUrlValid();
    void liveRoomRecord();
    void extractUserInfo_data();
    void extractUserInfo();
    void profileRecord();
    void parseProfile_data();
    void parseProfile();
    void badPages_data();
    void badPages();

    void liveRoomRequest();
    void liveRoomFailures_data();
    void liveRoomFailures();
    void profileRequest();
    void profileFailures_data();
    void profileFailures();
    void shareLink_data();
    void shareLink();
    void shareLinkNotRedirected_data();
    void shareLinkNotRedirected();
    void shareLinkRefusalPage();
    void shareLinkSecondHopGuarded_data();
    void shareLinkSecondHopGuarded();
    void shareLinkForeignThirdHop_data();
    void shareLinkForeignThirdHop();
    void shareLinkCookiesByDomain();
    void stream();
    void streamFailure();
    void changeCookie();
    void laterRepresentationWins();
    void numericAuthorId();
    void noUniqueId();
};

void TestKuaiShou::initTestCase()
{
    // The pool comes from the maker's service, played by the fake server on its plain port.
    const std::string pool =
        nlohmann::json::array({nlohmann::json::array(), nlohmann::json::array({{{"id", 7}, {"cookie", kPoolCookie}}}),
                               nlohmann::json::array()})
            .dump();
    QVERIFY(platform_fixture::usePool(m_server, QByteArray::fromStdString(pool)));
}

void TestKuaiShou::init()
{
    m_server.clearLog();
}

void TestKuaiShou::checkUrlValid_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("code");
    QTest::newRow("share link") << QStringLiteral("https://v.kuaishou.com/7Gxh3kL") << 1;
    QTest::newRow("share host alone") << QStringLiteral("https://v.kuaishou.com") << 1;
    QTest::newRow("share link with a query") << QStringLiteral("https://v.kuaishou.com?c=1") << 1;
    QTest::newRow("live room") << QStringLiteral("https://live.kuaishou.com/u/3xqwe7k5dhfmrsa") << 3;
    QTest::newRow("live room with a query") << QStringLiteral("https://live.kuaishou.com/u/3xq?from=share") << 3;
    QTest::newRow("profile address") << QStringLiteral("https://live.kuaishou.com/profile/3xqwe7k5dhfmrsa") << 0;
    QTest::newRow("plain http live room") << QStringLiteral("http://live.kuaishou.com/u/3xqwe7k5dhfmrsa") << 0;
    QTest::newRow("plain http share link") << QStringLiteral("http://v.kuaishou.com/7Gxh3kL") << 0;
    QTest::newRow("leading blank") << QStringLiteral(" https://live.kuaishou.com/u/3xqwe7k5dhfmrsa") << 0;
    QTest::newRow("upper-case host") << QStringLiteral("https://LIVE.kuaishou.com/u/3xq") << 0;
    QTest::newRow("share text around the link")
        << QStringLiteral("看看我的直播 https://v.kuaishou.com/7Gxh3kL 复制此消息") << 0;
    // The share link is requested with the pool's cookie: the host must be the share host itself.
    QTest::newRow("host that only begins like the share host")
        << QStringLiteral("https://v.kuaishou.com.example/x") << 0;
    QTest::newRow("user part before another host") << QStringLiteral("https://v.kuaishou.com@example.org/x") << 0;
    QTest::newRow("douyin room") << QStringLiteral("https://live.douyin.com/614958372210") << 0;
    QTest::newRow("empty") << QString() << 0;
}

void TestKuaiShou::checkUrlValid()
{
    QFETCH(QString, url);
    QFETCH(int, code);
    KuaiShou adapter;
    QCOMPARE(adapter.checkUrlValid(url), code);
}

void TestKuaiShou::liveRoomRecord()
{
    const LookupResult result = KuaiShou::extractUserInfo(view(fixture("live_room.html")));
    QVERIFY(result.first);
    QVERIFY(result.second.isEmpty());
    const UserInfo &info = *result.first;
    QCOMPARE(info.platform, 1);
    QCOMPARE(info.web_rid, kAuthorId);
    QCOMPARE(info.sec_uid, kAuthorId);
    QCOMPARE(info.nickname, QStringLiteral("小鹿丫Lulu"));
    QCOMPARE(info.user_id, kOriginUserId);
    QCOMPARE(info.unique_id, kOriginUserId);
    // The page writes "/" as \u002F inside its script text.
    QCOMPARE(info.avatar_url, QStringLiteral("https://p4-pro.a.yximgs.com/uhead/AB/2024/03/11/20/"
                                             "BMjAyNDAzMTEyMDE0MTlfMjI2MTU3NDEwMl8xX2hkMzQ2XzM2Mw==_s.jpg"));
    QVERIFY(info.room_title.isEmpty());
    QVERIFY(info.flv_pull_url);
    const UserInfo::QualityUrls expected{
        {QStringLiteral("高清"), kStreamBase + QStringLiteral("_hd2000.flv?cdn=ali&expire=1712726400&sign=d4e5f6")},
        {QStringLiteral("超清"), kStreamBase + QStringLiteral("_hd4000.flv?cdn=ali&expire=1712726400&sign=0a9b8c")},
        {QStringLiteral("蓝光"), kStreamBase + QStringLiteral("_hd8000.flv?cdn=ali&expire=1712726400&sign=7d6e5f")},
    };
    QVERIFY(*info.flv_pull_url == expected);
}

void TestKuaiShou::extractUserInfo_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("user_id");
    QTest::addColumn<bool>("hasUrls");
    QTest::addColumn<QStringList>("qualities");

    const QStringList three{QStringLiteral("高清"), QStringLiteral("超清"), QStringLiteral("蓝光")};
    const QString uid = kOriginUserId;

    QTest::newRow("live") << fixture("live_room.html") << true << QString() << uid << true << three;
    QTest::newRow("isLiving false") << fixture("not_live.html") << true << QString() << uid << false << QStringList();
    QTest::newRow("isLiving absent") << mutated("live_room.html", R"("isLiving":true,)", "") << true << QString() << uid
                                     << false << QStringList();
    QTest::newRow("isLiving undefined") << mutated("live_room.html", R"("isLiving":true,)", R"("isLiving":undefined,)")
                                        << true << QString() << uid << false << QStringList();
    // Only a true isLiving is live; any other type is not live rather than a failed lookup.
    QTest::newRow("isLiving as text") << mutated("live_room.html", R"("isLiving":true,)", R"("isLiving":"yes",)")
                                      << true << QString() << uid << false << QStringList();
    QTest::newRow("isLiving as 1") << mutated("live_room.html", R"("isLiving":true,)", R"("isLiving":1,)") << true
                                   << QString() << uid << false << QStringList();
    QTest::newRow("isLiving an object") << mutated("live_room.html", R"("isLiving":true,)", R"("isLiving":{"a":1},)")
                                        << true << QString() << uid << false << QStringList();
    QTest::newRow("high and 4M only") << mutated("live_room.html", R"("name":"超清")", R"("name":"原画")") << true
                                      << QString() << uid << true
                                      << QStringList{QStringLiteral("高清"), QStringLiteral("蓝光")};
    {
        QByteArray page = fixture("live_room.html");
        page.replace(R"("name":"高清")", R"("name":"HD")")
            .replace(R"("name":"超清")", R"("name":"SHD")")
            .replace(R"("name":"蓝光 4M")", R"("name":"蓝光")");
        QTest::newRow("none of the three names: empty map")
            << page << true << QString() << uid << true << QStringList();
    }
    QTest::newRow("representation name not text")
        << mutated("live_room.html", R"("name":"超清")", R"("name":30)") << true << QString() << uid << true
        << QStringList{QStringLiteral("高清"), QStringLiteral("蓝光")};
    // The address of a quality that is kept.
    QTest::newRow("address not text")
        << mutated(
               "live_room.html",
               R"("url":"https:\u002F\u002Fali-live-pull.kwai.net\u002Fgifshow\u002Fkwai_actL_ol_act_11922838045_strL_origin_hd2000)",
               R"("url":7,"u":")")
        << true << QString() << uid << true << QStringList{QStringLiteral("超清"), QStringLiteral("蓝光")};
    QTest::newRow("address null: the others stay")
        << mutated(
               "live_room.html",
               R"("url":"https:\u002F\u002Fali-live-pull.kwai.net\u002Fgifshow\u002Fkwai_actL_ol_act_11922838045_strL_origin_hd2000)",
               R"("url":null,"u":")")
        << true << QString() << uid << true << QStringList{QStringLiteral("超清"), QStringLiteral("蓝光")};
    QTest::newRow("live with an empty play list")
        << mutated("not_live.html", R"("isLiving":false,)", R"("isLiving":true,)") << false << QString() << QString()
        << false << QStringList();
    QTest::newRow("refusal") << fixture("refusal.html") << false << QStringLiteral("请求过快，请稍后重试") << QString()
                             << false << QStringList();
    QTest::newRow("refusal without title") << mutated("refusal.html", R"("title":)", R"("caption":)") << false
                                           << QString() << QString() << false << QStringList();
    QTest::newRow("no play list") << fixture("no_play_list.html") << false << QString() << QString() << false
                                  << QStringList();
    // Each member on its own: one that is missing, null or of another type leaves its field empty
    // and the record stands.
    QTest::newRow("author without originUserId") << mutated("live_room.html", R"("originUserId":)", R"("origin":)")
                                                 << true << QString() << QString() << true << three;
    QTest::newRow("originUserId above 2^53")
        << mutated("live_room.html", R"("originUserId":2261574102)", R"("originUserId":9007199254740993)") << true
        << QString() << QStringLiteral("9007199254740993") << true << three;
    QTest::newRow("originUserId as text")
        << mutated("live_room.html", R"("originUserId":2261574102)", R"("originUserId":"2261574102")") << true
        << QString() << uid << true << three;
    QTest::newRow("originUserId as a real number")
        << mutated("live_room.html", R"("originUserId":2261574102)", R"("originUserId":2261574102.5)") << true
        << QString() << QString() << true << three;
    QTest::newRow("name not text") << mutated("live_room.html", R"("name":"小鹿丫Lulu")", R"("name":["x"])") << true
                                   << QString() << uid << true << three;
    QTest::newRow("name null") << mutated("live_room.html", R"("name":"小鹿丫Lulu")", R"("name":null)") << true
                               << QString() << uid << true << three;
    QTest::newRow("play list null while live")
        << mutated("live_room.html", R"("playUrls":[)", R"("playUrls":null,"old":[)") << false << QString() << QString()
        << false << QStringList();
    QTest::newRow("author not an object") << mutated("live_room.html", R"("author":{)", R"("author":7,"x":{)") << false
                                          << QString() << QString() << false << QStringList();
    QTest::newRow("undefined before a brace is no JSON")
        << mutated("live_room.html", R"("isLiving":true,)", R"("isLiving":true,"z":{"a":undefined},)") << false
        << QString() << QString() << false << QStringList();
    QTest::newRow("play list element not an object")
        << QByteArray(R"(<script>window.__INITIAL_STATE__={"liveroom":{"playList":[{}]}}</script>)") << false
        << QString() << QString() << false << QStringList();
}

void TestKuaiShou::extractUserInfo()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, hasRecord);
    QFETCH(QString, message);
    QFETCH(QString, user_id);
    QFETCH(bool, hasUrls);
    QFETCH(QStringList, qualities);

    const platform_fixture::LogWatch log;
    const LookupResult result = KuaiShou::extractUserInfo(view(page));
    QCOMPARE(bool(result.first), hasRecord);
    QCOMPARE(result.second, message);
    const QString logged = log.added();
    if (!hasRecord) {
        // The refusal, the parse error and the missing marker each have their line.
        const QByteArray tag = QTest::currentDataTag();
        const QString line = !message.isEmpty() || tag == "refusal without title" ? QStringLiteral("可能是风控 {")
                             : tag == "no play list" ? QStringLiteral("extractRoomInfo 出现异常 ")
                                                     : QStringLiteral("extractUserInfo 出现异常 {");
        QVERIFY2(logged.contains(line), qPrintable(logged.left(300)));
        return;
    }
    QVERIFY2(!logged.contains(QStringLiteral("出现异常")) && !logged.contains(QStringLiteral("风控")),
             qPrintable(logged.left(300)));
    QCOMPARE(result.first->user_id, user_id);
    QCOMPARE(result.first->web_rid, kAuthorId);
    QCOMPARE(bool(result.first->flv_pull_url), hasUrls);
    QCOMPARE(qualityNames(*result.first), sorted(qualities));
    // An empty map counts as not live.
    QCOMPARE(result.first->isLive(), !qualities.isEmpty());
}

void TestKuaiShou::profileRecord()
{
    const LookupResult result = KuaiShou::parseProfile(view(fixture("profile_live.json")));
    QVERIFY(result.first);
    QVERIFY(result.second.isEmpty());
    const UserInfo &info = *result.first;
    QCOMPARE(info.platform, 1);
    QCOMPARE(info.web_rid, kAuthorId);
    QCOMPARE(info.sec_uid, kAuthorId);
    QCOMPARE(info.nickname, QStringLiteral("小鹿丫Lulu"));
    QCOMPARE(info.user_id, kOriginUserId);
    QCOMPARE(info.unique_id, kOriginUserId);
    QVERIFY(info.avatar_url.startsWith(QStringLiteral("https://p4-pro.a.yximgs.com/uhead/")));
    QVERIFY(info.flv_pull_url);
    QCOMPARE(info.flv_pull_url->at(QStringLiteral("蓝光")),
             kStreamBase + QStringLiteral("_hd8000.flv?cdn=ali&expire=1712726400&sign=7d6e5f"));
    QCOMPARE(qualityNames(info), sorted({QStringLiteral("高清"), QStringLiteral("超清"), QStringLiteral("蓝光")}));
}

void TestKuaiShou::parseProfile_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<QString>("sec_uid");
    QTest::addColumn<int>("qualityCount");

    QTest::newRow("live") << fixture("profile_live.json") << true << kAuthorId << 3;
    QTest::newRow("not live: empty play list") << fixture("profile_not_live.json") << true << kAuthorId << 0;
    QTest::newRow("author without id: only the platform") << fixture("profile_no_id.json") << true << QString() << 0;
    QTest::newRow("author without id ignores the play list")
        << QByteArray(R"({"data":{"live":{"author":{"name":"x"},"playUrls":7}}})") << true << QString() << 0;
    // No play list, or one that is not a list, is not live, as an empty one is.
    QTest::newRow("no play list member") << QByteArray(R"({"data":{"live":{"author":{"id":"a","name":"n",)"
                                                       R"("originUserId":1,"avatar":""}}}})")
                                         << true << QStringLiteral("a") << 0;
    QTest::newRow("play list not a list") << QByteArray(R"({"data":{"live":{"author":{"id":"a","name":"n",)"
                                                        R"("originUserId":1,"avatar":""},"playUrls":{}}}})")
                                          << true << QStringLiteral("a") << 0;
    QTest::newRow("play list null") << QByteArray(R"({"data":{"live":{"author":{"id":"a","name":null,)"
                                                  R"("originUserId":1,"avatar":null},"playUrls":null}}})")
                                    << true << QStringLiteral("a") << 0;
    QTest::newRow("author id null: only the platform")
        << QByteArray(R"({"data":{"live":{"author":{"id":null,"name":"n"},"playUrls":[]}}})") << true << QString() << 0;
    QTest::newRow("no live member") << QByteArray(R"({"data":{"result":2}})") << false << QString() << 0;
    QTest::newRow("author null") << QByteArray(R"({"data":{"live":{"author":null,"playUrls":[]}}})") << false
                                 << QString() << 0;
    QTest::newRow("id a number") << QByteArray(R"({"data":{"live":{"author":{"id":5,"name":"n","originUserId":1,)"
                                               R"("avatar":""},"playUrls":[]}}})")
                                 << true << QStringLiteral("5") << 0;
    QTest::newRow("not JSON") << QByteArray("<html>验证码</html>") << false << QString() << 0;
    QTest::newRow("JSON list") << QByteArray("[1,2]") << false << QString() << 0;
    QTest::newRow("empty body") << QByteArray() << false << QString() << 0;
}

void TestKuaiShou::parseProfile()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, hasRecord);
    QFETCH(QString, sec_uid);
    QFETCH(int, qualityCount);

    const LookupResult result = KuaiShou::parseProfile(view(body));
    QCOMPARE(bool(result.first), hasRecord);
    QVERIFY(result.second.isEmpty());
    if (!hasRecord)
        return;
    QCOMPARE(result.first->platform, 1);
    QCOMPARE(result.first->sec_uid, sec_uid);
    QCOMPARE(result.first->web_rid, sec_uid);
    QCOMPARE(static_cast<int>(result.first->flv_pull_url ? result.first->flv_pull_url->size() : 0), qualityCount);
    if (sec_uid.isEmpty()) {
        QVERIFY(result.first->nickname.isEmpty());
        QVERIFY(result.first->user_id.isEmpty());
        QVERIFY(!result.first->flv_pull_url);
    }
}

void TestKuaiShou::badPages_data()
{
    QTest::addColumn<QByteArray>("page");

    const QByteArray live = fixture("live_room.html");
    const int key = live.indexOf(R"(playList":[{)");
    QVERIFY(key > 0);
    for (int keep : {1, 12, 13, 40, 400, 1200})
        QTest::newRow(qPrintable(QStringLiteral("truncated %1 after the key").arg(keep))) << live.left(key + keep);
    QTest::newRow("truncated before the key") << live.left(key);
    QTest::newRow("binary") << platform_fixture::randomBytes(64 * 1024, 1);
    QTest::newRow("binary after the key")
        << QByteArray(R"(playList":[{)") + platform_fixture::randomBytes(64 * 1024, 2);
    QTest::newRow("invalid UTF-8 in a member")
        << mutated("live_room.html", R"("name":"小鹿丫Lulu")", QByteArray("\"name\":\"\xff\xfe\""));
    QTest::newRow("NUL bytes") << QByteArray(R"(playList":[{"author":{"id":"a)") + QByteArray(1000, '\0') + "\"}}";
    QByteArray deep = QByteArray(R"(playList":[{"a":)") + QByteArray(20 * 1024 * 1024, '[');
    QTest::newRow("20 MB of nesting") << deep;
    QByteArray filler = live;
    filler.insert(key - 100, QByteArray(20 * 1024 * 1024, 'x'));
    QTest::newRow("20 MB page") << filler;
    QByteArray braces = QByteArray(R"(playList":[{)") + QByteArray(20 * 1024 * 1024, '{');
    QTest::newRow("20 MB of braces") << braces;
    QByteArray objects = R"(playList":[{"author":{"id":"a","name":"b"},"isLiving":true,"many":[{})";
    while (objects.size() < 16 * 1024 * 1024)
        objects += ",{}";
    QTest::newRow("16 MB of small objects") << objects + "]}]}";
    QTest::newRow("every member of the wrong type")
        << QByteArray(R"(playList":[{"author":[],"isLiving":{},"liveStream":"x","errorType2":1}]})");
    QTest::newRow("errorType not an object") << QByteArray(R"(playList":[{"errorType":"x"}]})");
}

void TestKuaiShou::badPages()
{
    QFETCH(QByteArray, page);
    // A bad page is a failure, never a crash; only the 20 MB page with a sound object parses.
    const LookupResult result = KuaiShou::extractUserInfo(view(page));
    if (QByteArray(QTest::currentDataTag()) == "20 MB page") {
        QVERIFY(result.first);
        QCOMPARE(result.first->web_rid, kAuthorId);
    } else {
        QVERIFY(!result.first);
        QVERIFY(result.second.isEmpty());
    }
    const LookupResult profile = KuaiShou::parseProfile(view(page));
    QVERIFY(!profile.first);
}

void TestKuaiShou::liveRoomRequest()
{
    m_server.route("GET", "/u/" + kAuthorId.toStdString(), fake::Reply::html(str(fixture("live_room.html"))),
                   liveHost());
    KuaiShou adapter;
    adapter.web_cookie = QString::fromStdString(kPoolCookie);
    const LookupResult result = adapter.getVideoInfoById(kAuthorId);
    QVERIFY(result.first);
    QVERIFY(result.first->isLive());
    QCOMPARE(result.first->web_rid, kAuthorId);

    const auto requests = m_server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QVERIFY(requests[0].tls);
    QCOMPARE(requests[0].host, liveHost());
    QCOMPARE(requests[0].target, "/u/" + kAuthorId.toStdString());
    const std::string referer = "https://live.kuaishou.com/live/HOT";
    const net::Fields expected = pageHeaders("same-origin", &referer, &kPoolCookie);
    QCOMPARE(describe(ownHeaders(requests[0])), describe(expected));
}

void TestKuaiShou::liveRoomFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("404 with a sound page") << 404;
    QTest::newRow("500") << 500;
    QTest::newRow("redirect to a missing page") << 302;
}

void TestKuaiShou::liveRoomFailures()
{
    QFETCH(int, status);
    const fake::Reply reply = status == 302 ? fake::Reply::redirect("https://live.kuaishou.com/gone")
                                            : fake::Reply::html(str(fixture("live_room.html")), status);
    m_server.route("GET", "/u/3xfail", reply, liveHost());
    KuaiShou adapter;
    const LookupResult result = adapter.getVideoInfoById(QStringLiteral("3xfail"));
    QVERIFY(!result.first);
    QVERIFY(result.second.isEmpty());
}

void TestKuaiShou::profileRequest()
{
    m_server.route("GET", "/live_api/profile/public", fake::Reply::json(str(fixture("profile_live.json"))), liveHost());
    KuaiShou adapter;
    adapter.web_cookie = QString::fromStdString(kPoolCookie);
    const LookupResult result = adapter.getUserInfoByUserHomepage(kAuthorId, QStringLiteral("https://ignored"));
    QVERIFY(result.first);
    QVERIFY(result.first->isLive());

    const auto requests = m_server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests[0].host, liveHost());
    QCOMPARE(requests[0].path, std::string("/live_api/profile/public"));
    QCOMPARE(requests[0].query, "count=6&pcursor=&principalId=" + kAuthorId.toStdString() + "&hasMore=true");
    const net::Fields expected = {
        {"sec-ch-ua", R"("Google Chrome";v="123", "Not:A-Brand";v="8", "Chromium";v="123")"},
        {"Accept", "application/json, text/plain, */*"},
        {"baggage", "sentry-environment=prod,sentry-release=3bf299a"},
        {"sec-ch-ua-mobile", "?0"},
        {"User-Agent", kUserAgent},
        {"sentry-trace", "667q3e2678b39e0lok2t21h3hgmy3192-q70hy0349h021844-5"},
        {"sec-ch-ua-platform", "\"Windows\""},
        {"Sec-Fetch-Site", "same-origin"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Dest", "empty"},
        {"Referer", "https://live.kuaishou.com/profile/" + kAuthorId.toStdString()},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
        {"Cookie", kPoolCookie},
    };
    QCOMPARE(describe(ownHeaders(requests[0])), describe(expected));
}

void TestKuaiShou::profileFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("403") << 403 << fixture("profile_live.json");
    QTest::newRow("200 with a page") << 200 << fixture("no_play_list.html");
    QTest::newRow("200 without live") << 200 << QByteArray(R"({"data":{"result":400002}})");
}

void TestKuaiShou::profileFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_server.route("GET", "/live_api/profile/public", fake::Reply::json(str(body), status), liveHost());
    KuaiShou adapter;
    const LookupResult result = adapter.getUserInfoByUserHomepage(kAuthorId);
    QVERIFY(!result.first);
    QVERIFY(result.second.isEmpty());
}

void TestKuaiShou::shareLink_data()
{
    QTest::addColumn<QString>("middleHost");
    QTest::addColumn<QString>("setCookie");
    QTest::addColumn<bool>("reachesPage"); // the middle page's cookie goes along to the live room
    // Without Domain a cookie is its own host's alone.
    QTest::newRow("host-only cookie of the share host")
        << QStringLiteral("v.kuaishou.com") << QStringLiteral("didv=1712640000000; Path=/") << false;
    QTest::newRow("host-only cookie of the live host")
        << QStringLiteral("live.kuaishou.com") << QStringLiteral("didv=1712640000000; Path=/") << true;
    QTest::newRow("cookie for the whole site")
        << QStringLiteral("v.kuaishou.com") << QStringLiteral("didv=1712640000000; Domain=.kuaishou.com; Path=/")
        << true;
}

void TestKuaiShou::shareLink()
{
    QFETCH(QString, middleHost);
    QFETCH(QString, setCookie);
    QFETCH(bool, reachesPage);
    // The share link -> a middle page that sets the site's cookie -> the live room.
    const std::string middle = middleHost.toStdString();
    m_server.route("GET", "/7Gxh3kL", fake::Reply::redirect("https://" + middle + "/fw/live/3xqwe7k5dhfmrsa?cc=share"),
                   shareHost());
    m_server.route(
        "GET", "/fw/live/3xqwe7k5dhfmrsa",
        fake::Reply::redirect("https://live.kuaishou.com/u/3xqwe7k5dhfmrsa").setCookie(setCookie.toStdString()),
        middle);
    m_server.route("GET", "/u/3xqwe7k5dhfmrsa", fake::Reply::html(str(fixture("live_room.html"))), liveHost());

    KuaiShou adapter;
    adapter.web_cookie = QString::fromStdString(kPoolCookie);
    const LookupResult result = adapter.getVideoInfoBySharelink(QStringLiteral("https://v.kuaishou.com/7Gxh3kL"));
    QVERIFY(result.first);
    QCOMPARE(result.first->sec_uid, kAuthorId);
    QVERIFY(result.first->isLive());

    const auto requests = m_server.requests();
    QCOMPARE(requests.size(), std::size_t(3));
    QCOMPARE(requests[0].host, shareHost());
    QCOMPARE(requests[0].target, std::string("/7Gxh3kL"));
    QCOMPARE(describe(ownHeaders(requests[0])), describe(pageHeaders("none", nullptr, &kPoolCookie)));
    QCOMPARE(requests[1].host, middle);
    QCOMPARE(requests[1].target, std::string("/fw/live/3xqwe7k5dhfmrsa?cc=share"));
    QCOMPARE(describe(ownHeaders(requests[1])), describe(pageHeaders("none", nullptr, nullptr)));
    // The last request carries the cookie that the middle page set for it, once, and never the pool's.
    QCOMPARE(requests[2].host, liveHost());
    QCOMPARE(requests[2].target, std::string("/u/3xqwe7k5dhfmrsa"));
    if (!reachesPage) {
        QCOMPARE(requests[2].headerCount("Cookie"), 0);
        QCOMPARE(describe(ownHeaders(requests[2])), describe(pageHeaders("none", nullptr, nullptr)));
        return;
    }
    // Its Cookie header comes last, as in the page headers.
    QCOMPARE(requests[2].headerCount("Cookie"), 1);
    const std::string didv = "didv=1712640000000";
    QCOMPARE(describe(ownHeaders(requests[2])), describe(pageHeaders("none", nullptr, &didv)));
}

void TestKuaiShou::shareLinkNotRedirected_data()
{
    QTest::addColumn<int>("firstStatus");
    QTest::addColumn<int>("secondStatus");
    QTest::addColumn<int>("requestCount");
    QTest::newRow("first answer 200") << 200 << 302 << 1;
    QTest::newRow("first answer 301") << 301 << 302 << 1;
    QTest::newRow("first answer 404") << 404 << 302 << 1;
    QTest::newRow("second answer 200") << 302 << 200 << 2;
    QTest::newRow("second answer 307") << 302 << 307 << 2;
    QTest::newRow("second answer 500") << 302 << 500 << 2;
    // The first answer never comes: the 3-second limit ends the lookup.
    QTest::newRow("first answer hangs") << 0 << 302 << 1;
}

void TestKuaiShou::shareLinkNotRedirected()
{
    QFETCH(int, firstStatus);
    QFETCH(int, secondStatus);
    QFETCH(int, requestCount);

    auto answer = [this](int status, const std::string &location) {
        fake::Reply reply = fake::Reply::html(str(fixture("live_room.html")), status == 0 ? 200 : status);
        reply.hang = status == 0;
        if (status >= 300 && status < 400)
            reply.header("Location", location);
        return reply;
    };
    m_server.route("GET", "/s1", answer(firstStatus, "https://v.kuaishou.com/s2"), shareHost());
    m_server.route("GET", "/s2", answer(secondStatus, "https://live.kuaishou.com/u/3xqwe7k5dhfmrsa"), shareHost());
    m_server.route("GET", "/u/3xqwe7k5dhfmrsa", fake::Reply::html(str(fixture("live_room.html"))), liveHost());

    KuaiShou adapter;
    const LookupResult result = adapter.getVideoInfoBySharelink(QStringLiteral("https://v.kuaishou.com/s1"));
    QVERIFY(!result.first);
    QVERIFY(result.second.isEmpty());
    QCOMPARE(static_cast<int>(m_server.requestCount()), requestCount);
}

void TestKuaiShou::shareLinkSecondHopGuarded_data()
{
    QTest::addColumn<QString>("location"); // PLAIN and TLS stand for the fake server's ports
    QTest::newRow("plain http to loopback") << QStringLiteral("http://127.0.0.1:PLAIN/s2");
    QTest::newRow("https to loopback") << QStringLiteral("https://127.0.0.1:TLS/s2");
    QTest::newRow("loopback as one number") << QStringLiteral("https://2130706433:TLS/s2");
    QTest::newRow("a name for loopback") << QStringLiteral("https://localhost:TLS/s2");
    QTest::newRow("plain http to the share host") << QStringLiteral("http://v.kuaishou.com/s2");
}

void TestKuaiShou::shareLinkSecondHopGuarded()
{
    // The second hop is sent by hand, not followed: the guard judges it all the same.
    QFETCH(QString, location);
    location.replace(QStringLiteral("PLAIN"), QString::number(m_server.plainPort()));
    location.replace(QStringLiteral("TLS"), QString::number(m_server.tlsPort()));
    m_server.route("GET", "/s1", fake::Reply::redirect(location.toStdString()), shareHost());
    m_server.route("GET", "/s2",
                   fake::Reply::redirect("https://live.kuaishou.com/u/3xqwe7k5dhfmrsa").setCookie("local=1; Path=/"));
    m_server.route("GET", "/u/3xqwe7k5dhfmrsa", fake::Reply::html(str(fixture("live_room.html"))), liveHost());
    const int before = m_server.connectionsAccepted();
    KuaiShou adapter;
    const LookupResult result = adapter.getVideoInfoBySharelink(QStringLiteral("https://v.kuaishou.com/s1"));
    QVERIFY(!result.first);
    QVERIFY(result.second.isEmpty());
    // Only the share link itself was asked, on its one connection.
    QCOMPARE(m_server.requestCount(), std::size_t(1));
    QVERIFY(m_server.requestsTo("/s2").empty());
    QCOMPARE(m_server.connectionsAccepted(), before + 1);
}

void TestKuaiShou::shareLinkRefusalPage()
{
    // The last page is read whatever its status: a refusal gives its title.
    m_server.route("GET", "/r1", fake::Reply::redirect("https://v.kuaishou.com/r2"), shareHost());
    m_server.route("GET", "/r2", fake::Reply::redirect("https://live.kuaishou.com/u/3xrefused"), shareHost());
    m_server.route("GET", "/u/3xrefused", fake::Reply::html(str(fixture("refusal.html")), 403), liveHost());
    KuaiShou adapter;
    const LookupResult result = adapter.getVideoInfoBySharelink(QStringLiteral("https://v.kuaishou.com/r1"));
    QVERIFY(!result.first);
    QCOMPARE(result.second, QStringLiteral("请求过快，请稍后重试"));
}

void TestKuaiShou::shareLinkForeignThirdHop_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("another site") << QStringLiteral("https://notkuaishou.com/u/3xqwe7k5dhfmrsa");
    QTest::newRow("Kuaishou's name at the start of another")
        << QStringLiteral("https://kuaishou.com.evil.example/u/3xqwe7k5dhfmrsa");
    QTest::newRow("Kuaishou over plain http") << QStringLiteral("http://live.kuaishou.com/u/3xqwe7k5dhfmrsa");
}

void TestKuaiShou::shareLinkForeignThirdHop()
{
    QFETCH(QString, target);
    const std::string page = str(fixture("live_room.html"));
    m_server.route("GET", "/f1", fake::Reply::redirect("https://v.kuaishou.com/f2"), shareHost());
    m_server.route("GET", "/f2",
                   fake::Reply::redirect(target.toStdString()).setCookie("did=web_9; Domain=.kuaishou.com; Path=/"),
                   shareHost());
    for (const char *host : {"notkuaishou.com", "kuaishou.com.evil.example", "live.kuaishou.com"})
        m_server.route("GET", "/u/3xqwe7k5dhfmrsa", fake::Reply::html(page), host);

    const platform_fixture::LogWatch log;
    KuaiShou adapter;
    adapter.web_cookie = QString::fromStdString(kPoolCookie);
    const LookupResult result = adapter.getVideoInfoBySharelink(QStringLiteral("https://v.kuaishou.com/f1"));
    QVERIFY(!result.first);
    QVERIFY(result.second.isEmpty());
    QCOMPARE(adapter.lastFault(), LookupFault::Refusal);
    // The third hop is never made: no cookie of the site or of the pool goes there.
    const auto requests = m_server.requests();
    QCOMPARE(requests.size(), std::size_t(2));
    for (const auto &r : requests)
        QCOMPARE(r.host, shareHost());
    QVERIFY(m_server.requestsTo("/u/3xqwe7k5dhfmrsa").empty());
    QVERIFY2(log.added().contains(QStringLiteral("快手分享链接跳转到了快手以外的地址")), qPrintable(log.added()));
}

void TestKuaiShou::shareLinkCookiesByDomain()
{
    // The second answer sets cookies for its own host alone, for Kuaishou as a whole, for another
    // site and for a Kuaishou host it does not lie under: only the one for Kuaishou as a whole goes
    // to the page, which is on another host.
    m_server.route("GET", "/d1", fake::Reply::redirect("https://v.kuaishou.com/d2"), shareHost());
    m_server.route("GET", "/d2",
                   fake::Reply::redirect("https://live.kuaishou.com/u/3xqwe7k5dhfmrsa")
                       .setCookie("own=1; Path=/")
                       .setCookie("site=2; Domain=.kuaishou.com; Path=/")
                       .setCookie("foreign=3; Domain=notkuaishou.com; Path=/")
                       .setCookie("sibling=4; domain=live.kuaishou.com; Path=/"),
                   shareHost());
    m_server.route("GET", "/u/3xqwe7k5dhfmrsa", fake::Reply::html(str(fixture("live_room.html"))), liveHost());

    KuaiShou adapter;
    adapter.web_cookie = QString::fromStdString(kPoolCookie);
    QVERIFY(adapter.getVideoInfoBySharelink(QStringLiteral("https://v.kuaishou.com/d1")).first);
    const auto page = m_server.requestsTo("/u/3xqwe7k5dhfmrsa");
    QCOMPARE(page.size(), std::size_t(1));
    QCOMPARE(page.front().headerCount("Cookie"), 1);
    const QString cookie = QString::fromStdString(page.front().header("Cookie"));
    const QStringList pairs = cookie.split(QStringLiteral("; "));
    QVERIFY2(!cookie.contains(QStringLiteral("own=")), qPrintable(cookie));
    QVERIFY2(pairs.contains(QStringLiteral("site=2")), qPrintable(cookie));
    QVERIFY2(!cookie.contains(QStringLiteral("foreign")), qPrintable(cookie));
    QVERIFY2(!cookie.contains(QStringLiteral("sibling")), qPrintable(cookie));
    QVERIFY2(!cookie.contains(QStringLiteral("kpf=")), qPrintable(cookie));
}

void TestKuaiShou::stream()
{
    const std::string host = fake::FakeServer::kStreamHostB;
    fake::StreamBody body;
    body.generator = fake::StreamBody::pattern();
    body.length = 100000;
    fake::Reply reply;
    reply.contentType = "video/x-flv";
    reply.stream = body;
    m_server.route("GET", "/final.flv", reply, host);
    m_server.route("GET", "/live.flv", fake::Reply::redirect("https://" + host + "/final.flv"), host);
    m_server.route("GET", "/gone.flv", fake::Reply::text("not found", 404), host);

    KuaiShou adapter;
    adapter.web_cookie = QString::fromStdString(kPoolCookie);
    std::unique_ptr<net::StreamResponse> response =
        adapter.requestVideoStream(QString::fromStdString("https://" + host + "/live.flv?sign=1"));
    QVERIFY(response);
    QCOMPARE(response->status(), 200L);
    std::string data;
    char buffer[16384];
    for (;;) {
        const auto r = response->read(buffer, sizeof buffer);
        if (r.status != net::StreamResponse::ReadStatus::Data)
            break;
        data.append(buffer, r.size);
    }
    QCOMPARE(data.size(), std::size_t(100000));
    QCOMPARE(data[12345], fake::StreamBody::patternByte(12345));
    response.reset();

    const auto requests = m_server.requests();
    QCOMPARE(requests.size(), std::size_t(2));
    const net::Fields expected = {
        {"sec-ch-ua", kPageSecChUa},
        {"sec-ch-ua-mobile", "?0"},
        {"User-Agent", kUserAgent},
        {"sec-ch-ua-platform", "\"Windows\""},
        {"Accept", "*/*"},
        {"Origin", "https://live.kuaishou.com"},
        {"Sec-Fetch-Site", "cross-site"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Dest", "empty"},
        {"Referer", "https://live.kuaishou.com/live/HOT"},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
    };
    QCOMPARE(describe(ownHeaders(requests[0])), describe(expected));
    QCOMPARE(describe(ownHeaders(requests[1])), describe(expected));
    QCOMPARE(requests[0].headerCount("Cookie"), 0);

    // Any status is handed to the caller.
    response = adapter.requestVideoStream(QString::fromStdString("https://" + host + "/gone.flv"));
    QVERIFY(response);
    QCOMPARE(response->status(), 404L);
}

void TestKuaiShou::streamFailure()
{
    KuaiShou adapter;
    // Nothing listens there: no response at all.
    QVERIFY(!adapter.requestVideoStream(
        QStringLiteral("http://%1/live.flv").arg(QLatin1String(fake::FakeServer::kClosedStreamHost))));
}

void TestKuaiShou::changeCookie()
{
    KuaiShou adapter;
    QCOMPARE(adapter.web_cookie, QString::fromStdString(kPoolCookie));
    adapter.web_cookie = QStringLiteral("stale=1");
    const platform_fixture::LogWatch log;
    adapter.changeCookie();
    QCOMPARE(adapter.web_cookie, QString::fromStdString(kPoolCookie));
    QVERIFY(log.added().contains(QStringLiteral("切换CK")));
    // The cookie text itself never reaches the log.
    QVERIFY(!log.added().contains(QString::fromStdString(kPoolCookie)));
}

void TestKuaiShou::laterRepresentationWins()
{
    // Two representations named "高清": the later address is kept.
    const LookupResult result =
        KuaiShou::extractUserInfo(view(mutated("live_room.html", R"("name":"超清")", R"("name":"高清")")));
    QVERIFY(result.first);
    QCOMPARE(qualityNames(*result.first), sorted({QStringLiteral("高清"), QStringLiteral("蓝光")}));
    QCOMPARE(result.first->flv_pull_url->at(QStringLiteral("高清")),
             kStreamBase + QStringLiteral("_hd4000.flv?cdn=ali&expire=1712726400&sign=0a9b8c"));
}

void TestKuaiShou::numericAuthorId()
{
    const LookupResult result = KuaiShou::extractUserInfo(
        view(mutated("live_room.html", R"("id":")" + kAuthorId.toUtf8() + '"', R"("id":12345)")));
    QVERIFY(result.first);
    QCOMPARE(result.first->web_rid, QStringLiteral("12345"));
    QCOMPARE(result.first->sec_uid, QStringLiteral("12345"));
    QCOMPARE(result.first->user_id, kOriginUserId);
    QVERIFY(result.first->isLive());
}

void TestKuaiShou::noUniqueId()
{
    KuaiShou adapter;
    QVERIFY(adapter.get_unique_id(kAuthorId).isEmpty());
    QCOMPARE(m_server.requestCount(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestKuaiShou)
#include "tst_kuaishou.moc"
