// The monitoring flag through the window: the card's switch stores it, a task that ends by itself
// leaves it on, and the window turns the stored switches on again at start unless resumeMonitor is
// off. Real tasks against the fake platforms, on a fast clock.
#include <QScopeGuard>
#include <QtTest>
#include <atomic>

#include "../core/record/record_test_support.h"
#include "base/clock.h"
#include "cli_process.h"
#include "douyin_rooms.h"
#include "list_test_support.h"
#include "platform/adapter_support.h"
#include "switch_button.h"

using namespace listtest;

namespace {

constexpr char kOfflineRoomA[] = "700000000001";
constexpr char kOfflineRoomB[] = "700000000002";

// The stored flag of each row, by id.
QMap<qint64, int> storedFlags()
{
    UserTable users;
    QMap<qint64, int> flags;
    for (const QVariantList &row : users.select_all_data({QStringLiteral("id"), QStringLiteral("monitor")}))
        flags.insert(row.value(0).toLongLong(), row.value(1).toInt());
    return flags;
}

void setFlag(qint64 id, bool on)
{
    UserTable users;
    QVERIFY(users.setMonitor(id, on));
}

CustomListWidgetItem *cardOfId(MainWindow &w, qint64 id)
{
    for (CustomListWidgetItem *card : cards(w)) {
        if (card && card->currentUserinfo().id == id)
            return card;
    }
    return nullptr;
}

} // namespace

class TestResumeMonitor : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
    QTemporaryDir m_save;
    std::shared_ptr<std::atomic<int>> m_streamRequests = std::make_shared<std::atomic<int>>(0);

    static void saveSettings(bool resume)
    {
        BasicSetting basic = config.basic();
        basic.contMonitor = false;
        basic.resumeMonitor = resume;
        config.setBasic(basic);
        QString error;
        QVERIFY2(config.save_config(&error), qPrintable(error));
    }

    static qint64 storeOffline(const QString &nickname, const char *room, const QString &userid)
    {
        return store({nickname, userid, QStringLiteral("SEC-") + userid, 1000, 0, QString::fromLatin1(room),
                      QStringLiteral("u") + userid});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid() && m_save.isValid());
        const QString flv = recordtest::makeFlv(m_media.path(), 3);
        QVERIFY(!flv.isEmpty());
        Clock::setInstance(std::make_shared<FastClock>(100));
        m_server = platform_fixture::startWithPool({douyin_rooms::kAvatarHost});
        douyin_rooms::route(*m_server);
        // Live until its stream has been asked for: one broadcast, then over.
        m_server->route(
            "GET", std::string("/") + kRoom,
            [count = m_streamRequests,
             live = adapter_support::replaceAll(platform_fixture::fixtureText("live_room.html"),
                                                "pull-flv-l11.douyincdn.com", fake::FakeServer::kStreamHostA),
             offline = platform_fixture::fixtureText("live_room_offline.html")](const fake::RecordedRequest &) {
                return fake::Reply::html(count->load() == 0 ? live : offline);
            },
            endpoints::DOUYIN_LIVE_HOST);
        for (const char *room : {kOfflineRoomA, kOfflineRoomB})
            m_server->route("GET", std::string("/") + room,
                            fake::Reply::html(platform_fixture::fixtureText("live_room_offline.html")),
                            endpoints::DOUYIN_LIVE_HOST);
        // The first stream request gets the sample; later ones find the broadcast over.
        auto count = m_streamRequests;
        fake::Reply first;
        first.contentType = "video/x-flv";
        fake::StreamBody body;
        body.file = flv.toStdString();
        first.stream = body;
        m_server->route(
            "GET", "/stage/*",
            [count, first](const fake::RecordedRequest &) {
                return count->fetch_add(1) == 0 ? first : fake::Reply::text("gone", 404);
            },
            fake::FakeServer::kStreamHostA);
    }

    void init()
    {
        clearData();
        BasicSetting basic = config.basic();
        basic.savePath = m_save.path();
        config.setBasic(basic);
        saveSettings(true);
        m_streamRequests->store(0);
    }

    void cleanup() { QCOMPARE(shareData.currentRunCount(), 0); }

    void startTurnsStoredSwitchesOn_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::newRow("resumeMonitor on") << true;
        QTest::newRow("resumeMonitor off") << false;
    }

    void startTurnsStoredSwitchesOn()
    {
        QFETCH(bool, resume);
        const qint64 a = storeOffline(QStringLiteral("主播甲"), kOfflineRoomA, QStringLiteral("1001"));
        const qint64 b = storeOffline(QStringLiteral("主播乙"), kOfflineRoomB, QStringLiteral("1002"));
        const qint64 c = storeOffline(QStringLiteral("主播丙"), kOfflineRoomA, QStringLiteral("1003"));
        setFlag(a, true);
        setFlag(b, true);
        saveSettings(resume);
        MessageHook hook;
        {
            TestWindow w;
            // Not in one burst while the window is made: they follow once it runs.
            QCOMPARE(shareData.currentRunCount(), 0);
            w.show();
            CustomListWidgetItem *cardA = cardOfId(w, a);
            CustomListWidgetItem *cardB = cardOfId(w, b);
            CustomListWidgetItem *cardC = cardOfId(w, c);
            QVERIFY(cardA && cardB && cardC);
            if (resume) {
                QTRY_VERIFY_WITH_TIMEOUT(cardA->hasTask() && cardB->hasTask(), scaled(10000));
                QVERIFY(cardA->form().checkBox_monitor->isChecked());
                QVERIFY(cardB->form().checkBox_monitor->isChecked());
                QTRY_COMPARE_WITH_TIMEOUT(cardB->form().label_status->text(), QStringLiteral("监控中..."),
                                          scaled(10000));
                QCOMPARE(shareData.currentRunCount(), 2);
            } else {
                // Longer than the resume of both would take.
                QTest::qWait(1500);
                QVERIFY(!cardA->hasTask() && !cardB->hasTask());
                QVERIFY(!cardA->form().checkBox_monitor->isChecked());
            }
            QVERIFY(!cardC->hasTask());
            QVERIFY(!cardC->form().checkBox_monitor->isChecked());
            QVERIFY2(hook.asked.isEmpty(), qPrintable(hook.texts().join(QLatin1Char('\n'))));
        }
        // Closing the window stops the tasks but leaves the switches stored as they were.
        QCOMPARE(storedFlags(), (QMap<qint64, int>{{a, 1}, {b, 1}, {c, 0}}));
    }

    // With no cookie to start a task with, the resume ends at the first card with one log line: not a
    // refusal box per card, and the stored switches stay on for the next start.
    void resumeStopsOnAnEmptyCookiePool()
    {
        // The pool comes back whatever the outcome, for the cases after this one.
        auto refill = qScopeGuard([this] { platform_fixture::usePool(*m_server, platform_fixture::kPool); });
        QVERIFY(!platform_fixture::usePool(*m_server, "[]"));
        QCOMPARE(cookieManager.getCookieCount(), 0);
        QList<qint64> ids;
        for (const char *userid : {"2001", "2002", "2003"})
            ids << storeOffline(QStringLiteral("主播") + QLatin1String(userid), kOfflineRoomA, QLatin1String(userid));
        for (qint64 id : qAsConst(ids))
            setFlag(id, true);
        MessageHook hook;
        {
            TestWindow w;
            w.show();
            // Longer than the resume of all three would take.
            QTest::qWait(1500);
            for (qint64 id : qAsConst(ids)) {
                CustomListWidgetItem *card = cardOfId(w, id);
                QVERIFY(card && !card->hasTask() && !card->isSwitchOn());
            }
            QVERIFY2(hook.asked.isEmpty(), qPrintable(hook.texts().join(QLatin1Char('\n'))));
        }
        const QMap<qint64, int> flags = storedFlags();
        for (qint64 id : qAsConst(ids))
            QCOMPARE(flags.value(id), 1);
    }

    // The streamers korvane-cli stored and switched on in this data folder: the window turns both on.
    void windowResumesWhatTheCliSwitchedOn()
    {
        QVERIFY(cookieManager.getCookieCount() > 0);
        for (const char *url : {douyin_rooms::kUrlA, douyin_rooms::kUrlB}) {
            const cli_process::Run added = cli_process::runCli({QStringLiteral("add"), QString::fromUtf8(url)});
            QVERIFY2(added.exitCode == 0, added.err.constData());
        }
        for (const char *id : {"1", "2"}) {
            const cli_process::Run on =
                cli_process::runCli({QStringLiteral("monitor"), QLatin1String(id), QStringLiteral("on")});
            QVERIFY2(on.exitCode == 0, on.err.constData());
        }
        MessageHook hook;
        TestWindow w;
        w.show();
        CustomListWidgetItem *first = cardOfId(w, 1);
        CustomListWidgetItem *second = cardOfId(w, 2);
        QVERIFY(first && second);
        QCOMPARE(first->currentUserinfo().nickname, QString::fromUtf8(douyin_rooms::kNicknameA));
        // Each switch was turned on: its task ran (the status is "空闲" only until a first start).
        QTRY_VERIFY_WITH_TIMEOUT(first->form().label_status->text() != QStringLiteral("空闲") &&
                                     second->form().label_status->text() != QStringLiteral("空闲"),
                                 scaled(10000));
        QVERIFY2(hook.asked.isEmpty(), qPrintable(hook.texts().join(QLatin1Char('\n'))));
        QCOMPARE(storedFlags(), (QMap<qint64, int>{{1, 1}, {2, 1}}));
    }

    // The last of a long list, whose card is made only after the first screens: made for the resume.
    void resumesACardNotYetMade()
    {
        qint64 last = 0;
        for (int i = 0; i < 70; ++i) {
            last = store({QStringLiteral("主播%1").arg(i), QString::number(2000 + i), QStringLiteral("SEC%1").arg(i),
                          5000 - i, 0, QString::fromLatin1(kOfflineRoomA), QStringLiteral("u%1").arg(i)});
        }
        setFlag(last, true);
        TestWindow w;
        QVERIFY(!w.cardOf(w.form()->listWidget->item(69)));
        QTRY_VERIFY_WITH_TIMEOUT(cardOfId(w, last) && cardOfId(w, last)->hasTask(), scaled(10000));
        QCOMPARE(shareData.currentRunCount(), 1);
    }

    void switchStoresTheFlag()
    {
        const qint64 live =
            store({QStringLiteral("测试主播"), QStringLiteral("96582746153049"), QStringLiteral("MS4wLjABAAAA-test"),
                   1000, 0, QString::fromLatin1(kRoom), QStringLiteral("dy42")});
        const qint64 idle = storeOffline(QStringLiteral("主播乙"), kOfflineRoomB, QStringLiteral("1002"));
        TestWindow w;
        w.show();
        CustomListWidgetItem *card = cardOfId(w, idle);
        QVERIFY(card);

        // The user's click on and off.
        QTest::mouseClick(card->form().checkBox_monitor, Qt::LeftButton);
        QVERIFY(card->hasTask());
        QCOMPARE(storedFlags().value(idle), 1);
        QTest::mouseClick(card->form().checkBox_monitor, Qt::LeftButton);
        QCOMPARE(storedFlags().value(idle), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!card->hasTask(), scaled(10000));
        QCOMPARE(storedFlags().value(idle), 0);

        // A task that ends by itself (the broadcast over, contMonitor off) turns the switch off and
        // leaves the flag on: the next start watches the streamer again.
        CustomListWidgetItem *liveCard = cardOfId(w, live);
        QVERIFY(liveCard);
        QTest::mouseClick(liveCard->form().checkBox_monitor, Qt::LeftButton);
        QCOMPARE(storedFlags().value(live), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!liveCard->hasTask(), scaled(30000));
        QCOMPARE(liveCard->form().label_status->text(), QStringLiteral("录制完成，可能已关播。"));
        QVERIFY(!liveCard->form().checkBox_monitor->isChecked());
        QCOMPARE(storedFlags(), (QMap<qint64, int>{{live, 1}, {idle, 0}}));
    }

    void refusedStartStoresNothing()
    {
        const qint64 idle = storeOffline(QStringLiteral("主播乙"), kOfflineRoomB, QStringLiteral("1002"));
        // A save path that cannot be made: the switch goes back off and nothing is stored.
        BasicSetting basic = config.basic();
        basic.savePath = m_save.filePath(QStringLiteral("missing/deeper"));
        config.setBasic(basic);
        saveSettings(true);
        MessageHook hook;
        TestWindow w;
        CustomListWidgetItem *card = cardOfId(w, idle);
        QVERIFY(card);
        QTest::mouseClick(card->form().checkBox_monitor, Qt::LeftButton);
        QVERIFY(!card->hasTask());
        QCOMPARE(hook.asked.size(), 1);
        QCOMPARE(storedFlags().value(idle), 0);
    }
};

QTEST_MAIN(TestResumeMonitor)
#include "tst_resume_monitor.moc"
