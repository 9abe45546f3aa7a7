#include <QtTest>

#include "platform/douyin.h"
#include "platform/endpoints.h"
#include "platform/huya.h"
#include "platform/kuaishou.h"
#include "platform/live_platform.h"
#include "platform/user_info.h"

class TestLivePlatform : public QObject
{
    Q_OBJECT

private slots:
    void extractJsonStr_data();
    void extractJsonStr();
    void extractJsonStrOnText();
    void newRecord();
    void toDictKeysInOrder();
    void toDictPullUrls();
    void createPlatformByValue_data();
    void createPlatformByValue();
    void downAvatarEmptyAddressSendsNothing();
    void huyaCtsKey_data();
    void huyaCtsKey();
};

void TestLivePlatform::extractJsonStr_data()
{
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("object after the key")
        << QByteArray("<script>var k = {\"a\":1};</script>") << QByteArray("k") << true << QByteArray("{\"a\":1}");
    QTest::newRow("two occurrences: the last one wins")
        << QByteArray("data={\"a\":1}; data={\"b\":{\"c\":2}};") << QByteArray("data=") << true
        << QByteArray("{\"b\":{\"c\":2}}");
    QTest::newRow("key ending in an opening brace")
        << QByteArray(R"(x roomInfo\":{\"room\":{\"status\":2},\"web_rid\":\"1\"} y)") << QByteArray(R"(roomInfo\":{)")
        << true << QByteArray(R"({\"room\":{\"status\":2},\"web_rid\":\"1\"})");
    QTest::newRow("object never closed") << QByteArray("key {\"a\":{\"b\":[1,2") << QByteArray("key") << true
                                         << QByteArray("{\"a\":{\"b\":[1,2");
    QTest::newRow("closing brace inside a string ends early")
        << QByteArray("key {\"a\":\"}\",\"b\":1}") << QByteArray("key") << true << QByteArray("{\"a\":\"}");
    QTest::newRow("opening brace inside a string runs on")
        << QByteArray("key {\"a\":\"{\"} tail} end") << QByteArray("key") << true << QByteArray("{\"a\":\"{\"} tail}");
    QTest::newRow("no brace after the key") << QByteArray("key: none") << QByteArray("key") << true << QByteArray();
    QTest::newRow("stray closing brace before the object")
        << QByteArray("key } {\"a\":1} x") << QByteArray("key") << true << QByteArray();
    QTest::newRow("braces before the key are not counted")
        << QByteArray("{{{ key {\"a\":1} }") << QByteArray("key") << true << QByteArray("{\"a\":1}");
    QTest::newRow("multibyte key and content")
        << QByteArray("前 主播{\"名\":\"小鹿\"} 后") << QByteArray("主播") << true << QByteArray("{\"名\":\"小鹿\"}");
    QTest::newRow("key missing") << QByteArray("<html>{\"a\":1}</html>") << QByteArray("roomInfo") << false
                                 << QByteArray();
    QTest::newRow("empty text") << QByteArray() << QByteArray("k") << false << QByteArray();
}

void TestLivePlatform::extractJsonStr()
{
    QFETCH(QByteArray, html);
    QFETCH(QByteArray, key);
    QFETCH(bool, found);
    QFETCH(QByteArray, expected);
    const std::optional<std::string> result =
        LivePlatform::extractJsonStr(std::string_view(html.constData(), static_cast<std::size_t>(html.size())),
                                     std::string_view(key.constData(), static_cast<std::size_t>(key.size())));
    QCOMPARE(result.has_value(), found);
    if (found)
        QCOMPARE(QByteArray::fromStdString(*result), expected);
}

void TestLivePlatform::extractJsonStrOnText()
{
    const std::optional<QString> result = LivePlatform::extractJsonStr(
        QStringLiteral("a 主播 {\"名\":{}} 主播 {\"x\":\"小鹿\"}"), QStringLiteral("主播"));
    QVERIFY(result);
    QCOMPARE(*result, QStringLiteral("{\"x\":\"小鹿\"}"));
    QVERIFY(!LivePlatform::extractJsonStr(QStringLiteral("abc"), QStringLiteral("主播")));
}

void TestLivePlatform::newRecord()
{
    const UserInfo info;
    QCOMPARE(info.id, std::int64_t(0));
    QCOMPARE(info.platform, 0);
    QVERIFY(!info.flv_pull_url);
    QVERIFY(!info.avatar);
    QVERIFY(!info.isLive());
    for (const QString *text : {&info.nickname, &info.user_id, &info.sec_uid, &info.web_rid, &info.unique_id,
                                &info.avatar_url, &info.room_title, &info.remark, &info.create_time})
        QVERIFY(text->isEmpty());
    QCOMPARE(info.sort, std::int64_t(0));
    QCOMPARE(UserInfo(PlatformType::HUYA).platform, 2);
    QCOMPARE(UserInfo(1).platform, 1);
}

void TestLivePlatform::toDictKeysInOrder()
{
    UserInfo info(PlatformType::KUAISHOU);
    info.nickname = QStringLiteral("小鹿");
    info.user_id = QStringLiteral("9007199254740993");
    info.sec_uid = QStringLiteral("3xabc");
    info.web_rid = QStringLiteral("3xabc");
    info.unique_id = QStringLiteral("9007199254740993");
    info.avatar_url = QStringLiteral("https://a/b.jpg");
    info.room_title = QStringLiteral("标题");
    info.remark = QStringLiteral("备注");
    info.id = 7;
    info.avatar = QByteArray("img");
    const nlohmann::ordered_json dict = info.to_dict();
    std::vector<std::string> keys;
    for (const auto &item : dict.items())
        keys.push_back(item.key());
    const std::vector<std::string> expected{"platform",  "nickname",   "user_id",    "sec_uid", "web_rid",
                                            "unique_id", "avatar_url", "room_title", "remark",  "flv_pull_url"};
    QCOMPARE(keys, expected);
    QCOMPARE(dict.dump(), std::string(R"({"platform":1,"nickname":"小鹿","user_id":"9007199254740993",)"
                                      R"("sec_uid":"3xabc","web_rid":"3xabc","unique_id":"9007199254740993",)"
                                      R"("avatar_url":"https://a/b.jpg","room_title":"标题","remark":"备注",)"
                                      R"("flv_pull_url":null})"));
}

void TestLivePlatform::toDictPullUrls()
{
    UserInfo info;
    info.flv_pull_url = UserInfo::QualityUrls{};
    QVERIFY(info.to_dict()["flv_pull_url"].is_object());
    QVERIFY(info.to_dict()["flv_pull_url"].empty());
    QVERIFY(!info.isLive());
    info.flv_pull_url->emplace(quality::BLU_RAY, QStringLiteral("https://x/1.flv"));
    info.flv_pull_url->emplace(QStringLiteral("ORIGION"), QStringLiteral("https://x/0.flv"));
    QVERIFY(info.isLive());
    const nlohmann::ordered_json urls = info.to_dict()["flv_pull_url"];
    QCOMPARE(urls.size(), std::size_t(2));
    QCOMPARE(urls.at("蓝光").get<std::string>(), std::string("https://x/1.flv"));
    QCOMPARE(urls.at("ORIGION").get<std::string>(), std::string("https://x/0.flv"));
}

void TestLivePlatform::createPlatformByValue_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<bool>("made");
    QTest::newRow("douyin") << 0 << true;
    QTest::newRow("kuaishou") << 1 << true;
    QTest::newRow("huya") << 2 << true;
    QTest::newRow("negative") << -1 << false;
    QTest::newRow("past the last platform") << 3 << false;
}

void TestLivePlatform::createPlatformByValue()
{
    QFETCH(int, platform);
    QFETCH(bool, made);
    const std::unique_ptr<LivePlatform> adapter = createPlatform(platform);
    QCOMPARE(adapter != nullptr, made);
    if (platform == 0)
        QVERIFY(dynamic_cast<DouYin *>(adapter.get()));
    if (platform == 1)
        QVERIFY(dynamic_cast<KuaiShou *>(adapter.get()));
    if (platform == 2)
        QVERIFY(dynamic_cast<Huya *>(adapter.get()));
}

void TestLivePlatform::downAvatarEmptyAddressSendsNothing()
{
    // An empty address would be a transport error (and throw) if it were requested at all.
    DouYin adapter;
    std::optional<QByteArray> data;
    try {
        data = adapter.down_avatar(QString());
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QVERIFY(!data);
}

void TestLivePlatform::huyaCtsKey_data()
{
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<bool>("fromEnv");
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("twenty digits") << QByteArray("12345678901234567890") << true;
    QTest::newRow("too short") << QByteArray("1234") << false;
    QTest::newRow("not digits") << QByteArray("1234567890123456789a") << false;
}

void TestLivePlatform::huyaCtsKey()
{
    QFETCH(QByteArray, env);
    QFETCH(bool, fromEnv);
    if (env.isEmpty())
        qunsetenv("KORVANE_HUYA_CTSKEY");
    else
        qputenv("KORVANE_HUYA_CTSKEY", env);
    const QString key = endpoints::huyaCtsKey();
    qunsetenv("KORVANE_HUYA_CTSKEY");
    const QString builtIn = endpoints::huyaCtsKey();
    QCOMPARE(builtIn.size(), 20);
    for (const QChar c : builtIn)
        QVERIFY(c.isDigit());
    QCOMPARE(key, fromEnv ? QString::fromLatin1(env) : builtIn);
}

QTEST_GUILESS_MAIN(TestLivePlatform)
#include "tst_live_platform.moc"
