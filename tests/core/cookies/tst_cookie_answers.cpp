#include <QtTest>

#include "base/data_dir.h"
#include "cookies/cookie_manager.h"
#include "cookies/service_settings.h"
#include "crypto/aes.h"
#include "crypto/codec.h"
#include "crypto/gzip.h"
#include "fake_server.h"
#include "pool_answer.h"

// The cookie service's answers that korvane-service never gives: each must fail cleanly and leave
// the pool as it was.
namespace {

const QByteArray kGoodPool = R"([[{"id": 1, "cookie": "good=1"}], [{"id": 2, "cookie": "good=2"}]])";

using pool_answer::answer;
using pool_answer::kIv;
using pool_answer::sealed;

QByteArray key()
{
    return service_settings::cookieAesKey();
}

QByteArray pkcs7(const QByteArray &data)
{
    const int pad = 16 - data.size() % 16;
    return data + QByteArray(pad, char(pad));
}

const char kPath[] = "/api/recordapp/getCookies2";

} // namespace

class TestCookieAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void request();
    void writtenShapes();
    void badAnswer_data();
    void badAnswer();
    void oddEntriesSkipped_data();
    void oddEntriesSkipped();

private:
    std::unique_ptr<fake::FakeServer> m_server;
};

void TestCookieAnswers::initTestCase()
{
    m_server = std::make_unique<fake::FakeServer>();
    m_server->applyEnvironment({m_server->plainEntry("127.0.0.1", service_settings::kServicePort)});
}

void TestCookieAnswers::init()
{
    m_server->clearLog();
    m_server->route("GET", kPath, fake::Reply::json(answer(200, sealed(kGoodPool))));
}

void TestCookieAnswers::request()
{
    CookieManager manager;
    QVERIFY(manager.downloadCookie());
    QCOMPARE(manager.getCookie(PlatformType::KUAISHOU), QStringLiteral("good=2"));
    const auto requests = m_server->requestsTo(kPath);
    QCOMPARE(requests.size(), std::size_t(1));
    const fake::RecordedRequest &r = requests.front();
    QCOMPARE(QString::fromStdString(r.method), QStringLiteral("GET"));
    QVERIFY(!r.tls);
    // keycode first, then ver; the identifier is lower-case hex of at most 190 characters, or empty.
    const net::Fields query = r.queryItems();
    QCOMPARE(query.size(), std::size_t(2));
    QCOMPARE(query[0].first, std::string("keycode"));
    QVERIFY(QRegularExpression(QStringLiteral("^([0-9a-f]{2}){0,95}$"))
                .match(QString::fromStdString(query[0].second))
                .hasMatch());
    QCOMPARE(query[1], (std::pair<std::string, std::string>("ver", "1.2")));
    QCOMPARE(r.headerCount("Cookie"), 0);
}

void TestCookieAnswers::writtenShapes()
{
    // Integer and text ids, an empty entry, an empty platform list, members beside the two.
    m_server->route("GET", kPath, fake::Reply::json(answer(200, sealed(R"([[{"id": "t1", "cookie": "dy=1"}], [],
                        [{"id": 12345678901234567890, "cookie": "hy=1", "note": [1]}, {}]])"))));
    CookieManager manager;
    QVERIFY(manager.downloadCookie());
    QCOMPARE(manager.getCookieCount(), 3);
    QCOMPARE(manager.getCookie(PlatformType::DOUYIN), QStringLiteral("dy=1"));
    QCOMPARE(manager.getCookie(PlatformType::KUAISHOU), QString());
    QStringList huya;
    for (int i = 0; i < 64; ++i)
        huya << manager.getCookie(PlatformType::HUYA);
    QVERIFY(huya.contains(QStringLiteral("hy=1")));
    QVERIFY(huya.contains(QString()));
}

void TestCookieAnswers::badAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const QByteArray gz = crypto::gzipCompress(kGoodPool);
    auto row = [](const char *name, int status, const std::string &body) {
        QTest::newRow(name) << status << QByteArray::fromStdString(body);
    };
    row("HTTP status 500", 500, answer(200, sealed(kGoodPool)));
    row("HTTP status 404", 404, answer(200, sealed(kGoodPool)));
    row("code 500", 200, answer(500, sealed(kGoodPool)));
    row("code as text", 200, R"({"code": "200", "data": "", "key": ""})");
    row("no code", 200, R"({"data": "AAAA", "key": "000102030405060708090a0b0c0d0e0f"})");
    row("not JSON", 200, "<html>Service Unavailable</html>");
    row("empty body", 200, "");
    row("JSON list", 200, "[200]");
    row("missing data", 200, R"({"code": 200, "key": "000102030405060708090a0b0c0d0e0f"})");
    row("data not text", 200, R"({"code": 200, "data": 12, "key": "000102030405060708090a0b0c0d0e0f"})");
    row("missing key", 200, R"({"code": 200, "data": "AAAAAAAAAAAAAAAAAAAAAA=="})");
    row("bad Base64", 200, R"({"code": 200, "data": "not*base64!", "key": "000102030405060708090a0b0c0d0e0f"})");
    row("empty data", 200, R"({"code": 200, "data": "", "key": "000102030405060708090a0b0c0d0e0f"})");
    row("IV not hex", 200,
        R"({"code": 200, "data": "AAAAAAAAAAAAAAAAAAAAAA==", "key": "zz0102030405060708090a0b0c0d0e0f"})");
    row("IV of 8 bytes", 200, answer(200, sealed(kGoodPool), kIv.left(8)));
    row("wrong key", 200,
        answer(200, crypto::aes256CbcEncrypt(gz, QByteArray("ffffffffffffffffffffffffffffffff"), kIv)));
    const QByteArray full = sealed(kGoodPool);
    row("truncated cipher text", 200, answer(200, full.left(full.size() - 3)));
    row("a block short", 200, answer(200, full.left(full.size() - 16)));
    // Last byte 0x7f on a 32-byte plain text: more padding than data.
    QByteArray over = pkcs7(gz).left(16) + QByteArray(15, 'x') + char(0x7f);
    row("padding above the length", 200, answer(200, crypto::aes256CbcEncryptRaw(over, key(), kIv)));
    row("not gzip", 200, answer(200, crypto::aes256CbcEncrypt(kGoodPool, key(), kIv)));
    row("not UTF-8", 200, answer(200, sealed("[[{\"id\": 1, \"cookie\": \"caf\xe9\"}]]")));
    row("not JSON inside", 200, answer(200, sealed("[[{\"id\": 1, \"cookie\": \"a=b\"}")));
    row("JSON object inside", 200, answer(200, sealed(R"({"0": [{"id": 1, "cookie": "a=b"}]})")));
    row("JSON text inside", 200, answer(200, sealed(R"("[[]]")")));
    // Crafted pools: nesting far past any pool, and shapes other than lists of {id, cookie}.
    const QByteArray deepId =
        "[[{\"id\": " + QByteArray(200000, '[') + QByteArray(200000, ']') + ", \"cookie\": \"a=b\"}]]";
    row("entry id nested 200000 deep", 200, answer(200, sealed(deepId)));
    row("pool nested 300000 deep", 200, answer(200, sealed(QByteArray(300000, '[') + QByteArray(300000, ']'))));
    row("a null platform and nothing usable", 200, answer(200, sealed(R"([null, [{"id": null, "cookie": "a=b"}]])")));
    row("an empty entry beside an odd one", 200, answer(200, sealed(R"([[{}, {"id": 1.5, "cookie": "a=b"}]])")));
    row("cookie with a line break", 200,
        answer(200, sealed("[[{\"id\": 1, \"cookie\": \"a=b\\r\\nX-Injected: 1\"}]]")));
    row("entry not an object", 200, answer(200, sealed(R"([["a=b"]])")));
    row("entry null", 200, answer(200, sealed(R"([[null]])")));
    row("id a fraction", 200, answer(200, sealed(R"([[{"id": 1.5, "cookie": "a=b"}]])")));
    row("id an object", 200, answer(200, sealed(R"([[{"id": {"n": 1}, "cookie": "a=b"}]])")));
    row("id a list", 200, answer(200, sealed(R"([[{"id": [1], "cookie": "a=b"}]])")));
    row("id missing", 200, answer(200, sealed(R"([[{"cookie": "a=b"}]])")));
    row("cookie a number", 200, answer(200, sealed(R"([[{"id": 1, "cookie": 5}]])")));
    row("cookie missing", 200, answer(200, sealed(R"([[{"id": 1}]])")));
    // Sizes: the pool inflates past 4 MiB; the answer itself is longer than 4 MiB.
    row("pool inflates past 4 MiB", 200,
        answer(200, sealed("[[{\"id\": 1, \"cookie\": \"" + QByteArray(5 << 20, 'a') + "\"}]]")));
    std::string big = answer(200, sealed(kGoodPool));
    big.insert(1, "\"pad\": \"" + std::string(4 << 20, ' ') + "\", ");
    row("answer over 4 MiB", 200, big);
}

void TestCookieAnswers::badAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    CookieManager manager;
    QVERIFY(manager.downloadCookie());
    QCOMPARE(manager.getCookieCount(), 2);

    m_server->route("GET", kPath, fake::Reply::json(body.toStdString(), status));
    QVERIFY(!manager.downloadCookie());
    QCOMPARE(manager.getCookieCount(), 2);
    QCOMPARE(manager.getCookie(PlatformType::DOUYIN), QStringLiteral("good=1"));
    QCOMPARE(manager.getCookie(PlatformType::KUAISHOU), QStringLiteral("good=2"));

    // A fresh pool after a failed first download stays empty.
    CookieManager fresh;
    QVERIFY(!fresh.downloadCookie());
    QCOMPARE(fresh.getCookieCount(), 0);
    QCOMPARE(fresh.getCookie(PlatformType::DOUYIN), QString());
}

void TestCookieAnswers::oddEntriesSkipped_data()
{
    QTest::addColumn<QByteArray>("pool");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("douyin");
    QTest::addColumn<QStringList>("kuaishou");
    QTest::addColumn<int>("skipped");

    const QByteArray kuaishou = R"([{"id": 3, "cookie": "ks=3"}])";
    auto withFirst = [&kuaishou](const QByteArray &odd) {
        return "[[" + odd + R"(, {"id": 2, "cookie": "dy=2"}], )" + kuaishou + "]";
    };
    const QStringList dy{QStringLiteral("dy=2")};
    const QStringList ks{QStringLiteral("ks=3")};
    QTest::newRow("id null") << withFirst(R"({"id": null, "cookie": "bad=1"})") << 2 << dy << ks << 1;
    QTest::newRow("id missing") << withFirst(R"({"cookie": "bad=1"})") << 2 << dy << ks << 1;
    QTest::newRow("id 1.5") << withFirst(R"({"id": 1.5, "cookie": "bad=1"})") << 2 << dy << ks << 1;
    QTest::newRow("id an object") << withFirst(R"({"id": {"n": 1}, "cookie": "bad=1"})") << 2 << dy << ks << 1;
    QTest::newRow("cookie null") << withFirst(R"({"id": 1, "cookie": null})") << 2 << dy << ks << 1;
    QTest::newRow("cookie missing") << withFirst(R"({"id": 1})") << 2 << dy << ks << 1;
    QTest::newRow("cookie with a line break")
        << withFirst(R"({"id": 1, "cookie": "bad=1\r\nX-Injected: 1"})") << 2 << dy << ks << 1;
    QTest::newRow("entry null") << withFirst("null") << 2 << dy << ks << 1;
    QTest::newRow("entry a text") << withFirst(R"("bad=1")") << 2 << dy << ks << 1;
    // The platform keeps its place, with nothing in it.
    QTest::newRow("Douyin list null") << "[null, " + kuaishou + "]" << 2 << QStringList{QString()} << ks << 1;
    QTest::newRow("Douyin list an object")
        << "[{\"id\": 2}, " + kuaishou + "]" << 2 << QStringList{QString()} << ks << 1;
    QTest::newRow("Kuaishou list null after a good one")
        << QByteArray(R"([[{"id": 1, "cookie": "a=b"}], null])") << 2 << QStringList{QStringLiteral("a=b")}
        << QStringList{QString()} << 1;
    QTest::newRow("three odd entries, one good")
        << QByteArray(R"([[{"id": null, "cookie": "x"}, {"cookie": "y"}, {"id": 2, "cookie": "dy=2"}],
                         [{"id": 3, "cookie": 5}]])")
        << 2 << dy << QStringList{QString()} << 3;
}

void TestCookieAnswers::oddEntriesSkipped()
{
    QFETCH(QByteArray, pool);
    QFETCH(int, count);
    QFETCH(QStringList, douyin);
    QFETCH(QStringList, kuaishou);
    QFETCH(int, skipped);

    QFile log(korvaneDataDir() + QStringLiteral("/logs/korvane.log"));
    const qint64 start = log.size();
    m_server->route("GET", kPath, fake::Reply::json(answer(200, sealed(pool))));
    CookieManager manager;
    QVERIFY(manager.downloadCookie());
    QCOMPARE(manager.getCookieCount(), count);
    QSet<QString> seenDouyin, seenKuaishou;
    for (int i = 0; i < 64; ++i) {
        seenDouyin.insert(manager.getCookie(PlatformType::DOUYIN));
        seenKuaishou.insert(manager.getCookie(PlatformType::KUAISHOU));
    }
    QCOMPARE(seenDouyin, QSet<QString>(douyin.begin(), douyin.end()));
    QCOMPARE(seenKuaishou, QSet<QString>(kuaishou.begin(), kuaishou.end()));

    // One log line per skipped entry or list, naming its place and never its cookie.
    QVERIFY(log.open(QIODevice::ReadOnly));
    log.seek(start);
    const QString added = QString::fromUtf8(log.readAll());
    QCOMPARE(added.count(QStringLiteral("已跳过")), skipped);
    QVERIFY2(!added.contains(QStringLiteral("bad=1")), qPrintable(added));
    QVERIFY2(!added.contains(QStringLiteral("X-Injected")), qPrintable(added));
}

QTEST_GUILESS_MAIN(TestCookieAnswers)
#include "tst_cookie_answers.moc"
