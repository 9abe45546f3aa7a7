#include <QtTest>
#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/mylog.h"
#include "fake_server.h"
#include "platform/endpoints.h"
#include "platform/huya.h"
#include "platform_fixture.h"

namespace {

// Wall time from a function of the test's, for the moment that stamps the pull addresses.
class ScriptedClock final : public Clock
{
public:
    explicit ScriptedClock(std::function<QDateTime()> time) : m_time(std::move(time)) {}
    QDateTime currentDateTime() const override { return m_time(); }

private:
    std::function<QDateTime()> m_time;
};

using platform_fixture::describe;
using platform_fixture::ownHeaders;
using platform_fixture::view;

QByteArray fixture(const char *name)
{
    return platform_fixture::fixtureOf("huya", name);
}

const QByteArray kStreamKey = "stream: ";

// The fixture with the first occurrence of `from` inside the stream object replaced (the page's
// other scripts hold some of the same members); a fixture without it is a fault of the test.
QByteArray mutated(const char *name, const QByteArray &from, const QByteArray &to)
{
    return platform_fixture::mutatedOf("huya", name, from, to, kStreamKey);
}

const QString kUid = QStringLiteral("1199561162431");
const QString kStreamName = QStringLiteral("1199561162431-1199561162431-5153371547891752960-2399122486318-10057-A-0-1");
const QString kAntiCode = QStringLiteral("wsSecret=6d2a7c1e0f8b9a3d4c5e6f7a8b9c0d1e&wsTime=66153e2c&fm="
                                         "RFdxOEJjSjNoNkRKdDZUWV8kMF8kMV8kMl8kMw%3D%3D&ctype=huya_live&fs=bgct&t=100");
const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 Safari/537.36";
const std::string kSecChUa = R"("Chromium";v="123", "Not(A:Brand";v="24", "Google Chrome";v="123")";
const std::string kPoolCookie = "huya_ua=webh5&0.1.0&websocket; __yamid_tt1=0.57; udb_guiddata=8f1e2d";

QDateTime at(int year, int month, int day, int h, int m, int s, int ms)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms), Qt::LocalTime);
}

const net::Fields kStreamHeaders = {
    {"sec-ch-ua", kSecChUa},
    {"sec-ch-ua-mobile", "?0"},
    {"user-agent", kUserAgent},
    {"sec-ch-ua-platform", "\"Windows\""},
    {"accept", "*/*"},
    {"origin", "https://www.huya.com"},
    {"sec-fetch-site", "cross-site"},
    {"sec-fetch-mode", "cors"},
    {"sec-fetch-dest", "empty"},
    {"referer", "https://www.huya.com/"},
    {"accept-language", "zh-CN,zh;q=0.9"},
};

} // namespace

class TestHuya : public QObject
{
    Q_OBJECT

private:
    fake::FakeServer m_server;
    std::string webHost() const { return endpoints::HUYA_WEB_HOST; }

private slots:
    void initTestCase();
    void init();

    void checkUrlValid_data();
    void checkUrlValid();
    void queryTail_data();
    void queryTail();
    void qualityName_data();
    void qualityName();
    void liveRecord();
    void oneTailPerParse();
    void extractUserInfo_data();
    void extractUserInfo();
    void badPages_data();
    void badPages();

    void roomRequest();
    void roomWebRidFromAddress_data();
    void roomWebRidFromAddress();
    void roomFailures_data();
    void roomFailures();
    void stream_data();
    void stream();
    void streamWithoutLocation();
    void changeCookieKeepsTheCookie();
    void operationsThatDoNothing();
};

void TestHuya::initTestCase()
{
    nlohmann::json huya = nlohmann::json::array();
    huya.push_back({{"id", "h0"}, {"cookie", kPoolCookie}});
    const std::string pool = nlohmann::json::array({nlohmann::json::array(), nlohmann::json::array(), huya}).dump();
    QVERIFY(platform_fixture::usePool(m_server, QByteArray::fromStdString(pool)));
}

void TestHuya::init()
{
    m_server.clearLog();
}

void TestHuya::checkUrlValid_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("code");
    QTest::newRow("video address") << QStringLiteral("https://v.huya.com/play/912345.html") << 1;
    QTest::newRow("room") << QStringLiteral("https://www.huya.com/tiancai") << 3;
    QTest::newRow("room host without path") << QStringLiteral("https://www.huya.com") << 0;
    QTest::newRow("plain http room") << QStringLiteral("http://www.huya.com/tiancai") << 0;
    QTest::newRow("leading blank") << QStringLiteral(" https://www.huya.com/tiancai") << 0;
    QTest::newRow("longer host") << QStringLiteral("https://www.huya.com.example/tiancai") << 0;
    QTest::newRow("kuaishou room") << QStringLiteral("https://live.kuaishou.com/u/3xq") << 0;
    QTest::newRow("empty") << QString() << 0;
}

void TestHuya::checkUrlValid()
{
    QFETCH(QString, url);
    QFETCH(int, code);
    Huya adapter;
    QCOMPARE(adapter.checkUrlValid(url), code);
}

void TestHuya::queryTail_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("timeStamp");
    QTest::newRow("7 ms is .7") << at(2024, 4, 9, 20, 5, 3, 7) << QStringLiteral("2024-04-09_20:05:03.7");
    QTest::newRow("70 ms is .70") << at(2024, 4, 9, 20, 5, 3, 70) << QStringLiteral("2024-04-09_20:05:03.70");
    QTest::newRow("0 ms is .0") << at(2024, 12, 31, 23, 59, 59, 0) << QStringLiteral("2024-12-31_23:59:59.0");
    QTest::newRow("999 ms") << at(2025, 1, 2, 0, 0, 0, 999) << QStringLiteral("2025-01-02_00:00:00.999");
}

void TestHuya::queryTail()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, timeStamp);
    const QString key = QStringLiteral("12345678901234567890");
    const QString sdkSid = QString::number(now.toMSecsSinceEpoch());
    QCOMPARE(sdkSid.size(), 13);
    QCOMPARE(Huya::queryTail(now, key), QStringLiteral("&ex1=0&dMod=wcs-25&baseIndex=0&quickTime=5000&timeStamp=") +
                                            timeStamp +
                                            QStringLiteral("&u=7275092534507&t=100&sv=2403280945&sdk_sid=") + sdkSid +
                                            QStringLiteral("&a_block=0&p_iaas=1&p_iaas_param=0_0,1_2&ctskey=") + key);
}

void TestHuya::qualityName_data()
{
    QTest::addColumn<QString>("cdn");
    QTest::addColumn<QString>("quality");
    QTest::newRow("AL") << QStringLiteral("AL") << QStringLiteral("蓝光8M");
    QTest::newRow("TX") << QStringLiteral("TX") << QStringLiteral("蓝光");
    QTest::newRow("HW") << QStringLiteral("HW") << QStringLiteral("超清");
    QTest::newRow("HY") << QStringLiteral("HY") << QStringLiteral("高清");
    QTest::newRow("WS") << QStringLiteral("WS") << QStringLiteral("标清");
    QTest::newRow("lower case al") << QStringLiteral("al") << QStringLiteral("标清");
    QTest::newRow("empty") << QString() << QStringLiteral("标清");
}

void TestHuya::qualityName()
{
    QFETCH(QString, cdn);
    QFETCH(QString, quality);
    QCOMPARE(Huya::qualityName(cdn), quality);
}

void TestHuya::liveRecord()
{
    const QDateTime now = at(2024, 4, 9, 20, 5, 3, 7);
    Huya adapter(std::make_shared<ScriptedClock>([now] { return now; }));
    const std::optional<UserInfo> info = adapter.extractUserInfo(view(fixture("room_live.html")));
    QVERIFY(info);
    QCOMPARE(info->platform, 2);
    QCOMPARE(info->nickname, QStringLiteral("虎牙小天才"));
    QCOMPARE(info->room_title, QStringLiteral("【国服第一】今晚冲分！"));
    QCOMPARE(info->user_id, kUid);
    QCOMPARE(info->sec_uid, kUid);
    QCOMPARE(info->unique_id, kUid);
    QCOMPARE(info->avatar_url, QStringLiteral("https://huyaimg.msstatic.com/avatar/1080/0d/"
                                              "8c1e5a9f0b2c3d4e5f60718293a4b5_180_135.jpg"));
    QVERIFY(info->flv_pull_url);
    const QString tail = Huya::queryTail(now, endpoints::huyaCtsKey());
    auto url = [&](const char *host) {
        return QStringLiteral("http://") + QLatin1String(host) + QStringLiteral("/src/") + kStreamName +
               QStringLiteral(".flv?") + kAntiCode + tail;
    };
    // The two networks of other types share "标清": the later one stays.
    const UserInfo::QualityUrls expected{
        {QStringLiteral("蓝光8M"), url("al.flv.huya.com")}, {QStringLiteral("蓝光"), url("tx.flv.huya.com")},
        {QStringLiteral("超清"), url("hw.flv.huya.com")},   {QStringLiteral("高清"), url("hy.flv.huya.com")},
        {QStringLiteral("标清"), url("hs.flv.huya.com")},
    };
    QCOMPARE(info->flv_pull_url->size(), expected.size());
    for (const auto &[name, address] : expected)
        QCOMPARE(info->flv_pull_url->at(name), address);
    QVERIFY(tail.contains(QStringLiteral("&timeStamp=2024-04-09_20:05:03.7&")));
}

void TestHuya::oneTailPerParse()
{
    // Every reading of this clock gives a later moment.
    auto reads = std::make_shared<std::atomic<int>>(0);
    Huya adapter(
        std::make_shared<ScriptedClock>([reads] { return at(2024, 4, 9, 20, 5, 3, 7).addMSecs(1001LL * ++*reads); }));
    const std::optional<UserInfo> info = adapter.extractUserInfo(view(fixture("room_live.html")));
    QVERIFY(info);
    QCOMPARE(reads->load(), 1);
    const QString tail = Huya::queryTail(at(2024, 4, 9, 20, 5, 3, 7).addMSecs(1001), endpoints::huyaCtsKey());
    QCOMPARE(info->flv_pull_url->size(), std::size_t(5));
    for (const auto &entry : *info->flv_pull_url)
        QVERIFY2(entry.second.endsWith(tail), qPrintable(entry.second));

    // The next parse reads the clock again.
    const std::optional<UserInfo> again = adapter.extractUserInfo(view(fixture("room_live.html")));
    QVERIFY(again);
    QCOMPARE(reads->load(), 2);
    QVERIFY(!again->flv_pull_url->begin()->second.endsWith(tail));
}

void TestHuya::extractUserInfo_data()
{
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<bool>("hasRecord");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QStringList>("qualities");

    const QStringList five{QStringLiteral("标清"), QStringLiteral("蓝光"), QStringLiteral("蓝光8M"),
                           QStringLiteral("超清"), QStringLiteral("高清")};
    const QByteArray data = R"("data":[{"gameLiveInfo")";

    QTest::newRow("live") << fixture("room_live.html") << true << kUid << five;
    QTest::newRow("empty stream list: empty map") << fixture("room_offline.html") << true << kUid << QStringList();
    QTest::newRow("two data elements") << mutated(
                                              "room_live.html", data,
                                              R"("data":[{"gameLiveInfo":{},"gameStreamInfoList":[]},{"gameLiveInfo")")
                                       << false << QString() << QStringList();
    QTest::newRow("no data element") << mutated("room_offline.html", R"("data":[)", R"("data":[],"old":[)") << false
                                     << QString() << QStringList();
    QTest::newRow("data not a list") << mutated("room_offline.html", R"("data":[)", R"("data":7,"old":[)") << false
                                     << QString() << QStringList();
    QTest::newRow("no data member") << mutated("room_live.html", R"("data":[)", R"("datum":[)") << false << QString()
                                    << QStringList();
    QTest::newRow("no profileHomeHost") << mutated("room_live.html", R"("profileHomeHost":)", R"("homeHost":)") << false
                                        << QString() << QStringList();
    QTest::newRow("profileHomeHost of any type")
        << mutated("room_live.html", R"("profileHomeHost":"tiancai")", R"("profileHomeHost":null)") << true << kUid
        << five;
    QTest::newRow("uid above 2^53") << mutated("room_live.html", R"({"uid":1199561162431)",
                                               R"({"uid":9007199254740993)")
                                    << true << QStringLiteral("9007199254740993") << five;
    QTest::newRow("uid as text") << mutated("room_live.html", R"({"uid":1199561162431)", R"({"uid":"1199561162431")")
                                 << true << kUid << five;
    // Each member on its own: one that is missing, null or of another type leaves its field empty
    // and the record stands.
    QTest::newRow("uid as a real number: no uid")
        << mutated("room_live.html", R"({"uid":1199561162431)", R"({"uid":1.199561162431e12)") << true << QString()
        << five;
    QTest::newRow("nick not text") << mutated("room_live.html", R"("nick":"虎牙小天才")", R"("nick":{})") << true
                                   << kUid << five;
    QTest::newRow("no introduction") << mutated("room_live.html", R"("introduction":)", R"("intro":)") << true << kUid
                                     << five;
    QTest::newRow("title null: live") << mutated("room_live.html", R"("introduction":"【国服第一】今晚冲分！")",
                                                 R"("introduction":null)")
                                      << true << kUid << five;
    const QStringList withoutAL{QStringLiteral("标清"), QStringLiteral("蓝光"), QStringLiteral("超清"),
                                QStringLiteral("高清")};
    // One source without its address leaves the others.
    QTest::newRow("source without anti code")
        << mutated("room_live.html", R"("sFlvAntiCode":)", R"("sAntiCode":)") << true << kUid << withoutAL;
    QTest::newRow("source address not text")
        << mutated("room_live.html", R"("sFlvUrl":)", R"("sFlvUrl":1,"x":)") << true << kUid << withoutAL;
    QTest::newRow("source address null") << mutated("room_live.html", R"("sFlvUrl":)", R"("sFlvUrl":null,"x":)") << true
                                         << kUid << withoutAL;
    QTest::newRow("a source null") << mutated("room_live.html", R"("gameStreamInfoList":[)",
                                              R"("gameStreamInfoList":[null,)")
                                   << true << kUid << five;
    QTest::newRow("network type not text")
        << mutated("room_live.html", R"("sCdnType":"AL")", R"("sCdnType":1)") << true << kUid
        << QStringList{QStringLiteral("标清"), QStringLiteral("蓝光"), QStringLiteral("超清"), QStringLiteral("高清")};
    QTest::newRow("stream list not a list: not live")
        << mutated("room_offline.html", R"("gameStreamInfoList":[])", R"("gameStreamInfoList":{})") << true << kUid
        << QStringList();
    QTest::newRow("stream list null: not live")
        << mutated("room_live.html", R"("gameStreamInfoList":[)", R"("gameStreamInfoList":null,"old":[)") << true
        << kUid << QStringList();
    QTest::newRow("gameLiveInfo null") << mutated("room_live.html", R"("gameLiveInfo":{)",
                                                  R"("gameLiveInfo":null,"old":{)")
                                       << false << QString() << QStringList();
    QTest::newRow("marker missing") << mutated("room_live.html", kStreamKey, "streams: ") << false << QString()
                                    << QStringList();
    // Nothing to parse is a parse error like any other, with its log line.
    QTest::newRow("no object after the key")
        << QByteArray("<script>var cfg = {\"a\":1};</script><script>hyPlayerConfig = { stream: null };</script>")
        << false << QString() << QStringList();
    QTest::newRow("marker without blank")
        << mutated("room_live.html", kStreamKey, "stream:") << false << QString() << QStringList();
}

void TestHuya::extractUserInfo()
{
    QFETCH(QByteArray, page);
    QFETCH(bool, hasRecord);
    QFETCH(QString, uid);
    QFETCH(QStringList, qualities);

    Huya adapter;
    const platform_fixture::LogWatch log;
    const std::optional<UserInfo> info = adapter.extractUserInfo(view(page));
    QCOMPARE(bool(info), hasRecord);
    const QString logged = log.added();
    if (!info) {
        const QByteArray tag = QTest::currentDataTag();
        // A data list of another length is no error; a missing marker has the extraction's line.
        if (tag == "two data elements" || tag == "no data element" || tag == "data not a list")
            QVERIFY2(!logged.contains(QStringLiteral("出现异常")), qPrintable(logged.left(300)));
        else if (tag.startsWith("marker"))
            QVERIFY2(logged.contains(QStringLiteral("extractRoomInfo 出现异常 ")), qPrintable(logged.left(300)));
        else
            QVERIFY2(logged.contains(QStringLiteral("extractUserInfo 出现异常 ")), qPrintable(logged.left(300)));
        return;
    }
    QVERIFY2(!logged.contains(QStringLiteral("出现异常")), qPrintable(logged.left(300)));
    QCOMPARE(info->user_id, uid);
    QCOMPARE(info->sec_uid, uid);
    QCOMPARE(info->unique_id, uid);
    // Always a map; empty when not live.
    QVERIFY(info->flv_pull_url);
    QCOMPARE(platform_fixture::qualityNames(*info), qualities);
    QCOMPARE(info->isLive(), !qualities.isEmpty());
}

void TestHuya::badPages_data()
{
    QTest::addColumn<QByteArray>("page");
    const QByteArray live = fixture("room_live.html");
    const int key = live.indexOf(kStreamKey);
    QVERIFY(key > 0);
    for (int keep : {1, 8, 9, 30, 600, 2000})
        QTest::newRow(qPrintable(QStringLiteral("truncated %1 after the key").arg(keep))) << live.left(key + keep);
    QTest::newRow("binary") << platform_fixture::randomBytes(64 * 1024, 3);
    QTest::newRow("binary after the key") << kStreamKey + platform_fixture::randomBytes(64 * 1024, 4);
    QTest::newRow("invalid UTF-8") << mutated("room_live.html", R"("nick":"虎牙小天才")", "\"nick\":\"\xc3\x28\"");
    QTest::newRow("20 MB of nesting") << kStreamKey + R"({"data":)" + QByteArray(20 * 1024 * 1024, '[');
    QTest::newRow("20 MB of braces") << kStreamKey + QByteArray(20 * 1024 * 1024, '{');
    QTest::newRow("every member of the wrong type")
        << kStreamKey + R"({"data":[{"gameLiveInfo":[],"gameStreamInfoList":"x"}]})";
    QTest::newRow("data element not an object") << kStreamKey + R"({"data":[7]})";
}

void TestHuya::badPages()
{
    QFETCH(QByteArray, page);
    Huya adapter;
    QVERIFY(!adapter.extractUserInfo(view(page)));
}

void TestHuya::roomRequest()
{
    m_server.route("GET", "/tiancai2", fake::Reply::html(fixture("room_live.html").toStdString()), webHost());
    Huya adapter;
    QCOMPARE(adapter.web_cookie, QString::fromStdString(kPoolCookie));
    const LookupResult result = adapter.getVideoInfoById(QStringLiteral("tiancai2"));
    QVERIFY(result.first);
    QVERIFY(result.second.isEmpty());
    QVERIFY(result.first->isLive());
    // The page says "tiancai"; the record keeps the room that was asked for.
    QCOMPARE(result.first->web_rid, QStringLiteral("tiancai2"));

    const auto requests = m_server.requests();
    QCOMPARE(requests.size(), std::size_t(1));
    QVERIFY(requests[0].tls);
    QCOMPARE(requests[0].host, webHost());
    QCOMPARE(requests[0].target, std::string("/tiancai2"));
    const net::Fields expected = {
        {"sec-ch-ua", kSecChUa},
        {"sec-ch-ua-mobile", "?0"},
        {"sec-ch-ua-platform", "\"Windows\""},
        {"Upgrade-Insecure-Requests", "1"},
        {"User-Agent", kUserAgent},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;"
                   "q=0.8,application/signed-exchange;v=b3;q=0.7"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-User", "?1"},
        {"Sec-Fetch-Dest", "document"},
        {"Accept-Language", "zh-CN,zh;q=0.9"},
        {"Cookie", kPoolCookie},
    };
    QCOMPARE(describe(ownHeaders(requests[0])), describe(expected));
    QCOMPARE(requests[0].headerCount("Referer"), 0);
}

void TestHuya::roomWebRidFromAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("web_rid");
    QTest::newRow("room id") << QStringLiteral("https://www.huya.com/21979") << QStringLiteral("21979");
    QTest::newRow("with a query") << QStringLiteral("https://www.huya.com/21979?from=x")
                                  << QStringLiteral("21979?from=x");
    QTest::newRow("ending with a slash") << QStringLiteral("https://www.huya.com/g/lol/") << QString();
}

void TestHuya::roomWebRidFromAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, web_rid);
    m_server.route("GET", "/*", fake::Reply::html(fixture("room_offline.html").toStdString()), webHost());
    Huya adapter;
    const LookupResult result = adapter.getVideoInfo(address);
    QVERIFY(result.first);
    QCOMPARE(result.first->web_rid, web_rid);
    QVERIFY(!result.first->isLive());
}

void TestHuya::roomFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<QByteArray>("page");
    QTest::newRow("404 with a sound page") << 404 << false << fixture("room_live.html");
    QTest::newRow("503") << 503 << false << fixture("room_live.html");
    QTest::newRow("no marker") << 200 << false << QByteArray("<html><body>房间不存在</body></html>");
    QTest::newRow("two data elements") << 200 << false
                                       << mutated("room_live.html", R"("data":[{"gameLiveInfo")",
                                                  R"("data":[{},{"gameLiveInfo")");
    // No answer within the 3-second limit.
    QTest::newRow("no answer") << 200 << true << fixture("room_live.html");
}

void TestHuya::roomFailures()
{
    QFETCH(int, status);
    QFETCH(bool, hang);
    QFETCH(QByteArray, page);
    fake::Reply reply = fake::Reply::html(page.toStdString(), status);
    reply.hang = hang;
    m_server.route("GET", "/failing", reply, webHost());
    Huya adapter;
    const LookupResult result = adapter.getVideoInfoById(QStringLiteral("failing"));
    QVERIFY(!result.first);
    QVERIFY(result.second.isEmpty());
}

void TestHuya::stream_data()
{
    QTest::addColumn<int>("hops");     // redirects before the body
    QTest::addColumn<int>("status");   // of the final answer
    QTest::addColumn<int>("requests"); // that reach the server
    QTest::newRow("200 as it is") << 0 << 200 << 1;
    QTest::newRow("404 as it is") << 0 << 404 << 1;
    QTest::newRow("302 followed once by hand") << 1 << 200 << 2;
    QTest::newRow("the second answer's redirect followed too") << 2 << 200 << 3;
}

void TestHuya::stream()
{
    QFETCH(int, hops);
    QFETCH(int, status);
    QFETCH(int, requests);

    const std::string host = fake::FakeServer::kStreamHostC;
    fake::StreamBody body;
    body.generator = fake::StreamBody::pattern();
    body.length = 65536;
    fake::Reply last = fake::Reply::text(status == 200 ? "" : "gone", status);
    last.contentType = "video/x-flv";
    if (status == 200)
        last.stream = body;
    m_server.route("GET", "/hop0.flv", hops == 0 ? last : fake::Reply::redirect("/hop1.flv?wsSecret=1"), host);
    m_server.route("GET", "/hop1.flv", hops == 1 ? last : fake::Reply::redirect("https://" + host + "/hop2.flv"), host);
    m_server.route("GET", "/hop2.flv", last, host);

    Huya adapter;
    std::unique_ptr<net::StreamResponse> response =
        adapter.requestVideoStream(QString::fromStdString("https://" + host + "/hop0.flv?wsTime=66153e2c"));
    QVERIFY(response);
    QCOMPARE(response->status(), long(status));
    if (status == 200) {
        std::size_t total = 0;
        char buffer[8192];
        for (;;) {
            const auto r = response->read(buffer, sizeof buffer);
            if (r.status != net::StreamResponse::ReadStatus::Data)
                break;
            total += r.size;
        }
        QCOMPARE(total, std::size_t(65536));
    }
    response.reset();

    const auto log = m_server.requests();
    QCOMPARE(static_cast<int>(log.size()), requests);
    QCOMPARE(log[0].target, std::string("/hop0.flv?wsTime=66153e2c"));
    if (requests > 1)
        QCOMPARE(log[1].target, std::string("/hop1.flv?wsSecret=1"));
    for (const auto &request : log) {
        QCOMPARE(describe(ownHeaders(request)), describe(kStreamHeaders));
        QCOMPARE(request.headerCount("Cookie"), 0);
    }
}

void TestHuya::streamWithoutLocation()
{
    const std::string host = fake::FakeServer::kStreamHostC;
    m_server.route("GET", "/nowhere.flv", fake::Reply::text("", 302), host);
    Huya adapter;
    QVERIFY(!adapter.requestVideoStream(QString::fromStdString("https://" + host + "/nowhere.flv")));
    QVERIFY(!adapter.requestVideoStream(
        QStringLiteral("http://%1/refused.flv").arg(QLatin1String(fake::FakeServer::kClosedStreamHost))));
}

void TestHuya::changeCookieKeepsTheCookie()
{
    Huya adapter;
    QCOMPARE(adapter.web_cookie, QString::fromStdString(kPoolCookie));
    // A redraw from the pool would replace this.
    adapter.web_cookie = QStringLiteral("mine=1");
    const platform_fixture::LogWatch log;
    adapter.changeCookie();
    QCOMPARE(adapter.web_cookie, QStringLiteral("mine=1"));
    QVERIFY(!log.added().contains(QStringLiteral("切换CK")));
}

void TestHuya::operationsThatDoNothing()
{
    Huya adapter;
    const LookupResult homepage = adapter.getUserInfoByUserHomepage(kUid, QStringLiteral("https://www.huya.com/x"));
    QVERIFY(!homepage.first);
    QVERIFY(homepage.second.isEmpty());
    const LookupResult share = adapter.getVideoInfoBySharelink(QStringLiteral("https://v.huya.com/play/1.html"));
    QVERIFY(!share.first);
    QVERIFY(share.second.isEmpty());
    QVERIFY(adapter.get_unique_id(kUid).isEmpty());
    QCOMPARE(m_server.requestCount(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestHuya)
#include "tst_huya.moc"
