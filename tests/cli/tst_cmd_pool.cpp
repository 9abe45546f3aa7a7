#include <QtTest>

#include "cli_process.h"
#include "service_process.h"

namespace {

using cli_process::Run;

Run runPool(const QByteArray &connectTo, const QStringList &args = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KORVANE_CONNECT_TO"), QString::fromLatin1(connectTo));
    return cli_process::runCli(QStringList{QStringLiteral("pool")} + args, env);
}

} // namespace

class TestCmdPool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void listsAgreeWithTheService_data();
    void listsAgreeWithTheService();
    void emptyPool();
    void serviceAway();

private:
    PoolService m_service;
};

void TestCmdPool::initTestCase()
{
    QVERIFY(m_service.startWithPool("[[]]"));
}

void TestCmdPool::listsAgreeWithTheService_data()
{
    QTest::addColumn<QByteArray>("pool");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("three lists")
        << QByteArray(R"([[{"id": 1, "cookie": "sid=dy-secret"}, {"id": 2, "cookie": "sid=dy-2"}], [],)"
                      R"( [{"id": "hy-甲", "cookie": "hy=secret"}, {"id": 9007199254740993, "cookie": "hy=2"}]])")
        << QByteArray("{\"platform\": 0, \"count\": 2, \"ids\": [1, 2]}\n"
                      "{\"platform\": 1, \"count\": 0, \"ids\": []}\n"
                      "{\"platform\": 2, \"count\": 2, \"ids\": [\"hy-甲\", 9007199254740993]}\n");
    QTest::newRow("one list") << QByteArray(R"([[{"id": 5, "cookie": "a=b"}]])")
                              << QByteArray("{\"platform\": 0, \"count\": 1, \"ids\": [5]}\n");
}

void TestCmdPool::listsAgreeWithTheService()
{
    QFETCH(QByteArray, pool);
    QFETCH(QByteArray, expected);
    QVERIFY(m_service.writePool(pool));
    const Run run = runPool(m_service.connectTo());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected);
    for (const char *secret : {"dy-secret", "hy=secret", "a=b"}) {
        QVERIFY(!run.out.contains(secret));
        QVERIFY(!run.err.contains(secret));
    }
}

void TestCmdPool::emptyPool()
{
    QVERIFY(m_service.writePool("[]"));
    const Run run = runPool(m_service.connectTo());
    QCOMPARE(run.exitCode, 254);
    QVERIFY(run.err.contains("启动失败！"));
    QVERIFY(run.out.indexOf("{\"platform\"") < 0);
}

void TestCmdPool::serviceAway()
{
    const QByteArray connectTo = ServiceProcess::stoppedAddress({QStringLiteral("--pool"), m_service.poolFile()});
    QVERIFY(!connectTo.isEmpty());
    const Run run = runPool(connectTo);
    QCOMPARE(run.exitCode, 254);
    QVERIFY(run.err.contains("启动失败！"));
}

QTEST_GUILESS_MAIN(TestCmdPool)
#include "tst_cmd_pool.moc"
