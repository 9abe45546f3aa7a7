#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "client.h"
#include "instance_marker.h"
#include "second_start.h"
#include "server.h"

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QByteArray m_xdg = qgetenv("XDG_RUNTIME_DIR");
    QByteArray m_tmpdir = qgetenv("TMPDIR");
    QByteArray m_cache = qgetenv("XDG_CACHE_HOME");
    QTemporaryDir m_short{QStringLiteral("/tmp/kvi-XXXXXX")};

    static QString own() { return QStringLiteral("korvane-%1").arg(::geteuid()); }

    static void setEnv(const char *name, const QString &value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }

    // A folder of the given mode below the short test folder.
    QString folder(const QString &name, int mode)
    {
        const QString path = QDir(m_short.path()).filePath(name);
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_short.isValid());
        // Runs without the test runner too: a short private runtime folder of its own.
        if (m_xdg.isEmpty()) {
            m_xdg = QFile::encodeName(folder(QStringLiteral("xdg"), 0700));
            qputenv("XDG_RUNTIME_DIR", m_xdg);
        }
    }

    void cleanup()
    {
        QLocalServer::removeServer(Server::address());
        qputenv("XDG_RUNTIME_DIR", m_xdg);
        qputenv("TMPDIR", m_tmpdir);
        setEnv("XDG_CACHE_HOME", m_cache.isNull() ? QString() : QFile::decodeName(m_cache));
    }

    void runtimeFolderIsChosen_data()
    {
        QTest::addColumn<QString>("xdg");    // null: unset
        QTest::addColumn<QString>("tmpdir"); // null: as the runner set it
        QTest::addColumn<QString>("expected");
        const QString base = m_short.path();
        const QString longTmp = base + QLatin1Char('/') + QString(90, QLatin1Char('t'));
        QTest::newRow("runtime folder") << folder(QStringLiteral("x1"), 0700) << QString()
                                        << base + QStringLiteral("/x1/korvane");
        QTest::newRow("no runtime folder: temp folder")
            << QString() << folder(QStringLiteral("t1"), 0700) << base + QStringLiteral("/t1/") + own();
        QTest::newRow("runtime folder open to others")
            << folder(QStringLiteral("x2"), 0755) << folder(QStringLiteral("t2"), 0700)
            << base + QStringLiteral("/t2/") + own();
        QTest::newRow("relative runtime folder")
            << QStringLiteral("x3") << folder(QStringLiteral("t3"), 0700) << base + QStringLiteral("/t3/") + own();
        QTest::newRow("missing runtime folder") << base + QStringLiteral("/none") << folder(QStringLiteral("t4"), 0700)
                                                << base + QStringLiteral("/t4/") + own();
        QTest::newRow("temp folder too long: /tmp") << QString() << longTmp << QStringLiteral("/tmp/") + own();
        QTest::newRow("runtime folder too long")
            << folder(QString(90, QLatin1Char('x')), 0700) << folder(QStringLiteral("t5"), 0700)
            << base + QStringLiteral("/t5/") + own();
    }

    void runtimeFolderIsChosen()
    {
        QFETCH(QString, xdg);
        QFETCH(QString, tmpdir);
        QFETCH(QString, expected);
        setEnv("XDG_RUNTIME_DIR", xdg);
        if (!tmpdir.isNull()) {
            QDir().mkpath(tmpdir);
            setEnv("TMPDIR", tmpdir);
        }
        QCOMPARE(InstanceMarker::runtimeDir(), expected);
        QVERIFY(QFileInfo(expected).isDir());
        struct stat st = {};
        QCOMPARE(::lstat(QFile::encodeName(expected).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        // Every path of the folder fits a Unix socket address with room to spare.
        QVERIFY(QFile::encodeName(Server::address()).size() < InstanceMarker::maxPathBytes);
        QVERIFY(QFile::encodeName(InstanceMarker::lockPath()).size() < InstanceMarker::maxPathBytes);
        // /tmp/korvane-<uid> is this machine's own: other programs' instances may be using it.
        if (expected.startsWith(m_short.path())) {
            Server server;
            QVERIFY(server.isListening());
            QCOMPARE(server.fullServerName(), expected + QStringLiteral("/Korvane_server"));
        }
    }

    void runtimeFolderNotADirectoryIsPassedOver()
    {
        // Someone put a link where the folder belongs: it is not used, the temp folder is.
        const QString xdg = folder(QStringLiteral("x6"), 0700);
        QVERIFY(QFile::link(m_short.path(), xdg + QStringLiteral("/korvane")));
        const QString tmp = folder(QStringLiteral("t6"), 0700);
        setEnv("XDG_RUNTIME_DIR", xdg);
        setEnv("TMPDIR", tmp);
        QCOMPARE(InstanceMarker::runtimeDir(), tmp + QLatin1Char('/') + own());
    }

    void unsafeTempFolderGivesWayToTheCacheFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("open to everyone") << QStringLiteral("0777");
        QTest::newRow("open to the group") << QStringLiteral("0750");
        QTest::newRow("a link to a private folder") << QStringLiteral("link");
        QTest::newRow("another user's") << QStringLiteral("other owner");
        QTest::newRow("a file") << QStringLiteral("file");
    }

    void unsafeTempFolderGivesWayToTheCacheFolder()
    {
        // Without a runtime folder, what sits at <temp>/korvane-<uid> decides: anything but this
        // user's own 0700 folder may have been made by someone else to catch the lock and socket.
        QFETCH(QString, kind);
        const QString tmp = folder(QStringLiteral("ut-") + kind.left(5).remove(QLatin1Char(' ')), 0755);
        const QString planted = tmp + QLatin1Char('/') + own();
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(folder(QStringLiteral("target"), 0700), planted));
        } else if (kind == QLatin1String("file")) {
            QFile f(planted);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkdir(planted));
            QCOMPARE(::chmod(QFile::encodeName(planted).constData(), kind == QLatin1String("0750") ? 0750 : 0777), 0);
            if (kind == QLatin1String("other owner")) {
                if (::geteuid() != 0)
                    QSKIP("only root can give a folder to another user");
                QCOMPARE(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
                QCOMPARE(::chmod(QFile::encodeName(planted).constData(), 0700), 0);
            }
        }
        const QString cache = folder(QStringLiteral("cache"), 0700);
        setEnv("XDG_RUNTIME_DIR", QString());
        setEnv("TMPDIR", tmp);
        setEnv("XDG_CACHE_HOME", cache);

        const QString expected = cache + QStringLiteral("/korvane-run");
        QCOMPARE(InstanceMarker::runtimeDir(), expected);
        struct stat st = {};
        QCOMPARE(::lstat(QFile::encodeName(expected).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(st.st_uid, ::geteuid());
        // What was planted is left as it was, and nothing of ours went into it.
        if (kind != QLatin1String("file") && kind != QLatin1String("link"))
            QVERIFY(QDir(planted).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
        QVERIFY(Server::address().startsWith(expected + QLatin1Char('/')));
        QVERIFY(InstanceMarker::lockPath().startsWith(expected + QLatin1Char('/')));

        // The guard still holds: a second instance finds the first and cannot take the marker.
        InstanceMarker running;
        QVERIFY(running.create());
        InstanceMarker second;
        QVERIFY(second.attach());
        QVERIFY(!second.create());
        QVERIFY(second.heldElsewhere());
        Server server;
        QVERIFY(server.isListening());
        Client client;
        QVERIFY(client.waitForConnected(30000));
    }

    void ownPrivateTempFolderIsKept()
    {
        // This user's own 0700 folder in the temp folder is used, not passed over for the cache.
        const QString tmp = folder(QStringLiteral("ut-own"), 0755);
        const QString mine = folder(QStringLiteral("ut-own/") + own(), 0700);
        setEnv("XDG_RUNTIME_DIR", QString());
        setEnv("TMPDIR", tmp);
        setEnv("XDG_CACHE_HOME", folder(QStringLiteral("cache2"), 0700));
        QCOMPARE(InstanceMarker::runtimeDir(), mine);
    }

    void runtimeFolderIsPrivate()
    {
        const QString dir = InstanceMarker::runtimeDir();
        QVERIFY(!dir.isEmpty());
        QCOMPARE(dir, QFile::decodeName(m_xdg) + QStringLiteral("/korvane"));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(dir).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(st.st_uid, ::geteuid());
        QVERIFY(Server::address().startsWith(dir + QLatin1Char('/')));

        // A folder opened up by someone is closed again.
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0777) == 0);
        QCOMPARE(InstanceMarker::runtimeDir(), dir);
        QCOMPARE(::stat(QFile::encodeName(dir).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    void markerIsSeenUntilDetached()
    {
        InstanceMarker running;
        InstanceMarker later;
        QVERIFY(!later.attach());
        QVERIFY(!QFileInfo::exists(InstanceMarker::lockPath())); // looking leaves nothing behind
        QVERIFY(running.create());
        QVERIFY(running.isHeld());
        QVERIFY(later.attach());
        QVERIFY(later.heldElsewhere());
        QVERIFY(!later.create());
        QVERIFY(later.heldElsewhere());
        running.detach();
        QVERIFY(!QFileInfo::exists(InstanceMarker::lockPath()));
        QVERIFY(!later.attach());
    }

    void holderTellsWhetherItListens()
    {
        QCOMPARE(InstanceMarker::channelState(), InstanceMarker::Channel::Unknown);
        InstanceMarker running;
        QVERIFY(running.create());
        QCOMPARE(InstanceMarker::channelState(), InstanceMarker::Channel::Unknown);
        running.publishChannel(false);
        QCOMPARE(InstanceMarker::channelState(), InstanceMarker::Channel::Failed);
        running.publishChannel(true);
        QCOMPARE(InstanceMarker::channelState(), InstanceMarker::Channel::Listening);
        // Looking for the marker does not disturb what it says.
        InstanceMarker later;
        QVERIFY(later.attach());
        QCOMPARE(InstanceMarker::channelState(), InstanceMarker::Channel::Listening);
    }

    void markerFileWithoutHolderIsNotAMarker()
    {
        // What a killed instance leaves: the file, without the lock.
        QFile stale(InstanceMarker::lockPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        InstanceMarker next;
        QVERIFY(!next.attach());
        QVERIFY(next.create());
    }

    void requestIsADataStreamString()
    {
        QLocalServer raw;
        QVERIFY(raw.listen(Server::address()));
        Client client;
        QVERIFY(raw.waitForNewConnection(30000));
        QLocalSocket *peer = raw.nextPendingConnection();
        QByteArray got;
        while (got.size() < 30 && peer->waitForReadyRead(30000))
            got += peer->readAll();
        QByteArray expected = QByteArray::fromHex("0000001a");
        for (const char c : QByteArray("active window"))
            expected += QByteArray(1, '\0') + c;
        QCOMPARE(got, expected);
        QCOMPARE(got.size(), 30);
    }

    void serverAnswersActiveWindow_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("answered");
        QTest::newRow("active window") << QStringLiteral("active window") << true;
        QTest::newRow("other text") << QStringLiteral("quit") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void serverAnswersActiveWindow()
    {
        QFETCH(QString, request);
        QFETCH(bool, answered);
        Server server;
        QVERIFY(server.isListening());
        QSignalSpy restart(&server, &Server::signal_restart);

        QLocalSocket socket;
        socket.connectToServer(Server::address());
        QVERIFY(socket.waitForConnected(30000));
        QDataStream out(&socket);
        out << request;
        socket.flush();

        if (answered) {
            QTRY_COMPARE_WITH_TIMEOUT(restart.count(), 1, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(socket.bytesAvailable() >= 4, 30000);
            QCOMPARE(socket.readAll(), QByteArray("PONG"));
        } else {
            // Followed by a real request on the same connection: only that one is answered.
            out << QStringLiteral("active window");
            socket.flush();
            QTRY_COMPARE_WITH_TIMEOUT(restart.count(), 1, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(socket.bytesAvailable() >= 4, 30000);
            QCOMPARE(socket.readAll(), QByteArray("PONG"));
        }
    }

    void requestSplitAcrossReads()
    {
        Server server;
        QSignalSpy restart(&server, &Server::signal_restart);
        QLocalSocket socket;
        socket.connectToServer(Server::address());
        QVERIFY(socket.waitForConnected(30000));
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << QStringLiteral("active window");
        }
        socket.write(bytes.left(7));
        socket.flush();
        QTest::qWait(50);
        QCOMPARE(restart.count(), 0);
        socket.write(bytes.mid(7));
        socket.flush();
        QTRY_COMPARE_WITH_TIMEOUT(restart.count(), 1, 30000);
    }

    void oversizedRequestIsDropped()
    {
        Server server;
        QSignalSpy restart(&server, &Server::signal_restart);
        QLocalSocket socket;
        socket.connectToServer(Server::address());
        QVERIFY(socket.waitForConnected(30000));
        socket.write(QByteArray::fromHex("7ffffffe") + QByteArray(64, 'a'));
        socket.flush();
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 30000);
        QCOMPARE(restart.count(), 0);
    }

    void clientRoundTrip()
    {
        Server server;
        QSignalSpy restart(&server, &Server::signal_restart);
        Client client;
        QVERIFY(client.waitForConnected(30000));
        QTRY_COMPARE_WITH_TIMEOUT(restart.count(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(client.bytesAvailable() >= 4, 30000);
        QCOMPARE(client.readAll(), QByteArray("PONG"));
    }

    void staleSocketIsReplaced()
    {
        // A socket file nobody listens on, as a crashed instance leaves it.
        {
            QLocalServer dead;
            QVERIFY(dead.listen(Server::address()));
            // Keep the file when the server goes: move it aside and back.
            QVERIFY(QFile::rename(Server::address(), Server::address() + QStringLiteral(".keep")));
        }
        QVERIFY(QFile::rename(Server::address() + QStringLiteral(".keep"), Server::address()));
        QVERIFY(QFileInfo::exists(Server::address()));

        Server server;
        QVERIFY(server.isListening());
        QSignalSpy restart(&server, &Server::signal_restart);
        Client client;
        QTRY_COMPARE_WITH_TIMEOUT(restart.count(), 1, 30000);
    }

    void liveSocketIsKept()
    {
        // Two starts racing: the later one must not take the channel from the running one.
        QLocalServer live;
        QVERIFY(live.listen(Server::address()));
        Server server;
        QVERIFY(!server.isListening());
        QLocalSocket socket;
        socket.connectToServer(Server::address());
        QVERIFY(socket.waitForConnected(30000));
        QVERIFY(live.waitForNewConnection(30000));
    }

    void serverThatCannotListenSaysSo()
    {
        // Something that is not a socket, and cannot be removed, where the socket belongs.
        QVERIFY(QDir().mkpath(Server::address() + QStringLiteral("/inside")));
        Server server;
        QVERIFY(!server.isListening());
        QVERIFY(QDir().rmdir(Server::address() + QStringLiteral("/inside")));
        QVERIFY(QDir().rmdir(Server::address()));
    }

    void secondStartOutcome_data()
    {
        QTest::addColumn<QString>("running");
        QTest::addColumn<int>("expected");
        QTest::newRow("answering instance") << QStringLiteral("server") << int(SecondStart::Answered);
        QTest::newRow("nobody listening") << QStringLiteral("none") << int(SecondStart::Unreachable);
        QTest::newRow("listener that never answers") << QStringLiteral("silent") << int(SecondStart::NoAnswer);
        QTest::newRow("holder whose channel failed") << QStringLiteral("failed") << int(SecondStart::ChannelFailed);
    }

    void secondStartOutcome()
    {
        QFETCH(QString, running);
        QFETCH(int, expected);
        std::unique_ptr<Server> server;
        QLocalServer silent;
        InstanceMarker holder;
        QVERIFY(holder.create());
        if (running == QLatin1String("server")) {
            server = std::make_unique<Server>();
            QVERIFY(server->isListening());
        } else if (running == QLatin1String("silent")) {
            QVERIFY(silent.listen(Server::address()));
        } else if (running == QLatin1String("failed")) {
            holder.publishChannel(false);
        }
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(int(askRunningInstance(1500, 1500)), expected);
        // A holder that said its channel failed is not waited for.
        if (running == QLatin1String("failed"))
            QVERIFY(timer.elapsed() < 1500);
    }

    void secondStartWaitsForAListenerThatComesLate()
    {
        // Two starts at the same moment: the later one took no lock and retries until the first
        // listens. The first lives on a thread of its own, since the later start only sleeps.
        InstanceMarker holder;
        QVERIFY(holder.create());
        QThread first;
        first.start();
        auto *home = new QObject;
        home->moveToThread(&first);
        QMetaObject::invokeMethod(home, [home] {
            QThread::msleep(400);
            new Server(home);
        });
        const SecondStart result = askRunningInstance(10000, 10000);
        QMetaObject::invokeMethod(home, [home] { delete home; });
        first.quit();
        QVERIFY(first.wait(10000));
        QCOMPARE(int(result), int(SecondStart::Answered));
    }

    void clientWithoutServerReportsError()
    {
        Client client;
        QVERIFY(!client.waitForConnected(100));
        QCOMPARE(client.state(), QLocalSocket::UnconnectedState);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
