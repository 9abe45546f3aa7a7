#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include "base/share_data.h"
#include "config/config_manager.h"
#include "crypto/codec.h"
#include "fake_server.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "service_process.h"
#include "share_site.h"
#include "silent_listener.h"
#include "update/installer_store.h"
#include "updater_launch.h"
#include "upgrade_process.h"

namespace {

class TestWindow : public MainWindow
{
protected:
    bool trayAvailable() const override { return true; }
};

struct Asked
{
    QString title;
    QString text;
    QDialogButtonBox::StandardButtons buttons;
    bool windowVisible;
    int closedBefore;
};

struct Start
{
    QString program;
    QStringList arguments;
    bool windowVisible;
    int closedBefore;
};

void setRunCount(int run)
{
    while (shareData.currentRunCount() > 0)
        shareData.decRunCount();
    for (int i = 0; i < run; ++i)
        shareData.addRunCount();
}

QAction *checkAction(MainWindow &w)
{
    for (QAction *a : w.mainMenu()->actions()) {
        if (a->text() == QStringLiteral("检查新版本"))
            return a;
    }
    return nullptr;
}

} // namespace

class TestCheckNewVersion : public QObject
{
    Q_OBJECT

    PoolService m_service;
    QString m_versionFile;
    QList<Asked> m_asked;
    QList<int> m_answers; // answers in turn; Ok once they run out
    QList<Start> m_started;
    bool m_startResult = true;
    QString m_startError;
    MainWindow *m_window = nullptr;
    QSignalSpy *m_closed = nullptr;
    std::function<void(const Start &)> m_onStart;

    void offer(const QByteArray &versionJson) { QVERIFY(writeFileAtomically(m_versionFile, versionJson)); }

private slots:
    void initTestCase()
    {
        m_versionFile = m_service.filePath(QStringLiteral("version.json"));
        QVERIFY(writeFileAtomically(m_versionFile, "{}"));
        QVERIFY(m_service.startWithPool("[[]]", {QStringLiteral("--version-file"), m_versionFile}));
    }

    void init()
    {
        m_service.mapServiceAddress();
        m_asked.clear();
        m_answers.clear();
        m_started.clear();
        m_startResult = true;
        m_startError.clear();
        m_onStart = nullptr;
        setRunCount(0);
        setMsgBoxHook([this](QWidget *, const QString &title, const QString &text,
                             QDialogButtonBox::StandardButtons b) {
            m_asked.append({title, text, b, m_window && m_window->isVisible(), m_closed ? int(m_closed->count()) : -1});
            return m_answers.isEmpty() ? int(QMessageBox::Ok) : m_answers.takeFirst();
        });
        setUpdaterStarter([this](const QString &program, const QStringList &arguments, QString *error) {
            const Start s{program, arguments, m_window && m_window->isVisible(),
                          m_closed ? int(m_closed->count()) : -1};
            m_started.append(s);
            if (m_onStart)
                m_onStart(s);
            *error = m_startError;
            return m_startResult;
        });
    }

    void cleanup()
    {
        setMsgBoxHook({});
        setUpdaterStarter({});
        setRunCount(0);
        m_window = nullptr;
        m_closed = nullptr;
        qunsetenv("KORVANE_CONNECT_TO");
    }

    void menuEntryIsWired()
    {
        offer("{\"code\": 404, \"msg\": \"没有新版本\"}");
        TestWindow w;
        QAction *action = checkAction(w);
        QVERIFY(action);
        action->trigger();
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked[0].text, QStringLiteral("没有新版本"));
    }

    void newerVersionHandsOver()
    {
        offer("{\"ver\": \"1.3\", \"download_url\": \"https://share.korvane.test/s/iKx9a0\", \"filename\": \"新版 "
              "Korvane-1.3.exe\","
              " \"sign\": \"5d41402abc4b2a76b9719d911017c592\", \"msg\": \"有新版本\"}");
        TestWindow w;
        m_window = &w;
        QSignalSpy closed(&w, &MainWindow::signal_closed);
        m_closed = &closed;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.menu_check_new_version();

        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked[0].title, QStringLiteral("提示"));
        QCOMPARE(m_asked[0].text, QStringLiteral("发现新版本，是否要升级？"));
        QCOMPARE(m_asked[0].buttons, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QVERIFY(m_asked[0].windowVisible);

        QCOMPARE(m_started.size(), 1);
        const Start &s = m_started[0];
        QCOMPARE(s.program, QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Upgrade")));
        QCOMPARE(s.arguments.size(), 2);
        QCOMPARE(s.arguments[0], QStringLiteral("--update_params"));
        QCOMPARE(
            crypto::base64Decode(s.arguments[1].toLatin1()),
            QByteArray("{\"fileurl\": \"https://share.korvane.test/s/iKx9a0\", \"filename\": \"新版 Korvane-1.3.exe\", "
                       "\"filepath\": \"\", \"sign\": \"5d41402abc4b2a76b9719d911017c592\"}"));
        // Started once the window had closed, before the program's end was announced.
        QVERIFY(!s.windowVisible);
        QCOMPARE(s.closedBefore, 0);
        QVERIFY(!w.isVisible());
        QCOMPARE(closed.count(), 1);
    }

    void noHandOff_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.10 is not newer than 1.2")
            << QByteArray(
                   "{\"ver\": \"1.10\", \"download_url\": \"https://share.korvane.test/s/x\", \"filename\": \"a.exe\", "
                   "\"sign\": \"5d41402abc4b2a76b9719d911017c592\", \"msg\": \"当前已是最新版本\"}")
            << QStringLiteral("提示") << QStringLiteral("当前已是最新版本");
        QTest::newRow("the same version")
            << QByteArray(
                   "{\"ver\": \"1.2\", \"download_url\": \"https://share.korvane.test/s/x\", \"filename\": \"a.exe\", "
                   "\"sign\": \"5d41402abc4b2a76b9719d911017c592\", \"msg\": \"已是最新\"}")
            << QStringLiteral("提示") << QStringLiteral("已是最新");
        QTest::newRow("code 404") << QByteArray("{\"code\": 404, \"msg\": \"没有可用的新版本\"}")
                                  << QStringLiteral("提示") << QStringLiteral("没有可用的新版本");
        QTest::newRow("code 500 with a message") << QByteArray("{\"code\": 500, \"msg\": \"服务维护中\"}")
                                                 << QStringLiteral("提示") << QStringLiteral("服务维护中");
        // The service's words are shown as they are: markup in them is text, not formatting.
        QTest::newRow("markup in the message")
            << QByteArray("{\"code\": 500, \"msg\": \"<img src='x'><b style='font-size:26px'>维护中</b>\"}")
            << QStringLiteral("提示")
            << plainMessage(QStringLiteral("<img src='x'><b style='font-size:26px'>维护中</b>"));
        QTest::newRow("newer but without sign")
            << QByteArray(
                   "{\"ver\": \"1.3\", \"download_url\": \"https://share.korvane.test/s/x\", \"filename\": \"a.exe\"}")
            << QStringLiteral("出错了") << QStringLiteral("版本信息缺少字段：sign");
    }

    void noHandOff()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, title);
        QFETCH(QString, text);
        offer(answer);
        TestWindow w;
        m_window = &w;
        QSignalSpy closed(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.menu_check_new_version();
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked[0].title, title);
        QCOMPARE(m_asked[0].text, text);
        QCOMPARE(m_asked[0].buttons, QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok));
        QVERIFY(m_started.isEmpty());
        QVERIFY(w.isVisible());
        QCOMPARE(closed.count(), 0);
    }

    void declined_data()
    {
        QTest::addColumn<int>("running");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("questions");
        QTest::newRow("Cancel on the update question") << 0 << QList<int>{QMessageBox::Cancel} << 1;
        QTest::newRow("update question closed") << 0 << QList<int>{QMessageBox::No} << 1;
        QTest::newRow("tasks running, Cancel on the running-tasks question")
            << 2 << QList<int>{QMessageBox::Ok, QMessageBox::Cancel} << 2;
    }

    void declined()
    {
        QFETCH(int, running);
        QFETCH(QList<int>, answers);
        QFETCH(int, questions);
        offer("{\"ver\": \"1.3\", \"download_url\": \"https://share.korvane.test/s/x\", \"filename\": \"a.exe\", "
              "\"sign\": \"5d41402abc4b2a76b9719d911017c592\"}");
        TestWindow w;
        m_window = &w;
        QSignalSpy closed(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        setRunCount(running);
        m_answers = answers;
        w.menu_check_new_version();
        QCOMPARE(m_asked.size(), questions);
        QCOMPARE(m_asked[0].text, QStringLiteral("发现新版本，是否要升级？"));
        if (questions == 2)
            QCOMPARE(m_asked[1].text, QStringLiteral("有任务在运行中。退出会先停止全部任务，并把正在录制的片段保存完整"
                                                     "（可能需要几秒），下次启动时会重新开启这些监控。是否要退出？"));
        QVERIFY(m_started.isEmpty());
        QVERIFY(w.isVisible());
        QCOMPARE(closed.count(), 0);
    }

    void tasksRunningOkHandsOver()
    {
        offer("{\"ver\": \"1.3\", \"download_url\": \"https://share.korvane.test/s/x\", \"filename\": \"a.exe\", "
              "\"sign\": \"5d41402abc4b2a76b9719d911017c592\"}");
        TestWindow w;
        m_window = &w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        setRunCount(1);
        w.menu_check_new_version();
        QCOMPARE(m_asked.size(), 2);
        QCOMPARE(m_asked[1].text, QStringLiteral("有任务在运行中。退出会先停止全部任务，并把正在录制的片段保存完整（可"
                                                 "能需要几秒），下次启动时会重新开启这些监控。是否要退出？"));
        QCOMPARE(m_started.size(), 1);
        QVERIFY(!w.isVisible());
    }

    void updaterThatCannotStart()
    {
        offer("{\"ver\": \"1.3\", \"download_url\": \"https://share.korvane.test/s/x\", \"filename\": \"a.exe\", "
              "\"sign\": \"5d41402abc4b2a76b9719d911017c592\"}");
        m_startResult = false;
        m_startError = QStringLiteral("找不到升级程序：/opt/korvane/Upgrade");
        TestWindow w;
        m_window = &w;
        QSignalSpy closed(&w, &MainWindow::signal_closed);
        m_closed = &closed;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.menu_check_new_version();
        QCOMPARE(m_started.size(), 1);
        QCOMPARE(m_asked.size(), 2);
        QCOMPARE(m_asked[1].title, QStringLiteral("出错了"));
        QCOMPARE(m_asked[1].text, m_startError);
        // Shown after the window has closed and before the program's end is announced.
        QVERIFY(!m_asked[1].windowVisible);
        QCOMPARE(m_asked[1].closedBefore, 0);
        QCOMPARE(closed.count(), 1);
    }

    void serviceNotAnswering_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("nobody listening") << false;
        QTest::newRow("connection accepted, never answered") << true;
    }

    void serviceNotAnswering()
    {
        QFETCH(bool, silent);
        SilentListener listener;
        QByteArray address;
        if (silent) {
            QVERIFY(listener.isListening());
            address = listener.connectTo();
        } else {
            address = ServiceProcess::stoppedAddress({QStringLiteral("--pool"), m_service.poolFile()});
            QVERIFY(!address.isEmpty());
        }
        qputenv("KORVANE_CONNECT_TO", address);
        TestWindow w;
        m_window = &w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Returns, within the check's own time limits (5 s to connect, 10 s for the answer).
        w.menu_check_new_version();
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked[0].title, QStringLiteral("出错了"));
        QVERIFY2(m_asked[0].text.startsWith(QStringLiteral("无法连接服务器：")), qPrintable(m_asked[0].text));
        QVERIFY(m_started.isEmpty());
        QVERIFY(w.isVisible());
    }

    void startsTheProgramDirectly()
    {
        // The real starter: no shell between it and the program, arguments as they are.
        setUpdaterStarter({});
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("args"));
        const QString program = dir.filePath(QStringLiteral("Upgrade"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(QByteArray("#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > '") + QFile::encodeName(out) +
                     "'\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QString error;
        QVERIFY(startUpdater(program, {QStringLiteral("--update_params"), QStringLiteral("a b;$(touch x)|*")}, &error));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).size() > 0, 10000);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("[--update_params]\n[a b;$(touch x)|*]\n"));

        QVERIFY(!startUpdater(dir.filePath(QStringLiteral("missing/Upgrade")), {}, &error));
        QVERIFY2(error.contains(dir.filePath(QStringLiteral("missing/Upgrade"))), qPrintable(error));
    }

    // From the menu to a started installer: korvane-service offers 1.3, the fake server plays the
    // share site, and the real Upgrade runs with the arguments the recorder hands it.
    void menuToInstalledEndToEnd()
    {
        if (!VirtualDisplay::available())
            QSKIP("Xvfb is not installed");
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("installed"));
        fake::FakeServer server(ShareSite::serverOptions());
        ShareSite site(server, UpgradeProcess::standInInstaller(marker));
        site.install();
        // The service's address and the share site's hosts, both through the connect-to seam.
        qputenv("KORVANE_CONNECT_TO",
                QByteArray::fromStdString(server.connectToValue({m_service.connectTo().toStdString()})));
        offer(QByteArray("{\"ver\": \"1.3\", \"download_url\": \"") + ShareSite::fileUrl().toUtf8() +
              "\", \"filename\": \"Korvane-1.3-setup.sh\", \"sign\": \"" + site.digest().toLatin1() +
              "\", \"signature\": \"" + site.signatureFor(QStringLiteral("Korvane-1.3-setup.sh")).toLatin1() + "\"}");

        VirtualDisplay display;
        QVERIFY(display.start());
        UpgradeProcess upgrade;
        m_onStart = [&](const Start &s) {
            // The recorder names Upgrade beside its own executable; the test's executable has none
            // there, so the built one runs with exactly the arguments handed over.
            QVERIFY(upgrade.start(s.arguments, upgrade.environment(server, display.display())));
        };
        TestWindow w;
        m_window = &w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        checkAction(w)->trigger();
        QCOMPARE(m_started.size(), 1);
        QVERIFY(!w.isVisible());
        QVERIFY(upgrade.process().waitForFinished(60000));
        QCOMPARE(upgrade.process().exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
        const QString stored = QDir(installerFolderPath()).filePath(QStringLiteral("Korvane-1.3-setup.sh"));
        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()).trimmed(), QStringLiteral("installed ") + stored);
        fake::FakeServer::clearEnvironment();
        qunsetenv("KORVANE_SHARE_SITE_HOST");
        qunsetenv("KORVANE_INSTALLER_HOST");
        qunsetenv("KORVANE_RELEASE_PUBLIC_KEY");
    }
};

QTEST_MAIN(TestCheckNewVersion)
#include "tst_check_new_version.moc"
