// The streamer card with the real recording task against the fake platforms (fast clock): the
// switch, the status texts, the end of a recording, the limits and stopping every task.
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>

#include "../core/record/record_test_support.h"
#include "base/clock.h"
#include "list_test_support.h"
#include "record/download_thread.h"
#include "reminder_sound.h"
#include "resources.h"
#include "switch_button.h"

using namespace listtest;

namespace {

constexpr char kOfflineRoom[] = "700000000001";

// A card alone in a shown window with the main window's font and stylesheet; none if it never shows.
CustomListWidgetItem *showCard(QWidget &window, const UserInfo &info, QSize size)
{
    window.setFont(QFont(QStringLiteral("Microsoft Yahei"), 9));
    if (!loadStylesheet(&window, flatStylesheetPath()))
        return nullptr;
    window.resize(size);
    auto *card = new CustomListWidgetItem(&window, info);
    card->setGeometry(QRect(QPoint(0, 0), size));
    window.show();
    return QTest::qWaitForWindowExposed(&window) ? card : nullptr;
}

void setCounts(int run)
{
    while (shareData.currentRunCount() > 0)
        shareData.decRunCount();
    for (int i = 0; i < run; ++i)
        shareData.addRunCount();
}

} // namespace

class TestStreamerCard : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
    QTemporaryDir m_save;
    QString m_flv;
    std::shared_ptr<std::atomic<int>> m_streamRequests = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> m_rate = std::make_shared<std::atomic<std::uint64_t>>(0);

    // The window loads the settings file when it is made: changes go there.
    static void saveSettings()
    {
        QString error;
        QVERIFY2(config.save_config(&error), qPrintable(error));
    }

    void setReminders(bool sound, bool live)
    {
        ReminderSetting r = config.reminder();
        r.soundReminder = sound;
        r.liveReminder = live;
        config.setReminder(r);
        saveSettings();
    }

    static void setSavePath(const QString &path)
    {
        BasicSetting basic = config.basic();
        basic.savePath = path;
        config.setBasic(basic);
        saveSettings();
    }

    // Clicks a card's switch as a user does.
    static void clickSwitch(CustomListWidgetItem *card)
    {
        QTest::mouseClick(card->form().checkBox_monitor, Qt::LeftButton);
    }

    static qint64 storeLiveStreamer(const QString &nickname = QStringLiteral("测试主播"))
    {
        return store({nickname, QStringLiteral("96582746153049"), QStringLiteral("MS4wLjABAAAA-test"), 1000, 0,
                      QString::fromLatin1(kRoom), QStringLiteral("dy42")});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid() && m_save.isValid());
        m_flv = recordtest::makeFlv(m_media.path(), 10);
        QVERIFY(!m_flv.isEmpty());
        // One second of this clock lasts 10 ms: checkSpan and progress reports come quickly.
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
        // The first stream request gets the file at the test's rate; later ones find the broadcast gone.
        auto count = m_streamRequests;
        auto rate = m_rate;
        const std::string file = m_flv.toStdString();
        m_server->route(
            "GET", "/stage/*",
            [count, rate, file](const fake::RecordedRequest &) {
                if (count->fetch_add(1) > 0)
                    return fake::Reply::text("gone", 404);
                fake::Reply r;
                r.contentType = "video/x-flv";
                fake::StreamBody body;
                body.file = file;
                body.bytesPerSecond = rate->load();
                r.stream = body;
                return r;
            },
            fake::FakeServer::kStreamHostA);
    }

    void init()
    {
        clearData();
        setCounts(0);
        BasicSetting basic = config.basic();
        basic.contMonitor = false;
        config.setBasic(basic);
        setSavePath(m_save.path());
        setReminders(true, true);
        m_streamRequests->store(0);
        m_server->clearLog();
        m_rate->store(static_cast<std::uint64_t>(QFileInfo(m_flv).size()));
    }

    void cleanup() { QCOMPARE(shareData.currentRunCount(), 0); }

    void recordsEndToEnd_data()
    {
        QTest::addColumn<bool>("sound");
        QTest::newRow("sound reminder on") << true;
        QTest::newRow("sound reminder off") << false;
    }

    void recordsEndToEnd()
    {
        QFETCH(bool, sound);
        setReminders(sound, true);
        const qint64 row = storeLiveStreamer();
        MessageHook hook;
        TestWindow w;
        CustomListWidgetItem *card = cards(w).value(0);
        QVERIFY(card);
        QSignalSpy logs(card, &CustomListWidgetItem::signal_outLog);
        const int playsBefore = CustomListWidgetItem::reminderPlays();

        clickSwitch(card);
        QVERIFY(card->hasTask());
        QVERIFY(card->form().checkBox_monitor->isChecked());
        QVERIFY(!card->form().pushButton_delete->isEnabled());
        QVERIFY(card->form().pushButton_delete->toolTip().contains(QStringLiteral("请先关闭监控开关")));
        QCOMPARE(shareData.currentRunCount(), 1);
        // What the card shows after each of the task's updates, and what the task sent.
        QStringList shown;
        QStringList expected;
        connect(card->task(), &DownloadThread::signal_updateItem, this,
                [card, &shown, &expected](int type, const QVariantList &values) {
                    if (type == code(UpdateType::STATUS) || type == code(UpdateType::PROGRESS)) {
                        QStringList parts;
                        for (const QVariant &v : values)
                            parts << v.toString();
                        // The progress in the user's words; every other status as the task sent it.
                        expected << (type == code(UpdateType::PROGRESS) ? QStringLiteral("progress")
                                                                        : parts.join(QLatin1Char(' ')));
                        const QString text = card->form().label_status->text();
                        static const QRegularExpression recording(QStringLiteral(
                            "^● 录制中 第1段 \\S+ \\S+ \\S+ \\S+/s\n本次直播 \\d+:\\d\\d:\\d\\d 共 \\S+ \\S+$"));
                        shown << (recording.match(text).hasMatch() ? QStringLiteral("progress") : text);
                    }
                });
        // The delete button does nothing while the task runs.
        QTest::mouseClick(card->form().pushButton_delete, Qt::LeftButton);
        QCOMPARE(w.form()->listWidget->count(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(!card->hasTask(), scaled(60000));
        QCOMPARE(shown, expected);
        // On a loaded machine the task can send its first update ("监控中...") before the connection
        // above exists; when it was caught, it came before the first progress line.
        const QRegularExpression progress(QStringLiteral("^progress$"));
        const int firstProgress = shown.indexOf(progress);
        QVERIFY2(firstProgress >= 0, qPrintable(shown.join(QLatin1Char('\n'))));
        QVERIFY2(shown.indexOf(QStringLiteral("监控中...")) < firstProgress, qPrintable(shown.join(QLatin1Char('\n'))));
        QVERIFY2(shown.first() == QStringLiteral("监控中...") || shown.first().contains(progress),
                 qPrintable(shown.join(QLatin1Char('\n'))));

        QCOMPARE(card->form().label_status->text(), QStringLiteral("录制完成，可能已关播。"));
        QVERIFY(!card->form().checkBox_monitor->isChecked());
        QVERIFY(card->form().checkBox_monitor->isEnabled());
        QVERIFY(card->form().pushButton_delete->isEnabled());
        QCOMPARE(shareData.currentRunCount(), 0);
        QCOMPARE(CustomListWidgetItem::reminderPlays() - playsBefore, sound ? 1 : 0);
        if (sound) {
            QMediaPlayer *player = CustomListWidgetItem::reminderPlayer();
            QVERIFY(player);
            QCOMPARE(player->media().request().url().toLocalFile(), reminderSoundPath());
        }
        QVERIFY(hook.asked.isEmpty());

        // The entry: created, then finished with its file.
        QCOMPARE(logs.size(), 2);
        QCOMPARE(logs[0][0].toInt(), code(DataType::CREATE));
        QCOMPARE(logs[1][0].toInt(), code(DataType::UPDATE));
        LogTable log;
        const QList<QVariantList> entries = log.select_all_data(
            {QStringLiteral("uid"), QStringLiteral("status"), QStringLiteral("path"), QStringLiteral("filename")});
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].value(0).toLongLong(), row);
        QCOMPARE(entries[0].value(1).toInt(), 1);
        const QFileInfo out(QDir(entries[0].value(2).toString()).filePath(entries[0].value(3).toString()));
        QVERIFY2(out.isFile() && out.size() > 0, qPrintable(out.filePath()));
        QVERIFY(out.filePath().startsWith(m_save.path() + QStringLiteral("/抖音/")));
    }

    void switchOffDuringARecordingWaitsForItsEnd()
    {
        // Slow enough that the stop comes while data flows.
        m_rate->store(static_cast<std::uint64_t>(QFileInfo(m_flv).size() / 20));
        storeLiveStreamer();
        MessageHook hook;
        TestWindow w;
        CustomListWidgetItem *card = cards(w).value(0);
        clickSwitch(card);
        QTRY_VERIFY_WITH_TIMEOUT(card->form().label_status->text().startsWith(QStringLiteral("● 录制中 第1段")),
                                 scaled(30000));
        // Marked in red while it records.
        QVERIFY(card->form().label_status->styleSheet().contains(QStringLiteral("#e53935")));
        // Enough of the file has arrived to make a playable segment.
        int connection = -1;
        for (const fake::RecordedRequest &r : m_server->requests())
            if (r.host == fake::FakeServer::kStreamHostA)
                connection = r.connection;
        QVERIFY(connection >= 0);
        const auto quarter = static_cast<std::uint64_t>(QFileInfo(m_flv).size() / 4);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->bytesSent(connection) > quarter, scaled(30000));
        clickSwitch(card);
        QVERIFY(!card->form().checkBox_monitor->isEnabled());
        QVERIFY(!card->form().checkBox_monitor->isChecked());
        QVERIFY(card->hasTask());
        QCOMPARE(shareData.currentRunCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!card->hasTask(), scaled(30000));
        QCOMPARE(card->form().label_status->text(), QStringLiteral("本次录制已完成"));
        QVERIFY(!card->form().checkBox_monitor->isChecked());
        QVERIFY(card->form().checkBox_monitor->isEnabled());
        LogTable log;
        const QList<QVariantList> entries = log.select_all_data({QStringLiteral("status")});
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].value(0).toInt(), 1);
    }

    void twentyFirstRefusedAndStopAllStopsEveryTask()
    {
        for (int i = 0; i < 21; ++i)
            store({QStringLiteral("主播%1").arg(i), QString::number(100 + i), QStringLiteral("sec%1").arg(i), 1000 + i,
                   0, QString::fromLatin1(kOfflineRoom), QStringLiteral("u%1").arg(i)});
        MessageHook hook;
        TestWindow w;
        const QList<CustomListWidgetItem *> all = cards(w);
        QCOMPARE(all.size(), 21);

        // Nothing runs: stop-all asks nothing.
        QTest::mouseClick(w.form()->pushButton_stopAll, Qt::LeftButton);
        w.btn_stopAll();
        QVERIFY(hook.asked.isEmpty());

        for (int i = 0; i < 20; ++i)
            clickSwitch(all[i]);
        QCOMPARE(shareData.currentRunCount(), 20);
        QVERIFY(hook.asked.isEmpty());
        clickSwitch(all[20]);
        QCOMPARE(hook.texts(), QStringList{QStringLiteral("提示|目前最多能同时监控20个！！！")});
        QVERIFY(!all[20]->form().checkBox_monitor->isChecked());
        QVERIFY(!all[20]->hasTask());
        QCOMPARE(shareData.currentRunCount(), 20);
        QTRY_VERIFY_WITH_TIMEOUT(all[0]->form().label_status->text() == QStringLiteral("监控中..."), scaled(30000));

        // Half of the cards hidden by the filter; a refusal of the question stops nothing.
        w.form()->lineEdit_searchUser->setText(QStringLiteral("主播1"));
        int hiddenRunning = 0;
        for (int i = 0; i < 20; ++i)
            hiddenRunning += w.form()->listWidget->item(i)->isHidden() && all[i]->hasTask() ? 1 : 0;
        QCOMPARE(hiddenRunning, 9); // 主播20, 主播9 … 主播2 run hidden; 主播10 … 主播19 and 主播1 are shown
        hook.asked.clear();
        hook.answer = QMessageBox::Cancel;
        QVERIFY(w.form()->pushButton_stopAll->isEnabled());
        QTest::mouseClick(w.form()->pushButton_stopAll, Qt::LeftButton);
        QCOMPARE(hook.asked.size(), 1);
        QCOMPARE(hook.asked[0].title, QStringLiteral("提示"));
        QCOMPARE(hook.asked[0].text, QStringLiteral("确定要全部停止吗？"));
        QCOMPARE(hook.asked[0].buttons, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(shareData.currentRunCount(), 20);

        hook.answer = QMessageBox::Ok;
        QTest::mouseClick(w.form()->pushButton_stopAll, Qt::LeftButton);
        // The handler returns once every task has ended.
        QCOMPARE(shareData.currentRunCount(), 0);
        for (CustomListWidgetItem *card : all) {
            QVERIFY(!card->hasTask());
            QVERIFY(!card->form().checkBox_monitor->isChecked());
            QVERIFY(card->form().checkBox_monitor->isEnabled());
        }
        for (int i = 0; i < 20; ++i)
            QCOMPARE(all[i]->form().label_status->text(), QStringLiteral("已停止"));
        QCOMPARE(all[20]->form().label_status->text(), QStringLiteral("空闲"));
        QVERIFY(!w.form()->pushButton_stopAll->isEnabled());
    }

    // The cap is basic.maxMonitored, as for korvane-cli watch.
    void capFollowsMaxMonitored()
    {
        for (int i = 0; i < 3; ++i)
            store({QStringLiteral("主播%1").arg(i), QString::number(100 + i), QStringLiteral("sec%1").arg(i), 1000 + i,
                   0, QString::fromLatin1(kOfflineRoom), QStringLiteral("u%1").arg(i)});
        BasicSetting basic = config.basic();
        basic.maxMonitored = 2;
        config.setBasic(basic);
        saveSettings();
        MessageHook hook;
        TestWindow w;
        const QList<CustomListWidgetItem *> all = cards(w);
        QCOMPARE(all.size(), 3);
        clickSwitch(all[0]);
        clickSwitch(all[1]);
        QCOMPARE(shareData.currentRunCount(), 2);
        QVERIFY(hook.asked.isEmpty());
        clickSwitch(all[2]);
        QCOMPARE(hook.texts(), QStringList{QStringLiteral("提示|目前最多能同时监控2个！！！")});
        QVERIFY(!all[2]->hasTask());
        hook.answer = QMessageBox::Ok;
        QTest::mouseClick(w.form()->pushButton_stopAll, Qt::LeftButton);
        QCOMPARE(shareData.currentRunCount(), 0);
        basic.maxMonitored = 20;
        config.setBasic(basic);
        saveSettings();
    }

    void emptyPoolRefusesEveryStart()
    {
        storeLiveStreamer();
        platform_fixture::servePool(*m_server, "[]");
        QVERIFY(!cookieManager.downloadCookie());
        QCOMPARE(cookieManager.getCookieCount(), 0);
        MessageHook hook;
        {
            TestWindow w;
            CustomListWidgetItem *card = cards(w).value(0);
            clickSwitch(card);
            clickSwitch(card);
            QCOMPARE(hook.texts(), (QStringList{QStringLiteral("提示|启动失败，请联系作者！"),
                                                QStringLiteral("提示|启动失败，请联系作者！")}));
            QVERIFY(!card->hasTask());
            QVERIFY(!card->form().checkBox_monitor->isChecked());
            QCOMPARE(card->form().label_status->text(), QStringLiteral("空闲"));
        }
        platform_fixture::servePool(*m_server);
        QVERIFY(cookieManager.downloadCookie());
        QVERIFY(cookieManager.getCookieCount() > 0);
        QCOMPARE(m_server->requestsTo(std::string("/") + kRoom).size(), 0u);
    }

    void savePathThatCannotBeMadeIsShown()
    {
        const QString path = m_save.filePath(QStringLiteral("missing/recordings"));
        setSavePath(path);
        storeLiveStreamer();
        MessageHook hook;
        TestWindow w;
        CustomListWidgetItem *card = cards(w).value(0);
        clickSwitch(card);
        QCOMPARE(hook.asked.size(), 1);
        QCOMPARE(hook.asked[0].title, QStringLiteral("提示"));
        QVERIFY2(hook.asked[0].text.contains(path), qPrintable(hook.asked[0].text));
        QVERIFY2(hook.asked[0].text.contains(QStringLiteral("No such file or directory")),
                 qPrintable(hook.asked[0].text));
        QVERIFY(!card->hasTask());
        QVERIFY(!card->form().checkBox_monitor->isChecked());
        QCOMPARE(shareData.currentRunCount(), 0);
        QVERIFY(!QFileInfo::exists(path));
    }

    void missingSavePathIsMadeOneLevel_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ascii") << QStringLiteral("new-folder");
        // Not representable in the C locale the tests run under: must not throw on the way to mkdir.
        QTest::newRow("chinese") << QStringLiteral("录像2");
    }

    void missingSavePathIsMadeOneLevel()
    {
        QFETCH(QString, name);
        const QString path = m_save.filePath(name);
        setSavePath(path);
        store({QStringLiteral("不在播"), QStringLiteral("5"), QStringLiteral("s5"), 1000, 0,
               QString::fromLatin1(kOfflineRoom), QStringLiteral("u5")});
        MessageHook hook;
        TestWindow w;
        CustomListWidgetItem *card = cards(w).value(0);
        clickSwitch(card);
        QVERIFY(card->hasTask());
        QVERIFY(QFileInfo(path).isDir());
        clickSwitch(card);
        QTRY_VERIFY_WITH_TIMEOUT(!card->hasTask(), scaled(30000));
        QCOMPARE(card->form().label_status->text(), QStringLiteral("已停止"));
        QVERIFY(hook.asked.isEmpty());
    }

    void windowGoingWithARunningTask()
    {
        store({QStringLiteral("不在播"), QStringLiteral("5"), QStringLiteral("s5"), 1000, 0,
               QString::fromLatin1(kOfflineRoom), QStringLiteral("u5")});
        {
            TestWindow w;
            clickSwitch(cards(w).value(0));
            QVERIFY(cards(w).value(0)->hasTask());
            QTRY_VERIFY_WITH_TIMEOUT(cards(w).value(0)->form().label_status->text() == QStringLiteral("监控中..."),
                                     scaled(30000));
        }
        QCOMPARE(shareData.currentRunCount(), 0);
    }

    void links_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("channelText");
        QTest::addColumn<QString>("homepage");
        QTest::newRow("douyin") << 0 << QStringLiteral("614958372210")
                                << QStringLiteral("<a href=\"https://live.douyin.com/614958372210\" "
                                                  "style=\"color:#505050; text-decoration:none;\">614958372210</a>")
                                << QStringLiteral("https://www.douyin.com/user/SEC");
        QTest::newRow("kuaishou abc") << 1 << QStringLiteral("abc")
                                      << QStringLiteral("<a href=\"https://live.kuaishou.com/u/abc\" "
                                                        "style=\"color:#505050; text-decoration:none;\">abc</a>")
                                      << QStringLiteral("https://live.kuaishou.com/profile/SEC");
        QTest::newRow("huya") << 2 << QStringLiteral("660000")
                              << QStringLiteral("<a href=\"https://www.huya.com/660000\" "
                                                "style=\"color:#505050; text-decoration:none;\">660000</a>")
                              << QStringLiteral("https://www.huya.com/video/u/SEC");
        QTest::newRow("kuaishou, empty channel")
            << 1 << QString() << QString() << QStringLiteral("https://live.kuaishou.com/profile/SEC");
        QTest::newRow("unknown platform") << 7 << QStringLiteral("abc") << QStringLiteral("abc") << QString();
        QTest::newRow("markup in the channel")
            << 1 << QStringLiteral("a\"><b>x")
            << QStringLiteral("<a href=\"https://live.kuaishou.com/u/a%22%3E%3Cb%3Ex\" "
                              "style=\"color:#505050; text-decoration:none;\">a&quot;&gt;&lt;b&gt;x</a>")
            << QStringLiteral("https://live.kuaishou.com/profile/SEC");
    }

    void links()
    {
        QFETCH(int, platform);
        QFETCH(QString, channel);
        QFETCH(QString, channelText);
        QFETCH(QString, homepage);
        UserInfo info(platform);
        info.nickname = QStringLiteral("<i>主播</i>");
        info.sec_uid = QStringLiteral("SEC");
        info.web_rid = channel;
        info.remark = QStringLiteral("备注一");
        CustomListWidgetItem card(nullptr, info);
        QCOMPARE(card.form().label_channel->text(), channelText);
        QCOMPARE(card.form().label_remark->text(), QStringLiteral("备注一"));
        QCOMPARE(card.form().label_status->text(), QStringLiteral("空闲"));
        const QString nickname = card.form().label_nickname->text();
        if (homepage.isEmpty()) {
            QCOMPARE(nickname, info.nickname);
            QCOMPARE(card.form().label_nickname->textFormat(), Qt::PlainText);
            QVERIFY(!hasPixmap(card.form().label_platform));
        } else {
            QCOMPARE(nickname, QStringLiteral("<a href=\"%1\" style=\"color:black; text-decoration:none;\">"
                                              "&lt;i&gt;主播&lt;/i&gt;</a>")
                                   .arg(homepage));
            QVERIFY(hasPixmap(card.form().label_platform));
        }
        // A nickname reported by the task changes the text; the target stays the homepage.
        card.slot_updateItem(code(UpdateType::NICKNAME), {QStringLiteral("新名字")});
        QVERIFY(card.form().label_nickname->text().contains(QStringLiteral(">新名字<")) ||
                card.form().label_nickname->text() == QStringLiteral("新名字"));
        if (!homepage.isEmpty())
            QVERIFY(card.form().label_nickname->text().contains(homepage));
    }

    void formAsBuilt()
    {
        CustomListWidgetItem card(nullptr, std::shared_ptr<SharedUserInfo>());
        const auto &f = card.form();
        QCOMPARE(card.objectName(), QStringLiteral("Form"));
        QCOMPARE(f.label_nickname->text(), QStringLiteral("昵称"));
        QCOMPARE(f.label_nickname->property("tag").toString(), QStringLiteral("nickname"));
        for (QLabel *l : {f.label_status, f.label_channel, f.label_remark, f.label, f.label_2, f.label_3, f.label_4})
            QCOMPARE(l->property("tag").toString(), QStringLiteral("grey"));
        QCOMPARE(f.label_3->text(), QStringLiteral("频道："));
        QCOMPARE(f.label_2->text(), QStringLiteral("状态："));
        QCOMPARE(f.label->text(), QStringLiteral("备注："));
        QCOMPARE(f.label_4->text(), QStringLiteral("监控："));
        QCOMPARE(f.label_avatar->size(), QSize(32, 32));
        QCOMPARE(f.label_platform->size(), QSize(16, 16));
        QCOMPARE(f.widget_bottom->height(), 36);
        QCOMPARE(f.pushButton_up->text(), QStringLiteral("置顶"));
        QCOMPARE(f.pushButton_history->text(), QStringLiteral("历史记录"));
        QCOMPARE(f.pushButton_delete->text(), QStringLiteral("删除"));
        for (QPushButton *b : {f.pushButton_up, f.pushButton_history, f.pushButton_delete})
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(f.label_channel->openExternalLinks());
        QVERIFY(f.label_nickname->openExternalLinks());
        // One line, elided (longTextsAreElidedWithTheWholeTextAsTooltip).
        QVERIFY(!f.label_nickname->wordWrap());
    }

    // Every end code: its text (or the task's last status kept), the sound, the switch and delete
    // button freed. The task's own texts ("该主播正在录制中", "写入失败：…") come with FINISHED.
    void endTextAndSoundByCode_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("lastStatus");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("sound");
        const QString busy = QStringLiteral("该主播正在录制中");
        QTest::newRow("STOP") << 1 << busy << QStringLiteral("已停止") << false;
        QTest::newRow("FINISHED keeps the folder taken") << 2 << busy << busy << false;
        QTest::newRow("FINISHED keeps the write failure")
            << 2 << QStringLiteral("写入失败：No space left on device")
            << QStringLiteral("写入失败：No space left on device") << false;
        QTest::newRow("FINISHED_STOP") << 3 << busy << QStringLiteral("本次录制已完成") << false;
        QTest::newRow("GETURL_FAILED") << 4 << busy << QStringLiteral("获取视频流URL失败。") << false;
        QTest::newRow("REQ_STREAM_FAILED") << 8 << busy << QStringLiteral("请求视频流失败") << false;
        QTest::newRow("CLOSE_LIVE") << 16 << busy << QStringLiteral("录制完成，可能已关播。") << true;
        QTest::newRow("SPLIT") << 32 << busy << QStringLiteral("录制完成，已达到最大分段数。") << true;
        // Three lookups failed in a row: the last one's reason stays under the end text.
        const QString refused = QStringLiteral("<img src=\"x.png\"><b style=\"font-size:26px\">官方通知</b>");
        QTest::newRow("REQUEST_FAST after a refusal")
            << 64 << refused << QStringLiteral("请求过快，请稍后重试\n") + refused << false;
        QTest::newRow("REQUEST_FAST after network faults")
            << 64 << QStringLiteral("网络异常，5 秒后重试")
            << QStringLiteral("请求过快，请稍后重试\n网络异常，5 秒后重试") << false;
        QTest::newRow("REQUEST_FAST while monitoring went on")
            << 64 << QStringLiteral("监控中...") << QStringLiteral("请求过快，请稍后重试") << false;
        QTest::newRow("another code") << 128 << busy << busy << false;
        // The last segment could not be remuxed: the end text keeps saying how it was saved.
        const QString flv = QStringLiteral("转封装失败，已保存为 FLV：2024-05-01_200000.flv");
        QTest::newRow("CLOSE_LIVE after a failed remux")
            << 16 << flv << QStringLiteral("录制完成，可能已关播。") + flv << true;
        QTest::newRow("STOP after a failed remux") << 1 << flv << QStringLiteral("已停止；") + flv << false;
        QTest::newRow("FINISHED after a failed remux") << 2 << flv << flv << false;
    }

    void endTextAndSoundByCode()
    {
        QFETCH(int, code);
        QFETCH(QString, lastStatus);
        QFETCH(QString, shown);
        QFETCH(bool, sound);
        UserInfo info(0);
        info.nickname = QStringLiteral("主播");
        info.sec_uid = QStringLiteral("SEC");
        CustomListWidgetItem card(nullptr, info);
        card.slot_updateItem(::code(UpdateType::STATUS), {lastStatus, QString()});
        QCOMPARE(card.form().label_status->text(), lastStatus);
        card.form().pushButton_delete->setEnabled(false);
        card.form().checkBox_monitor->setEnabled(false);
        const int playsBefore = CustomListWidgetItem::reminderPlays();

        card.download_finished(code);

        QCOMPARE(card.form().label_status->text(), shown);
        QCOMPARE(CustomListWidgetItem::reminderPlays() - playsBefore, sound ? 1 : 0);
        QVERIFY(!card.form().checkBox_monitor->isChecked());
        QVERIFY(card.form().checkBox_monitor->isEnabled());
        QVERIFY(card.form().pushButton_delete->isEnabled());
    }

    void liveReminderGoesToTheWindow_data()
    {
        QTest::addColumn<bool>("on");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void liveReminderGoesToTheWindow()
    {
        QFETCH(bool, on);
        setReminders(true, on);
        store({QStringLiteral("开播的人"), QStringLiteral("7"), QStringLiteral("s7"), 1000});
        TestWindow w(false);
        shareData.main_window = &w;
        cards(w).value(0)->slot_openLive();
        shareData.main_window = nullptr;
        QCOMPARE(w.form()->label_notice->text().contains(QStringLiteral("开播提醒：开播的人")), on);
    }
    // A nickname, a remark and a refusal title with markup in them are drawn as the text they are:
    // no picture, no bold or large run; on the card as it is painted too.
    void outsideMarkupIsDrawnAsText_data()
    {
        QTest::addColumn<int>("platform");
        QTest::newRow("douyin, nickname as a link") << 0;
        QTest::newRow("kuaishou, nickname as a link") << 1;
        QTest::newRow("unknown platform, plain nickname") << 7;
    }

    void outsideMarkupIsDrawnAsText()
    {
        QFETCH(int, platform);
        QTemporaryDir dir;
        const QString picture = dir.filePath(QStringLiteral("red.png"));
        QImage red(40, 40, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(picture));
        const QString markup = markupWithPicture(picture);
        // The fixture would show: read as markup, the text draws the picture.
        QLabel probe(markup);
        probe.resize(200, 80);
        QVERIFY(pixelsOf(probe.grab().toImage(), Qt::red) > 0);
        QCOMPARE(drawnBy(&probe).images, 1);

        UserInfo info(platform);
        info.nickname = markup;
        info.remark = markup;
        info.sec_uid = QStringLiteral("SEC");
        QWidget window;
        CustomListWidgetItem *card = showCard(window, info, QSize(1400, 203)); // wide enough for the whole text
        QVERIFY(card);
        card->slot_updateItem(code(UpdateType::STATUS), {markup});
        const auto &f = card->form();
        for (QLabel *label : {f.label_nickname, f.label_status, f.label_remark}) {
            const Drawn drawn = drawnBy(label);
            QCOMPARE(drawn.text, markup);
            QCOMPARE(drawn.images, 0);
            QVERIFY(!drawn.styled);
        }
        QCOMPARE(f.label_status->textFormat(), Qt::PlainText);
        QCOMPARE(pixelsOf(card->grab().toImage(), Qt::red), 0);
        // The refusal kept under the end text is plain as well.
        card->download_finished(code(ExitStatusCode::REQUEST_FAST));
        QCOMPARE(drawnBy(f.label_status).text, QStringLiteral("请求过快，请稍后重试\n") + markup);
        QCOMPARE(pixelsOf(card->grab().toImage(), Qt::red), 0);
    }

    // Texts longer than the card are cut with "…" and shown whole in the tooltip; the card keeps
    // its shape: one line of nickname, two of status at most, the bottom bar where it belongs.
    void recordingTextCountsTheWholeBroadcast()
    {
        // Reports as the task sends them: segment 1 grows, then segment 2 starts from zero.
        const QList<QStringList> reports = {{QStringLiteral("1 - 4.8 MB/992.0 KB"), QStringLiteral("0:00:05")},
                                            {QStringLiteral("1 - 10.0 MB/1.0 MB"), QStringLiteral("0:00:10")},
                                            {QStringLiteral("2 - 2.0 MB/1.0 MB"), QStringLiteral("0:00:02")}};
        const QStringList shown = {QStringLiteral("● 录制中 第1段 4.8 MB 992.0 KB/s\n本次直播 0:00:05 共 4.8 MB"),
                                   QStringLiteral("● 录制中 第1段 10.0 MB 1.0 MB/s\n本次直播 0:00:10 共 10.0 MB"),
                                   QStringLiteral("● 录制中 第2段 2.0 MB 1.0 MB/s\n本次直播 0:00:12 共 12.0 MB")};
        CustomListWidgetItem::BroadcastTotals totals;
        for (int i = 0; i < reports.size(); ++i)
            QCOMPARE(CustomListWidgetItem::recordingText(reports[i], totals), shown[i]);
        // Something else is shown as it came.
        QCOMPARE(CustomListWidgetItem::recordingText({QStringLiteral("x"), QStringLiteral("y")}, totals),
                 QStringLiteral("x y"));
    }

    void checksAreToldInTheTooltip_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("nextIn");
        QTest::newRow("not live") << QStringLiteral("监控中...") << QStringLiteral("未开播") << -1;
        QTest::newRow("backing off") << QStringLiteral("网络异常，40 秒后重试") << QStringLiteral("网络异常") << 40;
        QTest::newRow("failed lookup") << QStringLiteral("获取用户信息失败1")
                                       << QStringLiteral("出错：获取用户信息失败1") << -1;
    }

    void checksAreToldInTheTooltip()
    {
        QFETCH(QString, status);
        QFETCH(QString, result);
        QFETCH(int, nextIn);
        CustomListWidgetItem card(nullptr, UserInfo(0));
        QVERIFY(card.checkText().isEmpty());
        const QDateTime before = QDateTime::currentDateTime();
        card.slot_updateItem(int(UpdateType::STATUS), {status});
        const QStringList lines = card.checkText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("上次检查：")) && lines[0].endsWith(QLatin1Char(' ') + result),
                 qPrintable(lines[0]));
        const int span = config.basic().checkSpan;
        QVERIFY2(lines[1].endsWith(QStringLiteral("（每 %1 秒检查一次）").arg(span)), qPrintable(lines[1]));
        // The next check: one interval on, or the retry's own delay.
        const QString next = lines[1].mid(QStringLiteral("下次检查：约 ").size(), 8);
        const int wait = nextIn < 0 ? span : nextIn;
        const QStringList near = {before.addSecs(wait).toString(QStringLiteral("HH:mm:ss")),
                                  before.addSecs(wait + 1).toString(QStringLiteral("HH:mm:ss"))};
        QVERIFY2(near.contains(next), qPrintable(lines[1]));
        QVERIFY(card.toolTip().contains(result.toHtmlEscaped()) || card.toolTip().contains(result));
    }

    void roomTitleShownWhileLive_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short title, wide card") << QStringLiteral("今晚唱歌") << 1400 << false;
        QTest::newRow("long title, smallest card")
            << QStringLiteral("<b>周末</b>长长的直播间标题").repeated(8) << 260 << true;
    }

    void roomTitleShownWhileLive()
    {
        QFETCH(QString, title);
        QFETCH(int, width);
        QFETCH(bool, cut);
        UserInfo info(0);
        info.nickname = QStringLiteral("小鹿");
        info.room_title = title;
        info.flv_pull_url =
            UserInfo::QualityUrls{{QStringLiteral("FULL_HD1"), QStringLiteral("http://127.0.0.1/a.flv")}};
        QWidget window;
        CustomListWidgetItem *card = showCard(window, info, QSize(width, 190));
        QVERIFY(card);
        const auto &f = card->form();
        // Before any word from a task the card does not claim the room is live.
        QVERIFY(f.label_title->isHidden());

        const QVariantList progress{QStringLiteral("1 - 4.8 MB/1.2 MB"), QStringLiteral("0:00:04")};
        card->slot_updateItem(code(UpdateType::PROGRESS), progress);
        QCOMPARE(card->liveTitle(), title);
        QVERIFY(!f.label_title->isHidden());
        QCOMPARE(f.label_title->textFormat(), Qt::PlainText);
        QTRY_VERIFY(f.label_title->fontMetrics().horizontalAdvance(f.label_title->text()) <=
                    f.label_title->contentsRect().width());
        QCOMPARE(f.label_title->text() != title, cut);
        if (cut)
            QVERIFY(f.label_title->text().endsWith(QChar(0x2026)));
        QCOMPARE(shownTooltip(f.label_title), title);

        // The next check finds the room offline: the title goes.
        card->slot_updateItem(code(UpdateType::STATUS), {QStringLiteral("监控中...")});
        QVERIFY(card->liveTitle().isEmpty());
        QVERIFY(f.label_title->isHidden());
        QVERIFY(f.label_title->toolTip().isEmpty());

        // Live again, then the recording ends with the broadcast.
        card->slot_updateItem(code(UpdateType::PROGRESS), progress);
        QVERIFY(!f.label_title->isHidden());
        card->download_finished(code(ExitStatusCode::CLOSE_LIVE));
        QVERIFY(card->liveTitle().isEmpty());
        QVERIFY(f.label_title->isHidden());
    }

    void remarkEditedAndStored()
    {
        const qint64 id = store({QStringLiteral("小鹿"), QStringLiteral("777"), QStringLiteral("sec-777"), 1000});
        MessageHook hook;
        {
            TestWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            CustomListWidgetItem *card = cards(w).value(0);
            QVERIFY(card);
            // Double-click on the remark opens the question; OK stores it.
            QTimer::singleShot(0, card, [] {
                QTRY_VERIFY(qobject_cast<QInputDialog *>(QApplication::activeModalWidget()));
                auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
                dialog->setTextValue(QStringLiteral("  晚上十点开播 "));
                dialog->accept();
            });
            QTest::mouseDClick(card->form().label_remark, Qt::LeftButton);
            QCOMPARE(card->currentUserinfo().remark, QStringLiteral("晚上十点开播"));
            QCOMPARE(card->form().label_remark->text(), QStringLiteral("晚上十点开播"));
            // The card's menu has it too.
            QVERIFY(card->findChild<QAction *>(QStringLiteral("action_editRemark")));
            // The delete button says why it is disabled once a task runs; now it says what it does.
            QVERIFY(card->form().pushButton_delete->toolTip().contains(QStringLiteral("删除")));
        }
        // Stored: the next start shows it.
        TestWindow again;
        QCOMPARE(cards(again).value(0)->currentUserinfo().remark, QStringLiteral("晚上十点开播"));
        QCOMPARE(cards(again).value(0)->currentUserinfo().id, id);
        QVERIFY(hook.asked.isEmpty());
    }

    void longTextsAreElidedWithTheWholeTextAsTooltip_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("nicknameCut");
        QTest::addColumn<bool>("statusCut");
        const QString longName = QStringLiteral("特别特别长的主播昵称").repeated(6);
        const QString reason = QStringLiteral("网络异常，5 秒后重试");
        QTest::newRow("short texts") << QStringLiteral("小鹿") << QStringLiteral("监控中...") << false << false;
        QTest::newRow("long nickname") << longName << QStringLiteral("监控中...") << true << false;
        QTest::newRow("long markup nickname")
            << QStringLiteral("<b>粗体</b>") + longName << QStringLiteral("空闲") << true << false;
        QTest::newRow("reason on a second line")
            << QStringLiteral("小鹿") << QStringLiteral("请求过快，请稍后重试\n") + reason << false << false;
        QTest::newRow("long refusal on a second line")
            << QStringLiteral("小鹿")
            << QStringLiteral("请求过快，请稍后重试\n") + QStringLiteral("访问过于频繁，请稍后再试").repeated(5)
            << false << true;
        QTest::newRow("one long status") << QStringLiteral("小鹿") << QStringLiteral("写入失败：").repeated(12) << false
                                         << true;
    }

    void longTextsAreElidedWithTheWholeTextAsTooltip()
    {
        QFETCH(QString, nickname);
        QFETCH(QString, status);
        QFETCH(bool, nicknameCut);
        QFETCH(bool, statusCut);
        UserInfo info(0);
        info.nickname = nickname;
        info.sec_uid = QStringLiteral("SEC");
        QWidget window;
        CustomListWidgetItem *card = showCard(window, info, QSize(260, 190)); // the smallest card the list makes
        QVERIFY(card);
        card->slot_updateItem(code(UpdateType::STATUS), {status});
        const auto &f = card->form();

        const QString shownName = drawnBy(f.label_nickname).text;
        QCOMPARE(shownName != nickname, nicknameCut);
        QCOMPARE(shownTooltip(f.label_nickname), nicknameCut ? nickname : QString());
        QVERIFY(f.label_nickname->fontMetrics().horizontalAdvance(shownName) <=
                f.label_nickname->contentsRect().width());
        // One line, however long the name.
        QVERIFY(f.label_nickname->heightForWidth(f.label_nickname->width()) <
                2 * f.label_nickname->fontMetrics().lineSpacing());
        if (nicknameCut)
            QVERIFY(shownName.endsWith(QChar(0x2026)));

        const QStringList wanted = status.split(QLatin1Char('\n'));
        const QStringList lines = f.label_status->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), wanted.size());
        QCOMPARE(f.label_status->text() != status, statusCut);
        QCOMPARE(shownTooltip(f.label_status), statusCut ? status : QString());
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY(lines[i] == wanted[i] ||
                    (lines[i].endsWith(QChar(0x2026)) && wanted[i].startsWith(lines[i].chopped(1))));
            QVERIFY(f.label_status->fontMetrics().horizontalAdvance(lines[i]) <=
                    f.label_status->contentsRect().width());
        }
        // Every line of the status is seen whole in height, and nothing is pushed out of the card.
        QTRY_VERIFY(f.label_status->height() >= lines.size() * f.label_status->fontMetrics().height());
        QCOMPARE(f.widget_bottom->height(), 36);
        QVERIFY(f.widget_bottom->geometry().bottom() < card->height());
        QVERIFY(f.label_status->geometry().bottom() <= f.label_remark->geometry().top());
        for (QPushButton *b : {f.pushButton_up, f.pushButton_history, f.pushButton_delete})
            QVERIFY(b->width() >= b->sizeHint().width());
        // The whole text is kept: a wider card shows it uncut.
        card->setGeometry(0, 0, 1600, 190);
        window.resize(1600, 190);
        QTRY_COMPARE(f.label_status->text(), status);
        QCOMPARE(drawnBy(f.label_nickname).text, nickname);
        QVERIFY(f.label_nickname->toolTip().isEmpty());
    }

    // No avatar, or bytes that are no picture: the platform's icon stands in its place.
    void avatarPlaceholderIsThePlatformIcon_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QByteArray>("avatar");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("decoded");
        QTest::newRow("douyin, none") << 0 << QByteArray() << false << false;
        QTest::newRow("kuaishou, not a picture") << 1 << QByteArray("<html>404</html>") << true << false;
        QTest::newRow("huya, cut short") << 2 << pngBytes().left(60) << true << false;
        QTest::newRow("douyin, a picture") << 0 << pngBytes(Qt::blue) << true << true;
    }

    void avatarPlaceholderIsThePlatformIcon()
    {
        QFETCH(int, platform);
        QFETCH(QByteArray, avatar);
        QFETCH(bool, stored);
        QFETCH(bool, decoded);
        UserInfo info(platform);
        info.nickname = QStringLiteral("主播");
        if (stored)
            info.avatar = avatar;
        CustomListWidgetItem card(nullptr, info);
        const QPixmap shown = card.form().label_avatar->pixmap(Qt::ReturnByValue);
        QVERIFY(!shown.isNull());
        const QPixmap icon = CustomListWidgetItem::platformIcon(platform, 32);
        QVERIFY(!icon.isNull());
        QCOMPARE(shown.cacheKey() == icon.cacheKey(), !decoded);
        if (decoded)
            QCOMPARE(shown.toImage().pixelColor(16, 16), QColor(Qt::blue));
        // Every card of a platform shares the one icon.
        CustomListWidgetItem other(nullptr, info);
        QCOMPARE(other.form().label_platform->pixmap(Qt::ReturnByValue).cacheKey(),
                 card.form().label_platform->pixmap(Qt::ReturnByValue).cacheKey());
    }

    // A 4000 x 4000 avatar (64 MB decoded whole) is read straight at the size it is shown: the
    // card's 32 pixels and the live reminder's 64, without the process growing by more than a few
    // megabytes. A 20000 x 20000 one is over the pixel budget and never decoded: the card shows the
    // platform's icon.
    void hugeAvatarIsDecodedAtItsDisplaySize()
    {
        const QByteArray png = hugePng(4000, 4000);
        const QByteArray overBudget = hugePng(20000, 20000);
        {
            QBuffer buffer;
            buffer.setData(overBudget);
            QImageReader reader(&buffer);
            QCOMPARE(reader.size(), QSize(20000, 20000));
        }
        const qint64 before = peakResidentKb();
        QVERIFY(before > 0);
        QCOMPARE(CustomListWidgetItem::decodeAvatar(png, QSize(32, 32)).size(), QSize(32, 32));
        QCOMPARE(CustomListWidgetItem::decodeAvatar(png, QSize(64, 64)).size(), QSize(64, 64));
        QVERIFY(CustomListWidgetItem::decodeAvatar(overBudget, QSize(64, 64)).isNull());
        // A wide picture keeps its shape inside the size asked for.
        QCOMPARE(CustomListWidgetItem::decodeAvatar(hugePng(4000, 1000), QSize(64, 64)).size(), QSize(64, 16));

        setReminders(false, true);
        store({QStringLiteral("大头像"), QStringLiteral("8"), QStringLiteral("s8"), 1000});
        writeAvatar(QStringLiteral("8"), png);
        TestWindow w(false);
        shareData.main_window = &w;
        CustomListWidgetItem *card = cards(w).value(0);
        QVERIFY(card);
        const QPixmap shown = card->form().label_avatar->pixmap(Qt::ReturnByValue);
        QCOMPARE(shown.size(), QSize(32, 32) * card->form().label_avatar->devicePixelRatioF());
        card->slot_openLive();
        shareData.main_window = nullptr;
        QVERIFY(w.form()->label_notice->text().contains(QStringLiteral("开播提醒：大头像")));
        const qint64 grown = peakResidentKb() - before;
        QVERIFY2(grown < 150 * 1024, qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));
    }

    // The card's controls take focus in reading order: the switch, then the three buttons.
    void tabWalksTheCardsControls()
    {
        UserInfo info(0);
        info.nickname = QStringLiteral("主播");
        QWidget window;
        auto *card = new CustomListWidgetItem(&window, info);
        card->setGeometry(0, 0, 363, 203);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const auto &f = card->form();
        for (QWidget *w : std::initializer_list<QWidget *>{f.checkBox_monitor, f.pushButton_up, f.pushButton_history,
                                                           f.pushButton_delete})
            QCOMPARE(w->focusPolicy(), Qt::StrongFocus);
        f.checkBox_monitor->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.checkBox_monitor));
        const QList<QWidget *> order{f.pushButton_up, f.pushButton_history, f.pushButton_delete};
        for (QWidget *next : order) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.pushButton_history));
        // Space on the focused delete button presses it.
        QSignalSpy deleted(card, &CustomListWidgetItem::deleteClicked);
        f.pushButton_delete->setFocus(Qt::TabFocusReason);
        QTest::keyClick(f.pushButton_delete, Qt::Key_Space);
        QCOMPARE(deleted.count(), 1);
    }
    // Space on the focused switch, twice: on, then off. While the stopping task finishes the switch
    // is disabled, and the focus must not pass on to 置顶, where the next Space would pin the card;
    // it comes back to the switch once the task has ended.
    void spaceOnTheSwitchNeverReachesPin()
    {
        store({QStringLiteral("小鹿"), QStringLiteral("778"), QStringLiteral("sec-778"), 1000, 0,
               QString::fromLatin1(kOfflineRoom)});
        MessageHook hook;
        TestWindow w;
        w.resize(1048, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        CustomListWidgetItem *card = cards(w).value(0);
        QVERIFY(card);
        QSignalSpy pins(card, &CustomListWidgetItem::upClicked);
        const auto &f = card->form();
        f.checkBox_monitor->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.checkBox_monitor));

        QTest::keyClick(f.checkBox_monitor, Qt::Key_Space);
        QVERIFY(card->hasTask());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!f.checkBox_monitor->isChecked());
        QVERIFY(!f.checkBox_monitor->isEnabled());
        QVERIFY(QApplication::focusWidget() != f.pushButton_up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(pins.count(), 0);
        QVERIFY(!card->isPinned());

        QTRY_VERIFY_WITH_TIMEOUT(!card->hasTask(), scaled(20000));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.checkBox_monitor));
        QCOMPARE(pins.count(), 0);
        QVERIFY(hook.asked.isEmpty());
    }

    // The live notice in the status line names the streamer as written, and a long name does not
    // widen the window: it is cut, with the whole notice as tooltip.
    void liveNoticeShowsTheNicknameAsText_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<bool>("cut");
        QTest::newRow("markup") << QStringLiteral("<img src=x.png><b style=font-size:26px>通知</b>") << false;
        QTest::newRow("long") << QStringLiteral("特别长的昵称").repeated(30) << true;
    }

    void liveNoticeShowsTheNicknameAsText()
    {
        QFETCH(QString, nickname);
        QFETCH(bool, cut);
        setReminders(false, true);
        store({nickname, QStringLiteral("9"), QStringLiteral("s9"), 1000});
        TestWindow w(false);
        const int minimum = w.minimumSizeHint().width();
        shareData.main_window = &w;
        cards(w).value(0)->slot_openLive();
        shareData.main_window = nullptr;
        const Drawn drawn = drawnBy(w.form()->label_notice);
        QCOMPARE(drawn.images, 0);
        QVERIFY(!drawn.styled);
        QCOMPARE(drawn.text.endsWith(QStringLiteral("开播提醒：") + nickname), !cut);
        QCOMPARE(shownTooltip(w.form()->label_notice).endsWith(QStringLiteral("开播提醒：") + nickname), cut);
        QVERIFY(w.minimumSizeHint().width() <= qMax(minimum, 600));
    }
};

QTEST_MAIN(TestStreamerCard)
#include "tst_streamer_card.moc"
