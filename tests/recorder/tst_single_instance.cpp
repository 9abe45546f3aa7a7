#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include "client.h"
#include "instance_marker.h"
#include "server.h"

class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLocalServer::removeServer(Server::address()); }

    void runtimeFolderIsPrivate()
    {
        const QString dir = InstanceMarker::runtimeDir();
        QVERIFY(!dir.isEmpty());
        QVERIFY(dir.startsWith(QDir::tempPath()));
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
        QVERIFY(!later.create());
        running.detach();
        QVERIFY(!QFileInfo::exists(InstanceMarker::lockPath()));
        QVERIFY(!later.attach());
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

    void clientWithoutServerReportsError()
    {
        Client client;
        QVERIFY(!client.waitForConnected(100));
        QCOMPARE(client.state(), QLocalSocket::UnconnectedState);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
