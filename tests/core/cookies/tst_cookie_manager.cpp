#include <QtTest>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/data_dir.h"
#include "cookies/cookie_manager.h"
#include "service_process.h"
#include "silent_listener.h"
#include "test_wait.h"

using CookieSet = QSet<QString>;
Q_DECLARE_METATYPE(CookieSet)

namespace {

const QByteArray kThreeLists = R"([
  [{"id": 1, "cookie": "ttwid=dy1; odin_tt=x"}, {"id": 2, "cookie": "ttwid=dy2"}],
  [{"id": "ks-1", "cookie": "did=web_ks1"}],
  [{"id": 9007199254740993, "cookie": "huya=1; 中文=值"}]
])";

CookieSet set(std::initializer_list<const char *> cookies)
{
    CookieSet out;
    for (const char *c : cookies)
        out.insert(QString::fromUtf8(c));
    return out;
}

// Every cookie getCookie gives for a platform over many draws.
CookieSet drawAll(const CookieManager &manager, PlatformType platform)
{
    CookieSet seen;
    for (int i = 0; i < 400; ++i)
        seen.insert(manager.getCookie(platform));
    return seen;
}

} // namespace

class TestCookieManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void roundTrip_data();
    void roundTrip();
    void idsAsReceived();
    void emptyListAfterAFullOne();
    void wrongKeyKeepsThePool();
    void serviceAway();
    void serviceSilent();
    void concurrentDraws();
    void logsIdsOnly();
    void settingsFromTheEnvironment();

private:
    PoolService m_service;
};

void TestCookieManager::initTestCase()
{
    QVERIFY2(m_service.startWithPool(kThreeLists), "korvane-service did not start");
}

void TestCookieManager::cleanupTestCase()
{
    m_service.stop();
}

void TestCookieManager::init()
{
    QVERIFY(m_service.writePool(kThreeLists));
    m_service.mapServiceAddress();
}

void TestCookieManager::roundTrip_data()
{
    QTest::addColumn<QByteArray>("pool");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    QTest::addColumn<CookieSet>("douyin");
    QTest::addColumn<CookieSet>("kuaishou");
    QTest::addColumn<CookieSet>("huya");

    QTest::newRow("three lists") << kThreeLists << true << 3 << set({"ttwid=dy1; odin_tt=x", "ttwid=dy2"})
                                 << set({"did=web_ks1"}) << set({"huya=1; 中文=值"});
    QTest::newRow("Douyin only") << QByteArray(R"([[{"id": 5, "cookie": "a=b"}]])") << true << 1 << set({"a=b"})
                                 << set({""}) << set({""});
    QTest::newRow("empty Kuaishou list") << QByteArray(
                                                R"([[{"id": 1, "cookie": "d=1"}], [], [{"id": 3, "cookie": "h=3"}]])")
                                         << true << 3 << set({"d=1"}) << set({""}) << set({"h=3"});
    QTest::newRow("all lists empty") << QByteArray("[[], [], []]") << true << 3 << set({""}) << set({""}) << set({""});
    QTest::newRow("empty top-level list") << QByteArray("[]") << false << 0 << set({""}) << set({""}) << set({""});
}

void TestCookieManager::roundTrip()
{
    QFETCH(QByteArray, pool);
    QFETCH(bool, ok);
    QFETCH(int, count);
    QFETCH(CookieSet, douyin);
    QFETCH(CookieSet, kuaishou);
    QFETCH(CookieSet, huya);

    // The service reads the changed file on the next request.
    QVERIFY(m_service.writePool(pool));
    CookieManager manager;
    QCOMPARE(manager.downloadCookie(), ok);
    QCOMPARE(manager.getCookieCount(), count);
    QCOMPARE(drawAll(manager, PlatformType::DOUYIN), douyin);
    QCOMPARE(drawAll(manager, PlatformType::KUAISHOU), kuaishou);
    QCOMPARE(drawAll(manager, PlatformType::HUYA), huya);
    QCOMPARE(manager.getCookie(3), QString());
    QCOMPARE(manager.getCookie(-1), QString());
}

void TestCookieManager::idsAsReceived()
{
    CookieManager manager;
    QVERIFY(manager.downloadCookie());
    const nlohmann::json pool = manager.pool();
    QCOMPARE(pool.size(), std::size_t(3));
    QVERIFY(pool[0][0]["id"].is_number_integer());
    QCOMPARE(pool[0][0]["id"].get<int>(), 1);
    QCOMPARE(pool[1][0]["id"].get<std::string>(), std::string("ks-1"));
    // Above 2^53: kept exactly, not through a double.
    QCOMPARE(pool[2][0]["id"].get<std::uint64_t>(), std::uint64_t(9007199254740993ULL));
}

void TestCookieManager::emptyListAfterAFullOne()
{
    CookieManager manager;
    QVERIFY(manager.downloadCookie());
    QCOMPARE(manager.getCookieCount(), 3);
    QVERIFY(m_service.writePool("[]"));
    QVERIFY(!manager.downloadCookie());
    QCOMPARE(manager.getCookieCount(), 0);
    QCOMPARE(manager.getCookie(PlatformType::DOUYIN), QString());
}

void TestCookieManager::wrongKeyKeepsThePool()
{
    CookieManager manager;
    QVERIFY(manager.downloadCookie());

    ServiceProcess other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_COOKIE_AES_KEY"), QStringLiteral("00000000000000000000000000000000"));
    QVERIFY(other.start({QStringLiteral("--pool"), m_service.poolFile()}, env));
    // Several answers: each has a fresh IV, so the wrong key fails in different ways (padding, gzip).
    other.mapServiceAddress();
    for (int i = 0; i < 5; ++i) {
        QVERIFY(!manager.downloadCookie());
        QCOMPARE(manager.getCookieCount(), 3);
        QCOMPARE(drawAll(manager, PlatformType::KUAISHOU), set({"did=web_ks1"}));
    }
}

void TestCookieManager::serviceAway()
{
    const QByteArray connectTo = ServiceProcess::stoppedAddress({QStringLiteral("--pool"), m_service.poolFile()});
    QVERIFY(!connectTo.isEmpty());
    qputenv("KORVANE_CONNECT_TO", connectTo);
    CookieManager manager;
    QVERIFY(!manager.downloadCookie());
    QCOMPARE(manager.getCookieCount(), 0);
}

void TestCookieManager::serviceSilent()
{
    // A listening socket nobody accepts on: the connection is made, no answer ever comes.
    const SilentListener silent;
    QVERIFY(silent.isListening());
    qputenv("KORVANE_CONNECT_TO", silent.connectTo());

    // Shared with the worker, which outlives this function if the limits are broken.
    struct Exchange
    {
        CookieManager manager;
        std::atomic<bool> result{true};
        std::atomic<bool> done{false};
    };
    auto x = std::make_shared<Exchange>();
    std::thread worker([x] {
        x->result = x->manager.downloadCookie();
        x->done = true;
    });
    // The request's own 15 s limit ends it; only a limit that does not apply keeps it waiting longer.
    const bool ended = QTest::qWaitFor([&] { return x->done.load(); }, testwait::scaled(30000));
    if (!ended) {
        worker.detach();
        QFAIL("the request outlived its limits");
    }
    worker.join();
    QVERIFY(!x->result);
}

void TestCookieManager::concurrentDraws()
{
    CookieManager manager;
    QVERIFY(manager.downloadCookie());
    const CookieSet allowed = set({"ttwid=dy1; odin_tt=x", "ttwid=dy2"});
    std::vector<std::thread> threads;
    std::vector<CookieSet> seen(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i)
                seen[t].insert(manager.getCookie(PlatformType::DOUYIN));
        });
    }
    for (auto &t : threads)
        t.join();
    CookieSet all;
    for (const CookieSet &s : seen) {
        QVERIFY(CookieSet(s).subtract(allowed).isEmpty());
        all.unite(s);
    }
    // 2400 independent draws of two entries: both turn up.
    QCOMPARE(all, allowed);
}

void TestCookieManager::logsIdsOnly()
{
    CookieManager manager;
    QVERIFY(manager.downloadCookie());
    for (int i = 0; i < 50; ++i) {
        manager.getCookie(PlatformType::KUAISHOU);
        manager.getCookie(PlatformType::HUYA);
    }
    QFile log(korvaneDataDir() + QStringLiteral("/logs/korvane.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains("ks-1"));
    QVERIFY(text.contains("9007199254740993"));
    QVERIFY(!text.contains("web_ks1"));
    QVERIFY(!text.contains("huya=1"));
    QVERIFY(!text.contains("adea8860")); // the built-in AES key
}

void TestCookieManager::settingsFromTheEnvironment()
{
    // Another service host, reached through the seam.
    qputenv("KORVANE_SERVICE_HOST", "cookies.korvane.test");
    qputenv("KORVANE_CONNECT_TO", "cookies.korvane.test:8111:127.0.0.1:" + QByteArray::number(m_service.port()));
    {
        CookieManager manager;
        QVERIFY(manager.downloadCookie());
        QCOMPARE(manager.getCookieCount(), 3);
    }
    qunsetenv("KORVANE_SERVICE_HOST");
    m_service.mapServiceAddress();

    // A key of another form is refused rather than used.
    for (const char *bad : {"short", "ADEA886045881DE3D375B0A9B67990B1", "adea886045881de3d375b0a9b67990b1ff"}) {
        qputenv("KORVANE_COOKIE_AES_KEY", bad);
        CookieManager manager;
        QVERIFY(!manager.downloadCookie());
    }
    // A host that could change the address is refused too.
    qunsetenv("KORVANE_COOKIE_AES_KEY");
    qputenv("KORVANE_SERVICE_HOST", "127.0.0.1:9/evil?");
    {
        CookieManager manager;
        QVERIFY(!manager.downloadCookie());
    }
    qunsetenv("KORVANE_SERVICE_HOST");
}

QTEST_GUILESS_MAIN(TestCookieManager)
#include "tst_cookie_manager.moc"
