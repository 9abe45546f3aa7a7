#include <QtTest>
#include <csignal>
#include <memory>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "cookies/cookie_manager.h"
#include "cookies/service_client.h"
#include "service_process.h"
#include "test_wait.h"

namespace {

const QByteArray kSocketPool = R"([[{"id": 1, "cookie": "from=socket"}], [], []])";
const QByteArray kTcpPool = R"([[{"id": 2, "cookie": "from=tcp"}], [], []])";

QByteArray compact(const QByteArray &pool)
{
    return QByteArray::fromStdString(nlohmann::ordered_json::parse(pool.toStdString()).dump());
}

// korvane-service started without --port or --host, in a run-time folder of the test's own.
class SocketService
{
public:
    explicit SocketService(const QString &runtimeBase, const QString &poolFile)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeBase);
        m_process.setProcessEnvironment(env);
        m_process.setProgram(QStringLiteral(KORVANE_BIN_DIR "/korvane-service"));
        m_process.setArguments({QStringLiteral("--pool"), poolFile});
    }
    ~SocketService()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(testwait::scaled(5000));
        }
    }

    // Starts it and waits for the line naming where it listens; that place, or "".
    QString start()
    {
        m_process.start();
        if (!m_process.waitForStarted(testwait::scaled(10000)))
            return QString();
        static const QRegularExpression re(QStringLiteral("listening on (\\S+) \\("));
        QDeadlineTimer deadline(testwait::scaled(15000));
        while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
            if (m_process.canReadLine() || m_process.waitForReadyRead(500)) {
                const auto m = re.match(QString::fromUtf8(m_process.readLine()));
                if (m.hasMatch())
                    return m.captured(1);
            }
        }
        return QString();
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace

class TestServiceSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listensOnThePrivateSocketByDefault();
    void programsPreferTheSocket();
    void staleSocketFallsBackToTcp();
    void stopRemovesTheSocket();
    void secondServiceOnTheSameSocketRefused();
    void theSocketWinsOverTheServiceHost();
    void tcpListeningWarns();

private:
    QString expectedSocket() const { return m_runtime.path() + QStringLiteral("/korvane/service.sock"); }
    // What the cookie pool's client gets from whichever service it reaches.
    QByteArray fetchedPool()
    {
        CookieManager manager;
        const std::optional<QString> pool = manager.down_cookie();
        return pool ? pool->toUtf8() : QByteArray();
    }

    // Short, as a real run-time folder is: socket paths are limited.
    QTemporaryDir m_runtime{QStringLiteral("/tmp/ksock-XXXXXX")};
    PoolService m_tcp;
    QString m_socketPool;
};

void TestServiceSocket::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    QVERIFY(QFile::setPermissions(m_runtime.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The old way stays: a service on TCP that the maker's address is mapped to.
    QVERIFY(m_tcp.startWithPool(kTcpPool));
    m_tcp.mapServiceAddress();
    m_socketPool = m_tcp.filePath(QStringLiteral("socket-pool.json"));
    QVERIFY(writeFileAtomically(m_socketPool, kSocketPool));
}

void TestServiceSocket::init()
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    qunsetenv("KORVANE_SERVICE_HOST");
    // What a killed service of the test before left.
    QFile::remove(expectedSocket());
}

void TestServiceSocket::cleanup()
{
    qunsetenv("XDG_RUNTIME_DIR");
}

void TestServiceSocket::listensOnThePrivateSocketByDefault()
{
    SocketService service(m_runtime.path(), m_socketPool);
    QCOMPARE(service.start(), expectedSocket());
    struct stat st = {};
    const QByteArray path = QFile::encodeName(expectedSocket());
    QCOMPARE(::lstat(path.constData(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(::stat(QFile::encodeName(m_runtime.path() + QStringLiteral("/korvane")).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0700u);
    // Both routes answer over it.
    net::Request request;
    request.params = {{"ver", "1.2"}};
    const net::Response version = service_client::fetch("/api/recordapp/checkversion", request);
    QCOMPARE(version.status, 200L);
    QCOMPARE(nlohmann::json::parse(version.body).at("code").get<int>(), 404);
    QCOMPARE(fetchedPool(), compact(kSocketPool));
    QVERIFY(!service.process().readAllStandardError().contains("warning"));
}

void TestServiceSocket::programsPreferTheSocket()
{
    // With no socket the maker's address answers, as before.
    QVERIFY(!QFile::exists(expectedSocket()));
    QCOMPARE(fetchedPool(), compact(kTcpPool));
    SocketService service(m_runtime.path(), m_socketPool);
    QCOMPARE(service.start(), expectedSocket());
    QCOMPARE(fetchedPool(), compact(kSocketPool));
}

void TestServiceSocket::staleSocketFallsBackToTcp()
{
    {
        SocketService service(m_runtime.path(), m_socketPool);
        QCOMPARE(service.start(), expectedSocket());
        service.process().kill();
        QVERIFY(service.process().waitForFinished(testwait::scaled(5000)));
    }
    // Killed, it left its socket behind: nobody answers there, and the address does.
    QVERIFY(QFileInfo(expectedSocket()).exists());
    QCOMPARE(fetchedPool(), compact(kTcpPool));
    // A new service takes the place of the stale socket.
    SocketService again(m_runtime.path(), m_socketPool);
    QCOMPARE(again.start(), expectedSocket());
    QCOMPARE(fetchedPool(), compact(kSocketPool));
}

void TestServiceSocket::stopRemovesTheSocket()
{
    SocketService service(m_runtime.path(), m_socketPool);
    QCOMPARE(service.start(), expectedSocket());
    ::kill(static_cast<pid_t>(service.process().processId()), SIGTERM);
    QVERIFY(service.process().waitForFinished(testwait::scaled(5000)));
    QCOMPARE(service.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.process().exitCode(), 0);
    QVERIFY(!QFileInfo::exists(expectedSocket()));
}

void TestServiceSocket::secondServiceOnTheSameSocketRefused()
{
    SocketService first(m_runtime.path(), m_socketPool);
    QCOMPARE(first.start(), expectedSocket());
    SocketService second(m_runtime.path(), m_socketPool);
    QCOMPARE(second.start(), QString());
    QVERIFY(second.process().state() == QProcess::NotRunning ||
            second.process().waitForFinished(testwait::scaled(5000)));
    QCOMPARE(second.process().exitCode(), 1);
    QVERIFY(second.process().readAllStandardError().contains("another server"));
    // The first one still serves.
    QCOMPARE(fetchedPool(), compact(kSocketPool));
}

void TestServiceSocket::theSocketWinsOverTheServiceHost()
{
    SocketService service(m_runtime.path(), m_socketPool);
    QCOMPARE(service.start(), expectedSocket());
    // The user's own socket is asked whenever it is there; the host is where to go without it.
    qputenv("KORVANE_SERVICE_HOST", "127.0.0.1");
    QCOMPARE(fetchedPool(), compact(kSocketPool));
}

void TestServiceSocket::tcpListeningWarns()
{
    QVERIFY(m_tcp.errorOutput().contains("warning: listening on TCP 127.0.0.1:"));
    QVERIFY(m_tcp.errorOutput().contains("any local user"));
    // And makes no socket.
    QVERIFY(!QFileInfo::exists(expectedSocket()));
}

QTEST_GUILESS_MAIN(TestServiceSocket)
#include "tst_service_socket.moc"
