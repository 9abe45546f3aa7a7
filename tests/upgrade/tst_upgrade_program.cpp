#include <QDir>
#include <QFile>
#include <QtTest>

#include "crypto/codec.h"
#include "fake_server.h"
#include "share_site.h"
#include "test_wait.h"
#include "update/installer_store.h"
#include "upgrade_process.h"

// The Upgrade program as the recorder starts it.
class TestUpgradeProgram : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QDir(installerFolderPath()).removeRecursively(); }

    void withoutParametersEndsAtOnce_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no arguments") << QStringList();
        QTest::newRow("empty value") << QStringList{QStringLiteral("--update_params"), QString()};
        QTest::newRow("empty with =") << QStringList{QStringLiteral("--update_params=")};
    }

    void withoutParametersEndsAtOnce()
    {
        QFETCH(QStringList, arguments);
        fake::FakeServer server(ShareSite::serverOptions());
        UpgradeProcess upgrade;
        QVERIFY(upgrade.start(arguments, upgrade.environment(server, QString())));
        // A window, once shown, would keep it running.
        QVERIFY(upgrade.process().waitForFinished(testwait::scaled(10000)));
        QCOMPARE(upgrade.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(upgrade.process().exitCode(), 0);
    }

    void undecodableParametersKeepTheWindow_data()
    {
        QTest::addColumn<QString>("params");
        QTest::newRow("not Base64") << QStringLiteral("not*base64");
        QTest::newRow("not UTF-8") << QString::fromLatin1(crypto::base64Encode("{\"a\": \"\xe4\xb8\"}"));
        QTest::newRow("not JSON") << QString::fromLatin1(crypto::base64Encode("<html>"));
    }

    void undecodableParametersKeepTheWindow()
    {
        QFETCH(QString, params);
        fake::FakeServer server(ShareSite::serverOptions());
        ShareSite site(server, "x");
        site.install();
        UpgradeProcess upgrade;
        QVERIFY(upgrade.start({QStringLiteral("--update_params"), params}, upgrade.environment(server, QString())));
        // Past the worker's pause: still open, nothing asked of the site.
        QVERIFY(!upgrade.process().waitForFinished(2000));
        QCOMPARE(server.requestCount(), std::size_t(0));
        fake::FakeServer::clearEnvironment();
    }

    void endToEndStartsTheInstaller_data()
    {
        QTest::addColumn<bool>("onDisplay");
        QTest::newRow("on a virtual display") << true;
        // A platform plugin without desktop services of its own still hands the file to the opener.
        QTest::newRow("offscreen") << false;
    }

    // The whole way: the share site resolved, the installer downloaded and verified, the window
    // closed, and the installer started through the desktop's opener.
    void endToEndStartsTheInstaller()
    {
        QFETCH(bool, onDisplay);
        if (onDisplay && !VirtualDisplay::available())
            QSKIP("Xvfb is not installed");
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("installed"));
        fake::FakeServer server(ShareSite::serverOptions());
        ShareSite site(server, UpgradeProcess::standInInstaller(marker));
        site.install();
        VirtualDisplay display;
        if (onDisplay)
            QVERIFY(display.start());
        UpgradeProcess upgrade;
        QVERIFY(upgrade.start({QStringLiteral("--update_params"), site.params(QStringLiteral("Korvane Setup 1.3.sh"))},
                              upgrade.environment(server, onDisplay ? display.display() : QString())));
        QVERIFY(upgrade.process().waitForFinished(testwait::scaled(20000)));
        QCOMPARE(upgrade.process().exitCode(), 0);
        const QString stored = QDir(installerFolderPath()).filePath(QStringLiteral("Korvane Setup 1.3.sh"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), testwait::scaled(5000));
        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()).trimmed(), QStringLiteral("installed ") + stored);
        QCOMPARE(upgrade.openedUrls().trimmed(), QUrl::fromLocalFile(stored).toEncoded());
        QCOMPARE(server.requestCount(), std::size_t(4));
        fake::FakeServer::clearEnvironment();
    }
};

QTEST_GUILESS_MAIN(TestUpgradeProgram)
#include "tst_upgrade_program.moc"
