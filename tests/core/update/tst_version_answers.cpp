#include <QtTest>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "cookies/service_settings.h"
#include "fake_server.h"
#include "update/update_params.h"
#include "update/version_check.h"

// Answers of the version check that korvane-service never gives.
namespace {
const char kPath[] = "/api/recordapp/checkversion";
}

class TestVersionAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void request();
    void anyStatus();
    void diagnosticLine();
    void broken_data();
    void broken();
    void hangingService();

private:
    std::unique_ptr<fake::FakeServer> m_server;
};

void TestVersionAnswers::initTestCase()
{
    m_server = std::make_unique<fake::FakeServer>();
    m_server->applyEnvironment({m_server->plainEntry("127.0.0.1", service_settings::kServicePort)});
}

void TestVersionAnswers::request()
{
    m_server->clearLog();
    m_server->route("GET", kPath, fake::Reply::json(R"({"code": 404, "msg": "none"})"));
    QCOMPARE(check_new_version(QStringLiteral("1.2")), (std::pair<int, QString>(404, QStringLiteral("none"))));
    const auto requests = m_server->requestsTo(kPath);
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests.front().query, std::string("ver=1.2"));
    QCOMPARE(requests.front().headerCount("Cookie"), 0);
}

void TestVersionAnswers::anyStatus()
{
    // The body is read whatever the HTTP status says.
    m_server->route(
        "GET", kPath,
        fake::Reply::json(R"({"code": 200, "ver": "1.3", "download_url": "u", "filename": "f", "sign": "s"})", 503));
    const auto [code, text] = check_new_version(QStringLiteral("1.2"));
    QCOMPARE(code, 200);
    const auto params = parse_update_params(text);
    QVERIFY(params);
    QCOMPARE(params->fileurl, QStringLiteral("u"));
}

void TestVersionAnswers::diagnosticLine()
{
    // The answer's body goes to standard output as one line, before anything is made of it.
    const std::string body = R"({"code": 404, "msg": "诊断"})";
    m_server->route("GET", kPath, fake::Reply::json(body));
    const QString path = QDir::temp().filePath(QStringLiteral("stdout.txt"));
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int file = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(saved >= 0 && file >= 0);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
    std::pair<int, QString> result;
    bool threw = false;
    try {
        result = check_new_version(QStringLiteral("1.2"));
    } catch (const VersionCheckError &) {
        threw = true;
    }
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    QVERIFY(!threw);
    QCOMPARE(result.first, 404);
    QFile out(path);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray written = out.readAll();
    QVERIFY2(written.split('\n').contains(QByteArray::fromStdString(body)), written.constData());
}

void TestVersionAnswers::broken_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not JSON") << QByteArray("<html>502 Bad Gateway</html>");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a list") << QByteArray("[200]");
    QTest::newRow("no code") << QByteArray(R"({"msg": "x"})");
    QTest::newRow("code as text") << QByteArray(R"({"code": "200", "ver": "1.3"})");
    QTest::newRow("code as a fraction") << QByteArray(R"({"code": 200.5, "msg": "x"})");
    QTest::newRow("code out of range") << QByteArray(R"({"code": 99999999999, "msg": "x"})");
    // A message nested deeper than any answer: refused, not walked (which would overflow the stack).
    QTest::newRow("msg nested 300000 deep")
        << (QByteArray(R"({"code": 404, "msg": )") + QByteArray(300000, '[') + QByteArray(300000, ']') + "}");
    // Valid JSON, but longer than the 4 MiB an answer may have.
    QTest::newRow("over 4 MiB") << (QByteArray(R"({"code": 404, "msg": ")") + QByteArray(4 << 20, 'x') + "\"}");
}

void TestVersionAnswers::broken()
{
    QFETCH(QByteArray, body);
    m_server->route("GET", kPath, fake::Reply::json(body.toStdString()));
    QString error;
    try {
        check_new_version(QStringLiteral("1.2"));
    } catch (const VersionCheckError &e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY(!error.isEmpty());
    if (body.size() > (4 << 20))
        QCOMPARE(error, QStringLiteral("版本信息读取失败：Response body larger than 4194304 bytes"));
}

void TestVersionAnswers::hangingService()
{
    fake::Reply reply;
    reply.hang = true;
    m_server->route("GET", kPath, reply);
    QString error;
    try {
        check_new_version(QStringLiteral("1.2"), std::chrono::milliseconds(2000), std::chrono::milliseconds(2000));
    } catch (const VersionCheckError &e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestVersionAnswers)
#include "tst_version_answers.moc"
