// Start-up as separate processes: the real korvane program, each case in its own profile and temp
// folder, against a real korvane-service on a free port.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../core/record/record_test_support.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "record/recovery.h"
#include "service_process.h"

namespace {

constexpr int kWaitMs = 120000; // generous: the suite runs in parallel and under sanitizers

QString binary(const char *name)
{
    return QDir(QStringLiteral(KORVANE_BIN_DIR)).filePath(QLatin1String(name));
}

// Reads a process's standard output line by line, keeping everything it has seen.
class Output
{
public:
    explicit Output(QProcess *process) : m_process(process) {}

    // Waits until a line matching `pattern` has been printed; returns the line or an empty string.
    QString waitFor(const QString &pattern, int timeoutMs = kWaitMs)
    {
        const QRegularExpression re(pattern);
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            m_text += QString::fromUtf8(m_process->readAllStandardOutput());
            const QStringList lines = m_text.split(QLatin1Char('\n'));
            for (const QString &line : lines) {
                if (re.match(line).hasMatch())
                    return line;
            }
            if (timer.elapsed() > timeoutMs || m_process->state() == QProcess::NotRunning)
                return QString();
            m_process->waitForReadyRead(200);
        }
    }

    QString all()
    {
        m_text += QString::fromUtf8(m_process->readAllStandardOutput());
        return m_text;
    }

private:
    QProcess *m_process;
    QString m_text;
};

// korvane-service with a one-cookie pool on a port of its choosing.
class CookieService
{
public:
    bool start(const QString &dir)
    {
        const QString pool = QDir(dir).filePath(QStringLiteral("pool.json"));
        if (!writeFileAtomically(pool, R"([[{"id": 1, "cookie": "ttwid=abc; odin_tt=def"}], [], []])"))
            return false;
        if (!m_service.start({QStringLiteral("--pool"), pool}))
            return false;
        port = m_service.port();
        return port > 0;
    }

    // How many pool requests the service has answered so far (it logs one line per request).
    int poolRequests() { return m_service.errorOutput().count("/api/recordapp/getCookies2"); }

    int port = 0;

private:
    ServiceProcess m_service;
};

// What a running instance wrote into its marker file.
class InstanceMarkerFile
{
public:
    explicit InstanceMarkerFile(const QString &path)
    {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            m_text = QString::fromUtf8(f.readAll());
    }
    QString channel() const
    {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^channel (\\w+)$"), QRegularExpression::MultilineOption).match(m_text);
        return m.captured(1);
    }

private:
    QString m_text;
};

int closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root{QDir::current().filePath(QStringLiteral("startup-XXXXXX"))};
    // Short, whatever the build tree's path: each profile's XDG_RUNTIME_DIR lies below it.
    QTemporaryDir m_runtimeRoot{QStringLiteral("/tmp/kvs-XXXXXX")};
    CookieService m_service;
    QList<QProcess *> m_running;
    // Changes the next starts' environment further (cleared after each test).
    std::function<void(QProcessEnvironment &)> m_environment;

    // A fresh profile folder with its temp folder and its own runtime folder.
    QString newProfile()
    {
        static int n = 0;
        const QString name = QStringLiteral("p%1").arg(++n);
        const QString dir = QDir(m_root.path()).filePath(name);
        QDir().mkpath(dir + QStringLiteral("/tmp"));
        QDir().mkpath(runtimeBase(dir));
        QFile::setPermissions(runtimeBase(dir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return dir;
    }

    QString runtimeBase(const QString &profile) const
    {
        return QDir(m_runtimeRoot.path()).filePath(QFileInfo(profile).fileName());
    }
    QString runtimeDir(const QString &profile) const { return runtimeBase(profile) + QStringLiteral("/korvane"); }
    QString configFile(const QString &profile) const
    {
        return profile + QStringLiteral("/Documents/Korvane/config.yml");
    }
    // A settings file with the window section alone; a save writes every section.
    bool writeWindow(const QString &profile, int width, int height) const
    {
        QDir().mkpath(QFileInfo(configFile(profile)).path());
        return writeFileAtomically(configFile(profile), QStringLiteral("window:\n  width: %1\n  height: %2\n"
                                                                       "  isMaximized: false\n")
                                                            .arg(width)
                                                            .arg(height)
                                                            .toUtf8());
    }
    static QString readText(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static int number(const QString &text, const QString &key)
    {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\b%1: (\\d+)").arg(key)).match(text);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    QString lockFile(const QString &profile) const
    {
        return runtimeDir(profile) + QStringLiteral("/VediVididu_000.lock");
    }
    QString socketFile(const QString &profile) const { return runtimeDir(profile) + QStringLiteral("/Korvane_server"); }

    QProcess *start(const QString &profile, const QString &probe, int servicePort,
                    const QString &program = binary("korvane"))
    {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("USERPROFILE"), profile);
        env.insert(QStringLiteral("HOME"), profile);
        env.insert(QStringLiteral("TMPDIR"), profile + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeBase(profile));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KORVANE_PROBE"), probe);
        env.insert(QStringLiteral("KORVANE_CONNECT_TO"),
                   QStringLiteral("127.0.0.1:8111:127.0.0.1:%1").arg(servicePort));
        env.remove(QStringLiteral("KORVANE_SERVICE_HOST"));
        if (m_environment)
            m_environment(env);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(profile);
        process->setProgram(program);
        process->start();
        m_running.append(process);
        return process;
    }

    static bool finish(QProcess *process) { return process->waitForFinished(kWaitMs); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(m_runtimeRoot.isValid());
        QVERIFY2(QFileInfo::exists(binary("korvane")), "korvane is not built");
        QVERIFY2(QFileInfo::exists(binary("korvane-service")), "korvane-service is not built");
        QVERIFY(m_service.start(m_root.path()));
    }

    void cleanup()
    {
        for (QProcess *p : qAsConst(m_running)) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(kWaitMs);
            }
            delete p;
        }
        m_running.clear();
        m_environment = nullptr;
    }

    void secondStartBringsWindowBack_data()
    {
        QTest::addColumn<QString>("firstState");
        QTest::newRow("hidden to the tray") << QStringLiteral("hidden");
        QTest::newRow("minimised") << QStringLiteral("minimized");
        QTest::newRow("maximised") << QStringLiteral("maximized");
    }

    void secondStartBringsWindowBack()
    {
        QFETCH(QString, firstState);
        const QString profile = newProfile();
        QProcess *first = start(profile, firstState, m_service.port);
        Output firstOut(first);
        QVERIFY2(!firstOut.waitFor(QStringLiteral("^probe: state ") + firstState).isEmpty(),
                 qPrintable(firstOut.all()));
        const int requestsBefore = m_service.poolRequests();

        QProcess *second = start(profile, QStringLiteral("1"), m_service.port);
        QVERIFY(finish(second));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        const QString secondOut = QString::fromUtf8(second->readAllStandardOutput());
        QVERIFY2(!secondOut.contains(QStringLiteral("probe: message")), qPrintable(secondOut));
        QVERIFY2(!secondOut.contains(QStringLiteral("probe: ready")), qPrintable(secondOut));

        const QString restart = firstOut.waitFor(QStringLiteral("^probe: restart "));
        QVERIFY2(!restart.isEmpty(), qPrintable(firstOut.all()));
        QVERIFY2(restart.contains(QStringLiteral("visible=1")), qPrintable(restart));
        QVERIFY2(restart.contains(QStringLiteral("state=normal")), qPrintable(restart));
        // The offscreen platform never reports a window active again after it was hidden.
        if (firstState != QLatin1String("hidden"))
            QVERIFY2(restart.contains(QStringLiteral("active=1")), qPrintable(restart));
        // The second start asked the service for nothing.
        QCOMPARE(m_service.poolRequests(), requestsBefore);
        QCOMPARE(first->state(), QProcess::Running);
    }

    void noCookieServiceFailsWithoutMarker()
    {
        const QString profile = newProfile();
        QProcess *p = start(profile, QStringLiteral("1"), closedPort());
        QVERIFY(finish(p));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 254); // -2
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("probe: message 提示 启动失败！")), qPrintable(out));
        // The box says why and where, not only the terminal: the service's reason and address.
        // In the user's words, with what to do; libcurl's English stays in the log.
        QVERIFY2(out.contains(QStringLiteral("启动失败！\n无法连接Cookie服务：服务器拒绝了连接")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("请先启动 korvane-service，或检查Cookie服务的地址：http://")),
                 qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("Failed to connect")), qPrintable(out));
        // Qt's translation is in place before this first box: its button reads 确定, not OK.
        QVERIFY2(out.contains(QStringLiteral("probe: message buttons 确定")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("probe: ready")), qPrintable(out));
        QVERIFY(!QFileInfo::exists(lockFile(profile)));
        QVERIFY(!QFileInfo::exists(socketFile(profile)));

        // The next start with the service up is a first start, not a second one.
        QProcess *next = start(profile, QStringLiteral("1"), m_service.port);
        Output out2(next);
        QVERIFY2(!out2.waitFor(QStringLiteral("^probe: ready")).isEmpty(), qPrintable(out2.all()));
    }

    void dataFolderThatCannotBeMadeIsReported()
    {
        const QString profile = newProfile();
        // A file where the Documents folder belongs: the data folder cannot be created.
        QFile blocker(profile + QStringLiteral("/Documents"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const int requestsBefore = m_service.poolRequests();
        QProcess *p = start(profile, QStringLiteral("1"), m_service.port);
        QVERIFY(finish(p));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 1);
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("probe: message 警告 无法创建数据文件夹：")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("probe: ready")), qPrintable(out));
        QCOMPARE(m_service.poolRequests(), requestsBefore);
        QVERIFY(!QFileInfo::exists(lockFile(profile)));
    }

    void plantedTempFolderStillGuardsOneInstance_data()
    {
        QTest::addColumn<bool>("otherOwner");
        QTest::newRow("open to everyone") << false;
        QTest::newRow("another user's") << true;
    }

    void plantedTempFolderStillGuardsOneInstance()
    {
        // No runtime folder, and someone else's idea of korvane-<uid> in the temp folder: the
        // recorder keeps its marker and socket in the cache folder instead, and a second start
        // still finds the first.
        QFETCH(bool, otherOwner);
        const QString profile = newProfile();
        // A temp folder short enough for its korvane-<uid> to be the one looked at.
        const QString tmp = runtimeBase(profile) + QStringLiteral("/t");
        const QString planted = tmp + QStringLiteral("/korvane-%1").arg(::geteuid());
        QVERIFY(QDir().mkpath(planted));
        QVERIFY(::chmod(QFile::encodeName(planted).constData(), otherOwner ? 0700 : 0777) == 0);
        if (otherOwner) {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QVERIFY(::chown(QFile::encodeName(planted).constData(), 65534, 65534) == 0);
        }
        const QString cache = runtimeBase(profile) + QStringLiteral("/c");
        m_environment = [cache, tmp](QProcessEnvironment &env) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
            env.insert(QStringLiteral("TMPDIR"), tmp);
        };
        QProcess *first = start(profile, QStringLiteral("1"), m_service.port);
        Output firstOut(first);
        QVERIFY2(!firstOut.waitFor(QStringLiteral("^probe: ready")).isEmpty(), qPrintable(firstOut.all()));
        QVERIFY(QFileInfo::exists(cache + QStringLiteral("/korvane-run/VediVididu_000.lock")));
        QVERIFY(QDir(planted).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System));

        QProcess *second = start(profile, QStringLiteral("1"), m_service.port);
        QVERIFY(finish(second));
        QCOMPARE(second->exitCode(), 0);
        const QString secondOut = QString::fromUtf8(second->readAllStandardOutput());
        QVERIFY2(!secondOut.contains(QStringLiteral("probe: ready")), qPrintable(secondOut));
        QVERIFY2(!firstOut.waitFor(QStringLiteral("^probe: restart ")).isEmpty(), qPrintable(firstOut.all()));
        QCOMPARE(first->state(), QProcess::Running);
    }

    void noFolderForTheMarkerRefusesToStart()
    {
        // Neither the temp folder's korvane-<uid> (a link) nor the cache folder (a file in its way)
        // can hold the marker: the recorder does not run unguarded.
        const QString profile = newProfile();
        const QString tmp = runtimeBase(profile) + QStringLiteral("/t");
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(QFile::link(profile, tmp + QStringLiteral("/korvane-%1").arg(::geteuid())));
        const QString cache = runtimeBase(profile) + QStringLiteral("/c");
        QFile blocker(cache);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        m_environment = [cache, tmp](QProcessEnvironment &env) {
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
            env.insert(QStringLiteral("TMPDIR"), tmp);
        };
        QProcess *p = start(profile, QStringLiteral("1"), m_service.port);
        QVERIFY(finish(p));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 1);
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("probe: message 警告 无法创建单实例标记，程序不能启动！")),
                 qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("probe: ready")), qPrintable(out));
    }

    void unreadableDatabaseIsReportedAndKept_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("readable");
        QTest::newRow("not a database") << QByteArray("this is not an SQLite file, but the user's data\n").repeated(200)
                                        << true;
        QTest::newRow("no read permission") << QByteArray() << false;
    }

    void unreadableDatabaseIsReportedAndKept()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, readable);
        const QString profile = newProfile();
        const QString db = profile + QStringLiteral("/Documents/Korvane/data.db");
        QDir().mkpath(QFileInfo(db).path());
        {
            QFile f(db);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        if (!readable)
            QFile::setPermissions(db, QFileDevice::WriteOwner);
        if (!readable && QFile(db).open(QIODevice::ReadOnly))
            QSKIP("file permissions are not enforced here (running as root)");
        const QDateTime modified = QFileInfo(db).lastModified();
        QProcess *p = start(profile, QStringLiteral("1"), m_service.port);
        QVERIFY(finish(p));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 1);
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        QVERIFY2(
            out.contains(QStringLiteral("probe: message 警告 无法读取数据库文件：") + QFileInfo(db).absoluteFilePath()),
            qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("原因：")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("不会删除或改写")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("probe: ready")), qPrintable(out));
        // The file is exactly as it was, and nothing was put beside it.
        QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile f(db);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        QCOMPARE(QFileInfo(db).lastModified(), modified);
        QVERIFY(!QFileInfo::exists(db + QStringLiteral("-wal")));
        QVERIFY(!QFileInfo::exists(db + QStringLiteral("-journal")));
    }

    void startAfterKilledInstance()
    {
        const QString profile = newProfile();
        QProcess *first = start(profile, QStringLiteral("1"), m_service.port);
        Output firstOut(first);
        QVERIFY2(!firstOut.waitFor(QStringLiteral("^probe: ready")).isEmpty(), qPrintable(firstOut.all()));
        ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
        QVERIFY(finish(first));
        QCOMPARE(first->exitStatus(), QProcess::CrashExit);
        // What a crash leaves behind: the lock file and the socket.
        QVERIFY(QFileInfo::exists(lockFile(profile)));
        QVERIFY(QFileInfo::exists(socketFile(profile)));

        QProcess *next = start(profile, QStringLiteral("1"), m_service.port);
        Output nextOut(next);
        QVERIFY2(!nextOut.waitFor(QStringLiteral("^probe: ready")).isEmpty(), qPrintable(nextOut.all()));
        QVERIFY(!nextOut.all().contains(QStringLiteral("probe: message")));

        // The new instance answers on the socket the dead one left.
        QProcess *third = start(profile, QStringLiteral("1"), m_service.port);
        QVERIFY(finish(third));
        QCOMPARE(third->exitCode(), 0);
        QVERIFY2(!nextOut.waitFor(QStringLiteral("^probe: restart ")).isEmpty(), qPrintable(nextOut.all()));
    }

    void unreachableInstanceIsRefused()
    {
        // Someone holds the marker but nobody listens: a start while the first builds its window.
        const QString profile = newProfile();
        QVERIFY(QDir().mkpath(runtimeDir(profile)));
        QFile::setPermissions(runtimeDir(profile), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const int fd = ::open(QFile::encodeName(lockFile(profile)).constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const int requestsBefore = m_service.poolRequests();

        QProcess *p = start(profile, QStringLiteral("1"), m_service.port);
        const bool done = finish(p);
        ::close(fd);
        QVERIFY(done);
        QCOMPARE(p->exitCode(), 0);
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        QVERIFY2(out.contains(QStringLiteral("probe: message 提示 禁止重复启动！")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("probe: ready")), qPrintable(out));
        QCOMPARE(m_service.poolRequests(), requestsBefore);
    }

    void leftoverTempFilesRemoved()
    {
        const QString profile = newProfile();
        const QDir temp(profile + QStringLiteral("/tmp"));
        for (const char *name : {"KorvaneUpgrade.exe", "temp.bat", "other.bat", "KorvaneUpgrade.exe.part"}) {
            QFile f(temp.filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        QProcess *p = start(profile, QStringLiteral("1"), m_service.port);
        Output out(p);
        QVERIFY2(!out.waitFor(QStringLiteral("^probe: ready")).isEmpty(), qPrintable(out.all()));
        QVERIFY(!temp.exists(QStringLiteral("KorvaneUpgrade.exe")));
        QVERIFY(!temp.exists(QStringLiteral("temp.bat")));
        QVERIFY(temp.exists(QStringLiteral("other.bat")));
        QVERIFY(temp.exists(QStringLiteral("KorvaneUpgrade.exe.part")));
    }

    void twoStartsAtOnceLeaveOne()
    {
        // Ten times: two starts at the same moment with one profile; one runs, the other asks it
        // to show itself and ends with 0.
        for (int round = 0; round < 10; ++round) {
            const QString profile = newProfile();
            QProcess *a = start(profile, QStringLiteral("1"), m_service.port);
            QProcess *b = start(profile, QStringLiteral("1"), m_service.port);
            QElapsedTimer timer;
            timer.start();
            // The later start ends within its own limits (5 s to connect, 5 s for the reply).
            while (a->state() != QProcess::NotRunning && b->state() != QProcess::NotRunning &&
                   timer.elapsed() < 30000) {
                a->waitForFinished(50);
                b->waitForFinished(50);
            }
            QProcess *ended = a->state() == QProcess::NotRunning ? a : b;
            QProcess *running = ended == a ? b : a;
            QVERIFY2(ended->state() == QProcess::NotRunning, "neither start ended");
            const QString endedOut = QString::fromUtf8(ended->readAllStandardOutput());
            QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
            QVERIFY2(ended->exitCode() == 0, qPrintable(endedOut + QString::fromUtf8(ended->readAllStandardError())));
            QVERIFY2(!endedOut.contains(QStringLiteral("probe: ready")), qPrintable(endedOut));
            QVERIFY2(!endedOut.contains(QStringLiteral("probe: message")), qPrintable(endedOut));
            Output out(running);
            QVERIFY2(!out.waitFor(QStringLiteral("^probe: restart ")).isEmpty(), qPrintable(out.all()));
            QCOMPARE(running->state(), QProcess::Running);
            QVERIFY(out.all().contains(QStringLiteral("probe: ready")));
            running->kill();
            QVERIFY(finish(running));
        }
    }

    void channelThatCannotListenIsReported()
    {
        // A folder where the socket belongs: the first instance cannot listen.
        const QString profile = newProfile();
        QVERIFY(QDir().mkpath(socketFile(profile) + QStringLiteral("/inside")));
        QFile::setPermissions(runtimeDir(profile), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess *first = start(profile, QStringLiteral("1"), m_service.port);
        Output firstOut(first);
        QVERIFY2(!firstOut.waitFor(QStringLiteral("^probe: ready")).isEmpty(), qPrintable(firstOut.all()));
        QTRY_VERIFY_WITH_TIMEOUT(
            readText(profile + QStringLiteral("/Documents/Korvane/logs/korvane.log"))
                .contains(QStringLiteral("单实例服务无法监听 ") + socketFile(profile) + QStringLiteral("：")),
            10000);

        QProcess *second = start(profile, QStringLiteral("1"), m_service.port);
        QVERIFY(finish(second));
        const QString out = QString::fromUtf8(second->readAllStandardOutput());
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 3);
        QVERIFY2(out.contains(QStringLiteral("probe: message 警告 Korvane 已在运行，但无法唤回它的窗口。")),
                 qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("禁止重复启动")), qPrintable(out));
        QCOMPARE(first->state(), QProcess::Running);
    }

    void runningInstanceThatDoesNotAnswerIsReported()
    {
        // Someone holds the marker and listens, but never answers.
        const QString profile = newProfile();
        QVERIFY(QDir().mkpath(runtimeDir(profile)));
        QFile::setPermissions(runtimeDir(profile), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const int fd = ::open(QFile::encodeName(lockFile(profile)).constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        QLocalServer silent;
        QVERIFY(silent.listen(socketFile(profile)));

        QProcess *p = start(profile, QStringLiteral("1"), m_service.port);
        const bool done = finish(p);
        ::close(fd);
        QVERIFY(done);
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        QCOMPARE(p->exitCode(), 3);
        QVERIFY2(out.contains(QStringLiteral("probe: message 警告 Korvane 已在运行，但无法唤回它的窗口。")),
                 qPrintable(out));
    }

    void signalEndsAsExitDoes_data()
    {
        QTest::addColumn<int>("sig");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("savedWidth"); // in the file before the start
        QTest::newRow("SIGTERM, maximised") << int(SIGTERM) << QStringLiteral("maximized") << 640;
        QTest::newRow("SIGHUP, maximised") << int(SIGHUP) << QStringLiteral("maximized") << 640;
        QTest::newRow("SIGINT, maximised") << int(SIGINT) << QStringLiteral("maximized") << 640;
        QTest::newRow("SIGTERM, hidden to the tray") << int(SIGTERM) << QStringLiteral("hidden") << 640;
        QTest::newRow("SIGHUP, larger than the screen") << int(SIGHUP) << QStringLiteral("1") << 5000;
    }

    void signalEndsAsExitDoes()
    {
        QFETCH(int, sig);
        QFETCH(QString, state);
        QFETCH(int, savedWidth);
        const QString profile = newProfile();
        QVERIFY(writeWindow(profile, savedWidth, 480));
        QProcess *p = start(profile, state, m_service.port);
        Output out(p);
        QVERIFY2(!out.waitFor(QStringLiteral("^probe: state ")).isEmpty(), qPrintable(out.all()));
        QCOMPARE(::kill(static_cast<pid_t>(p->processId()), sig), 0);
        QVERIFY(finish(p));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        // The settings were saved as a close saves them: every section, the window as it was.
        const QString saved = readText(configFile(profile));
        QVERIFY2(saved.contains(QStringLiteral("basic:")), qPrintable(saved));
        QVERIFY2(saved.contains(state == QLatin1String("maximized") ? QStringLiteral("isMaximized: true")
                                                                    : QStringLiteral("isMaximized: false")),
                 qPrintable(saved));
        if (savedWidth > 1000) {
            // Opened within the screen, and saved so.
            QVERIFY2(number(saved, QStringLiteral("width")) > 0 && number(saved, QStringLiteral("width")) < savedWidth,
                     qPrintable(saved));
        } else {
            QCOMPARE(number(saved, QStringLiteral("width")), savedWidth);
            QCOMPARE(number(saved, QStringLiteral("height")), 480);
        }
        QVERIFY(!QFileInfo::exists(lockFile(profile)));
        QVERIFY(!out.all().contains(QStringLiteral("probe: message")));
    }

    void programWithoutTestHooksIgnoresProbe()
    {
        // The program as a build without KORVANE_TEST_HOOKS makes it: KORVANE_PROBE changes nothing.
        const QString program = QStringLiteral(KORVANE_BIN_DIR "/../tests/bin/korvane_without_hooks");
        QVERIFY2(QFileInfo::exists(program), "korvane_without_hooks is not built");
        const QString profile = newProfile();
        QVERIFY(writeWindow(profile, 640, 480));
        QProcess *p = start(profile, QStringLiteral("maximized"), m_service.port, program);
        // It runs: it holds the marker and listens.
        QTRY_VERIFY_WITH_TIMEOUT(InstanceMarkerFile(lockFile(profile)).channel() == QLatin1String("listening"),
                                 kWaitMs);
        QCOMPARE(p->state(), QProcess::Running);
        QCOMPARE(::kill(static_cast<pid_t>(p->processId()), SIGTERM), 0);
        QVERIFY(finish(p));
        QCOMPARE(p->exitCode(), 0);
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        QVERIFY2(!out.contains(QStringLiteral("probe:")), qPrintable(out));
        // Not maximised by the probe's request.
        QVERIFY(readText(configFile(profile)).contains(QStringLiteral("isMaximized: false")));
    }

    // A recording cut off by a crash is finished in the background at start-up: its entry is
    // completed and names the remuxed file, the cache goes.
    void leftoverRecordingIsFinishedAtStartUp()
    {
        const QString profile = newProfile();
        const QString data = profile + QStringLiteral("/Documents/Korvane");
        const QString folder = data + QStringLiteral("/data/抖音/主播_777");
        QVERIFY(QDir().mkpath(folder));
        const QString cache = QDir(folder).filePath(QStringLiteral("cache.dat"));
        const QString flv = recordtest::makeFlv(m_root.path(), 4, QStringLiteral("leftover.flv"));
        QVERIFY(!flv.isEmpty());
        QVERIFY(QFile::copy(flv, cache));
        const QString db = data + QStringLiteral("/data.db");
        qint64 entry = 0;
        {
            UserTable users(db);
            users.create_table();
            const auto user = users.insert_data({{QStringLiteral("platform"), 0},
                                                 {QStringLiteral("nickname"), QStringLiteral("主播")},
                                                 {QStringLiteral("userid"), QStringLiteral("U7")},
                                                 {QStringLiteral("unique_id"), QStringLiteral("777")}});
            QVERIFY(user);
            LogTable log(db);
            log.create_table();
            const auto row = log.insert_data({{QStringLiteral("platform"), 0},
                                              {QStringLiteral("uid"), user->second},
                                              {QStringLiteral("begin_time"), QStringLiteral("2024-05-01 20:00:00")}});
            QVERIFY(row);
            entry = row->second;
        }
        QVERIFY(writeSidecar(cache, entry, QStringLiteral("2024-05-01 20:00:00"), QStringLiteral("片段.mp4")));
        QProcess *p = start(profile, QStringLiteral("1"), m_service.port);
        Output out(p);
        QVERIFY2(!out.waitFor(QStringLiteral("^probe: ready")).isEmpty(), qPrintable(out.all()));
        const auto status = [&] {
            LogTable log(db);
            for (const QVariantList &row : log.select_all_data())
                if (row.value(0).toLongLong() == entry)
                    return row.value(6).toInt();
            return -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(status(), 1, kWaitMs);
        // The cache and then its sidecar go once the entry is complete.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("片段.mp4")},
                                  kWaitMs);
        const recordtest::Probe probe = recordtest::probe(QDir(folder).filePath(QStringLiteral("片段.mp4")));
        QCOMPARE(probe.video, 1);
        QCOMPARE(probe.audio, 1);
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
