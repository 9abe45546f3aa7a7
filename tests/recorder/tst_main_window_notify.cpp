// What the window tells while it is hidden: notices of a real recording's events (desktop service,
// tray balloon, status line, in that order of choice, with a private D-Bus session for the
// service), its webhooks, the tray's mark, tooltip and menu, 全部停止 storing the switches off,
// and the close button without a tray.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../core/record/record_test_support.h"
#include "base/clock.h"
#include "custom_titlebar.h"
#include "desktop_notifier.h"
#include "desktop_open.h"
#include "list_test_support.h"
#include "switch_button.h"

using namespace listtest;

namespace {

constexpr char kOfflineRoom[] = "700000000001";

struct Notice
{
    QString title;
    QString text;
};

// A notification service that is always there and keeps what it was sent.
class RecordingNotifier final : public DesktopNotifier
{
public:
    explicit RecordingNotifier(std::shared_ptr<QList<Notice>> sent, bool there = true)
        : m_sent(std::move(sent)), m_there(there)
    {}
    bool available() override { return m_there; }
    bool notify(const QString &title, const QString &text) override
    {
        m_sent->append({title, text});
        return true;
    }

private:
    std::shared_ptr<QList<Notice>> m_sent;
    bool m_there;
};

// The window with a tray of the test's choosing whose balloons are kept.
class NoticeWindow : public MainWindow
{
public:
    explicit NoticeWindow(bool tray) : m_tray(tray) {}
    QList<Notice> balloons;

protected:
    bool trayAvailable() const override { return m_tray; }
    void showTrayMessage(const QString &title, const QString &text, const QIcon &) override
    {
        balloons.append({title, text});
    }

private:
    bool m_tray;
};

// The freedesktop service's Notify on a bus of the test's own.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<Notice> received;

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &, int)
    {
        received.append({summary, body});
        return uint(received.size());
    }
};

// A D-Bus daemon of this test: a session bus nothing else uses, without any service to start.
class PrivateBus
{
public:
    PrivateBus()
    {
        if (!m_dir.isValid())
            return;
        const QString conf = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // No service directory but an empty one of its own: nothing can be started on demand.
        QDir(m_dir.path()).mkdir(QStringLiteral("services"));
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>"
                   "<auth>EXTERNAL</auth><servicedir>" +
                   m_dir.filePath(QStringLiteral("services")).toUtf8() +
                   "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                                                       QStringLiteral("--config-file=") + conf});
        if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead(testwait::scaled(5000)))
            return;
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
    QString address() const { return m_address; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

void saveSettings()
{
    QString error;
    QVERIFY2(config.save_config(&error), qPrintable(error));
}

QColor lowerRight(const QIcon &icon)
{
    const QImage image = icon.pixmap(48, 48).toImage();
    return image.pixelColor(image.width() * 3 / 4, image.height() * 3 / 4);
}

} // namespace

class TestMainWindowNotify : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
    QTemporaryDir m_save;
    std::shared_ptr<std::atomic<int>> m_streamRequests = std::make_shared<std::atomic<int>>(0);

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid() && m_save.isValid());
        const QString flv = recordtest::makeFlv(m_media.path(), 6);
        QVERIFY(!flv.isEmpty());
        Clock::setInstance(std::make_shared<FastClock>(100));
        m_server = platform_fixture::startWithPool();
        std::string page = platform_fixture::fixtureText("live_room.html");
        for (std::size_t at; (at = page.find("pull-flv-l11.douyincdn.com")) != std::string::npos;)
            page.replace(at, std::strlen("pull-flv-l11.douyincdn.com"), fake::FakeServer::kStreamHostA);
        // Live until its stream has been asked for: one broadcast, then over.
        m_server->route(
            "GET", std::string("/") + kRoom,
            [count = m_streamRequests, page, offline = platform_fixture::fixtureText("live_room_offline.html")](
                const fake::RecordedRequest &) { return fake::Reply::html(count->load() == 0 ? page : offline); },
            endpoints::DOUYIN_LIVE_HOST);
        m_server->route("GET", std::string("/") + kOfflineRoom,
                        fake::Reply::html(platform_fixture::fixtureText("live_room_offline.html")),
                        endpoints::DOUYIN_LIVE_HOST);
        // The first stream request gets the file; later ones find the broadcast gone.
        auto count = m_streamRequests;
        const std::string file = flv.toStdString();
        m_server->route(
            "GET", "/stage/*",
            [count, file](const fake::RecordedRequest &) {
                if (count->fetch_add(1) > 0)
                    return fake::Reply::text("gone", 404);
                fake::Reply r;
                r.contentType = "video/x-flv";
                fake::StreamBody body;
                body.file = file;
                r.stream = body;
                return r;
            },
            fake::FakeServer::kStreamHostA);
    }

    void init()
    {
        clearData();
        BasicSetting basic = config.basic();
        basic.contMonitor = false;
        basic.savePath = m_save.path();
        basic.closeType = 0;
        config.setBasic(basic);
        ReminderSetting reminder = config.reminder();
        reminder.soundReminder = false;
        reminder.liveReminder = true;
        config.setReminder(reminder);
        config.setNotify(NotifySetting{});
        saveSettings();
        m_streamRequests->store(0);
    }

    void cleanup()
    {
        shareData.main_window = nullptr;
        QCOMPARE(shareData.currentRunCount(), 0);
    }

    // A recording while the window is hidden: the notices and the webhook's events of it.
    void hiddenWindowTellsOfARecording()
    {
        fake::FakeServer receiver;
        receiver.route("POST", "/hook", fake::Reply::text("ok"));
        NotifySetting notify;
        notify.webhooks = QStringList{QString::fromStdString(receiver.localUrl("/hook"))};
        config.setNotify(notify);
        saveSettings();

        store({QStringLiteral("测试主播"), QStringLiteral("96582746153049"), QStringLiteral("MS4wLjABAAAA-test"), 1000,
               0, QString::fromLatin1(kRoom), QStringLiteral("dy42")});
        MessageHook hook;
        auto sent = std::make_shared<QList<Notice>>();
        {
            NoticeWindow w(true);
            w.setDesktopNotifier(std::make_unique<RecordingNotifier>(sent));
            shareData.main_window = &w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.hide();
            CustomListWidgetItem *card = cards(w).value(0);
            QVERIFY(card);
            QTest::mouseClick(card->form().checkBox_monitor, Qt::LeftButton);
            QVERIFY(card->hasTask());
            // The broadcast ends by itself; the task ends with it.
            QTRY_VERIFY_WITH_TIMEOUT(!card->hasTask(), testwait::scaled(30000));
            QVERIFY(!w.isVisible());
            QVERIFY(receiver.waitForRequests(3));
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    for (const Notice &n : *sent)
                        if (n.title == QStringLiteral("已保存"))
                            return true;
                    return false;
                }(),
                testwait::scaled(5000));
            QVERIFY(w.balloons.isEmpty()); // the service was there
        }
        QStringList titles;
        for (const Notice &n : *sent)
            titles << n.title;
        // Live at the first look: no 开播提醒 (that is for a streamer seen going live).
        QVERIFY2(titles.contains(QStringLiteral("已保存")) && !titles.contains(QStringLiteral("开播提醒")),
                 qPrintable(titles.join(QLatin1Char(','))));
        for (const Notice &n : *sent) {
            if (n.title == QStringLiteral("已保存"))
                QVERIFY2(n.text.startsWith(kDouyinNickname + QStringLiteral("：")) &&
                             n.text.contains(QStringLiteral(".mp4")),
                         qPrintable(n.text));
        }
        QStringList events;
        for (const auto &r : receiver.requestsTo("/hook"))
            events << QString::fromStdString(nlohmann::json::parse(r.body)["event"].get<std::string>());
        events.removeAll(QStringLiteral("error"));
        QCOMPARE(events, (QStringList{QStringLiteral("live"), QStringLiteral("saved"), QStringLiteral("ended")}));
        QVERIFY(hook.asked.isEmpty());
    }

    // Which way a notice goes: the desktop's service when it is on the bus, else the tray's
    // balloon, else the status line.
    void noticeGoesWhereItCanBeSeen_data()
    {
        QTest::addColumn<bool>("service");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QString>("way");
        QTest::newRow("service and tray") << true << true << QStringLiteral("service");
        QTest::newRow("service, no tray") << true << false << QStringLiteral("service");
        QTest::newRow("no service, tray") << false << true << QStringLiteral("balloon");
        QTest::newRow("neither") << false << false << QStringLiteral("status line");
    }

    void noticeGoesWhereItCanBeSeen()
    {
        QFETCH(bool, service);
        QFETCH(bool, tray);
        QFETCH(QString, way);
        PrivateBus bus;
        if (bus.address().isEmpty())
            QSKIP("dbus-daemon (Debian package dbus) cannot run here");
        QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("client"));
        QDBusConnection server = QDBusConnection::connectToBus(bus.address(), QStringLiteral("server"));
        QVERIFY(client.isConnected() && server.isConnected());
        FakeNotifications fake;
        if (service) {
            QVERIFY(server.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                          QDBusConnection::ExportAllSlots));
            QVERIFY(server.registerService(FreedesktopNotifier::kService));
        }
        {
            NoticeWindow w(tray);
            w.setDesktopNotifier(std::make_unique<FreedesktopNotifier>(client));
            w.hide();
            w.showNotice(QStringLiteral("出错"), QStringLiteral("<b>主播</b>：网络异常"));
            if (way == QLatin1String("service")) {
                QTRY_COMPARE(fake.received.size(), 1);
                QCOMPARE(fake.received[0].title, QStringLiteral("出错"));
                // The body is read as markup by most services: the text is sent escaped.
                QCOMPARE(fake.received[0].text, QStringLiteral("&lt;b&gt;主播&lt;/b&gt;：网络异常"));
            }
            QCOMPARE(w.balloons.size(), way == QLatin1String("balloon") ? 1 : 0);
            QCOMPARE(w.form()->label_notice->text().contains(QStringLiteral("网络异常")),
                     way == QLatin1String("status line"));
        }
        server.unregisterService(FreedesktopNotifier::kService);
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    void trayMarksRecordingAndCountsIt()
    {
        NoticeWindow w(true);
        const QColor idle = lowerRight(w.trayIcon()->icon());
        shareData.addRunCount();
        shareData.addRunCount();
        shareData.addRecordCount();
        const QColor marked = lowerRight(w.trayIcon()->icon());
        QVERIFY2(marked.red() > 200 && marked.green() < 100 && marked != idle, qPrintable(marked.name()));
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Korvane\n录制中：1\n监控中：1"));
        shareData.decRecordCount();
        QCOMPARE(lowerRight(w.trayIcon()->icon()), idle);
        shareData.decRunCount();
        shareData.decRunCount();
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Korvane"));
    }

    // 全部停止 from the tray: asks, stops every task, and the switches stay off at the next start.
    void trayStopAllStoresTheSwitchesOff_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("confirmed") << int(QMessageBox::Ok);
        QTest::newRow("cancelled") << int(QMessageBox::Cancel);
    }

    void trayStopAllStoresTheSwitchesOff()
    {
        QFETCH(int, answer);
        for (int i = 0; i < 2; ++i)
            store({QStringLiteral("主播%1").arg(i), QString::number(100 + i), QStringLiteral("sec%1").arg(i), 1000 + i,
                   0, QString::fromLatin1(kOfflineRoom), QStringLiteral("u%1").arg(i)});
        MessageHook hook;
        {
            NoticeWindow w(true);
            QAction *stopAll = w.trayMenu()->findChild<QAction *>(QStringLiteral("action_trayStopAll"));
            QVERIFY(stopAll);
            QVERIFY(!stopAll->isEnabled());
            for (CustomListWidgetItem *card : cards(w))
                QTest::mouseClick(card->form().checkBox_monitor, Qt::LeftButton);
            QCOMPARE(shareData.currentRunCount(), 2);
            QVERIFY(w.trayMenu()->findChild<QAction *>(QStringLiteral("action_trayStopAll"))->isEnabled());
            hook.answer = answer;
            stopAll->trigger();
            QCOMPARE(hook.texts(), QStringList{QStringLiteral("提示|确定要全部停止吗？")});
            UserTable users;
            const int stored = users.monitoredStreamers().size();
            users.close();
            if (answer == QMessageBox::Ok) {
                QCOMPARE(shareData.currentRunCount(), 0);
                QCOMPARE(stored, 0);
                for (CustomListWidgetItem *card : cards(w))
                    QVERIFY(!card->form().checkBox_monitor->isChecked());
            } else {
                QCOMPARE(shareData.currentRunCount(), 2);
                QCOMPARE(stored, 2);
                w.stopAllTasksAndWait();
            }
        }
        // The next start: switched on again only what was not stopped by the user.
        BasicSetting basic = config.basic();
        basic.resumeMonitor = true;
        config.setBasic(basic);
        saveSettings();
        NoticeWindow again(true);
        QTRY_COMPARE_WITH_TIMEOUT(shareData.currentRunCount(), answer == QMessageBox::Ok ? 0 : 2,
                                  testwait::scaled(5000));
        again.stopAllTasksAndWait();
    }

    void trayMenuOpensTheSaveFolder()
    {
        QUrl opened;
        setDesktopOpenHook([&](const QUrl &url) {
            opened = url;
            return true;
        });
        NoticeWindow w(true);
        w.trayMenu()->findChild<QAction *>(QStringLiteral("action_trayOpenSaveFolder"))->trigger();
        setDesktopOpenHook({});
        QCOMPARE(opened, QUrl::fromLocalFile(m_save.path()));
    }

    // 最小化到托盘 where the desktop has no tray: × minimises and says why, once.
    void closeWithoutTrayMinimisesAndSaysWhyOnce()
    {
        auto sent = std::make_shared<QList<Notice>>();
        NoticeWindow w(false);
        w.setDesktopNotifier(std::make_unique<RecordingNotifier>(sent, false));
        QSignalSpy closed(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.btn_closeWindow();
        QVERIFY(w.isMinimized() || w.windowState().testFlag(Qt::WindowMinimized));
        QVERIFY(!w.isHidden());
        QVERIFY(w.form()->label_notice->text().contains(QStringLiteral("没有系统托盘")));
        w.form()->label_notice->clear();
        w.showNormal();
        w.btn_closeWindow();
        QVERIFY(w.form()->label_notice->text().isEmpty());
        QCOMPARE(closed.count(), 0);
    }

    void quitQuestionSaysWhatHappens_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::newRow("resumed at start") << true;
        QTest::newRow("not resumed") << false;
    }

    void quitQuestionSaysWhatHappens()
    {
        QFETCH(bool, resume);
        BasicSetting basic = config.basic();
        basic.resumeMonitor = resume;
        config.setBasic(basic);
        const QString text = MainWindow::quitQuestion();
        QVERIFY(!text.contains(QStringLiteral("不会保存")));
        QVERIFY(text.contains(QStringLiteral("保存完整")));
        QCOMPARE(text.contains(QStringLiteral("下次启动时会重新开启这些监控")), resume);
    }
};

QTEST_MAIN(TestMainWindowNotify)
#include "tst_main_window_notify.moc"
