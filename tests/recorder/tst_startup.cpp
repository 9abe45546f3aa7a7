// Start-up as separate processes: the real korvane program, each case in its own profile and temp
// folder, against a real korvane-service on a free port.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
    CookieService m_service;
    QList<QProcess *> m_running;

    // A fresh profile folder with its temp folder.
    QString newProfile()
    {
        static int n = 0;
        const QString dir = QDir(m_root.path()).filePath(QStringLiteral("p%1").arg(++n));
        QDir().mkpath(dir + QStringLiteral("/tmp"));
        return dir;
    }

    QString runtimeDir(const QString &profile) const
    {
        return QStringLiteral("%1/tmp/korvane-%2").arg(profile).arg(::geteuid());
    }
    QString lockFile(const QString &profile) const
    {
        return runtimeDir(profile) + QStringLiteral("/VediVididu_000.lock");
    }
    QString socketFile(const QString &profile) const { return runtimeDir(profile) + QStringLiteral("/Korvane_server"); }

    QProcess *start(const QString &profile, const QString &probe, int servicePort)
    {
        auto *process = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("USERPROFILE"), profile);
        env.insert(QStringLiteral("HOME"), profile);
        env.insert(QStringLiteral("TMPDIR"), profile + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KORVANE_PROBE"), probe);
        env.insert(QStringLiteral("KORVANE_CONNECT_TO"),
                   QStringLiteral("127.0.0.1:8111:127.0.0.1:%1").arg(servicePort));
        env.remove(QStringLiteral("KORVANE_SERVICE_HOST"));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(profile);
        process->setProgram(binary("korvane"));
        process->start();
        m_running.append(process);
        return process;
    }

    static bool finish(QProcess *process) { return process->waitForFinished(kWaitMs); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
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
