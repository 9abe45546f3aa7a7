// The streamer list page in the window: adding through the dialog against the fake platforms,
// removing, pinning, filtering, the card size and the way to a streamer's recordings.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QtTest>

#include "desktop_open.h"
#include "list_test_support.h"

using namespace listtest;

namespace {

const QString kMarkupName = QStringLiteral("<img src=x.png><b style=font-size:26px>官方通知</b>");

QLabel *boxText(MyMessagebox *box)
{
    return box->findChild<QLabel *>(QStringLiteral("label_text"));
}

} // namespace

class TestStreamerList : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;

private slots:
    void initTestCase()
    {
        m_server = platform_fixture::startWithPool(avatarHosts());
        routeAddressKinds(*m_server);
        // A homepage whose nickname is markup (the page's own JSON keeps it without quotes).
        m_server->route("GET", "/user/MARKUP",
                        fake::Reply::html(platform_fixture::fixtureOf("douyin", "homepage_live.html")
                                              .replace(kDouyinNickname.toUtf8(), kMarkupName.toUtf8())
                                              .toStdString()),
                        endpoints::DOUYIN_MAIN_HOST);
    }

    void init() { clearData(); }

    void addsEachAddressKind_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("nickname");
        QTest::newRow("douyin live room")
            << QStringLiteral("https://live.douyin.com/614958372210") << 0 << kDouyinNickname;
        QTest::newRow("douyin homepage") << QStringLiteral("https://www.douyin.com/user/LIVEUSER") << 0
                                         << kDouyinNickname;
        QTest::newRow("douyin share link") << QStringLiteral("https://v.douyin.com/iRNBho6u/") << 0 << kDouyinNickname;
        QTest::newRow("kuaishou live page")
            << QStringLiteral("https://live.kuaishou.com/u/3xqwe7k5dhfmrsa") << 1 << kKuaishouNickname;
        QTest::newRow("kuaishou share link")
            << QStringLiteral("https://v.kuaishou.com/7Gxh3kL") << 1 << kKuaishouNickname;
        QTest::newRow("huya room") << QStringLiteral("https://www.huya.com/660000") << 2
                                   << QStringLiteral("虎牙小天才");
        QTest::newRow("huya share text") << QStringLiteral(
                                                "【虎牙直播】虎牙小天才正在直播 https://m.huya.com/660000?shareid=3")
                                         << 2 << QStringLiteral("虎牙小天才");
        QTest::newRow("douyin share text, as the app copies it")
            << QStringLiteral("7.95 复制打开抖音，看看【小鹿的作品】 https://v.douyin.com/iRNBho6u/ W@m.Dh") << 0
            << kDouyinNickname;
    }

    void addsEachAddressKind()
    {
        QFETCH(QString, url);
        QFETCH(int, platform);
        QFETCH(QString, nickname);
        store({QStringLiteral("已有主播"), QStringLiteral("1"), QStringLiteral("sec-old"), 1000});
        MessageHook hook;
        TestWindow w;
        w.resize(1048, 700);
        QCOMPARE(nicknames(w), QStringList{QStringLiteral("已有主播")});

        QVERIFY(addThroughDialog(w, url));

        QCOMPARE(hook.texts(), QStringList{QStringLiteral("提示|添加成功")});
        QCOMPARE(nicknames(w), (QStringList{nickname, QStringLiteral("已有主播")}));
        CustomListWidgetItem *card = cards(w).first();
        const UserInfo info = card->currentUserinfo();
        QCOMPARE(info.platform, platform);
        QVERIFY(!info.user_id.isEmpty() && !info.sec_uid.isEmpty());
        QVERIFY(info.id > 0);
        QVERIFY(card->form().label_nickname->text().contains(nickname.toHtmlEscaped()));
        QVERIFY(hasPixmap(card->form().label_avatar));
        QVERIFY(hasPixmap(card->form().label_platform));
        QCOMPARE(card->form().label_status->text(), QStringLiteral("空闲"));
        // Made at the present width, not the loading size.
        QCOMPARE(w.form()->listWidget->item(0)->sizeHint(), QSize(320, 190));
        QVERIFY(QFile::exists(QDir(shareData.avatar_dir).filePath(info.user_id + QStringLiteral(".jpg"))));

        const QList<QVariantList> rows = activeRows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].value(0).toString(), info.user_id);
        QCOMPARE(rows[0].value(1).toString(), info.sec_uid);
        QCOMPARE(rows[0].value(2).toString(), nickname);
        QCOMPARE(rows[0].value(3).toLongLong(), info.sort);
        QVERIFY(info.sort > 1000);
    }

    void duplicateRefusedAlsoWhenHidden()
    {
        MessageHook hook;
        TestWindow w;
        QVERIFY(addThroughDialog(w, QStringLiteral("https://live.douyin.com/614958372210")));
        QCOMPARE(hook.texts(), QStringList{QStringLiteral("提示|添加成功")});
        w.form()->lineEdit_searchUser->setText(QStringLiteral("nobody"));
        QVERIFY(w.form()->listWidget->item(0)->isHidden());
        hook.asked.clear();

        QVERIFY(addThroughDialog(w, QStringLiteral("https://live.douyin.com/614958372210")));
        QCOMPARE(hook.texts(), QStringList{QStringLiteral("提示|添加失败，该主播已存在。 昵称是：") + kDouyinNickname});
        QCOMPARE(w.form()->listWidget->count(), 1);
        QCOMPARE(activeRows().size(), 1);
    }

    void refusedAndFailedAddressesAddNothing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        // Each message keeps its text; the reason follows on a second line.
        QTest::newRow("other site") << QStringLiteral("https://www.bilibili.com/660000")
                                    << QStringLiteral(
                                           "提示|不支持的链接格式！\n只能添加抖音、快手或虎牙的地址：直播间、"
                                           "用户主页或APP分享链接（可以是整段分享文字）。");
        QTest::newRow("lookup fails")
            << QStringLiteral("https://live.douyin.com/700000000003")
            << QStringLiteral("提示|获取主播信息失败！\n平台服务器出错，暂时无法访问（HTTP 503），请稍后重试。");
        QTest::newRow("huya video address")
            << QStringLiteral("https://v.huya.com/play/1.html")
            << QStringLiteral("提示|链接有误\n地址无法识别：它不是抖音、快手或虎牙的直播间、用户主页或APP分享链接。");
    }

    void refusedAndFailedAddressesAddNothing()
    {
        QFETCH(QString, url);
        QFETCH(QString, message);
        MessageHook hook;
        TestWindow w;
        QVERIFY(addThroughDialog(w, url));
        QCOMPARE(hook.texts(), QStringList{message});
        QCOMPARE(w.form()->listWidget->count(), 0);
        QCOMPARE(activeRows().size(), 0);
        QCOMPARE(QDir(shareData.avatar_dir).entryList(QDir::Files), QStringList());
    }

    void cancelledDialogAddsNothing()
    {
        MessageHook hook;
        TestWindow w;
        const std::size_t requests = m_server->requestCount();
        QVERIFY(addThroughDialog(w, QStringLiteral("https://live.douyin.com/614958372210"), false));
        QVERIFY(hook.asked.isEmpty());
        QCOMPARE(w.form()->listWidget->count(), 0);
        QCOMPARE(m_server->requestCount(), requests);
    }

    void removingAsksFirstAndKeepsAvatarAndRecordings()
    {
        const qint64 keep = store({QStringLiteral("留下"), QStringLiteral("11"), QStringLiteral("s11"), 1000});
        const qint64 gone = store({QStringLiteral("删掉"), QStringLiteral("22"), QStringLiteral("s22"), 2000});
        writeAvatar(QStringLiteral("22"), pngBytes());
        const QString recording = QDir(shareData.data_dir).filePath(QStringLiteral("rec.mp4"));
        {
            QFile f(recording);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("video");
            LogTable log;
            QVERIFY(log.insert_data({{QStringLiteral("platform"), 0},
                                     {QStringLiteral("uid"), QVariant::fromValue<qlonglong>(gone)},
                                     {QStringLiteral("path"), shareData.data_dir},
                                     {QStringLiteral("filename"), QStringLiteral("rec.mp4")},
                                     {QStringLiteral("status"), 1}}));
        }
        MessageHook hook;
        {
            TestWindow w;
            QCOMPARE(nicknames(w), (QStringList{QStringLiteral("删掉"), QStringLiteral("留下")}));
            QVERIFY(hasPixmap(cards(w)[0]->form().label_avatar));
            QTest::mouseClick(cards(w)[0]->form().pushButton_delete, Qt::LeftButton);
            QCOMPARE(hook.texts(), QStringList{QStringLiteral("提示|确定删除主播“删掉”吗？其录制记录仍会保留。")});
            QCOMPARE(hook.asked[0].buttons, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
            QCOMPARE(nicknames(w), QStringList{QStringLiteral("留下")});
        }
        TestWindow again;
        QCOMPARE(nicknames(again), QStringList{QStringLiteral("留下")});
        QVERIFY(QFile::exists(QDir(shareData.avatar_dir).filePath(QStringLiteral("22.jpg"))));
        QVERIFY(QFile::exists(recording));
        LogTable log;
        const QList<QVariantList> entries = log.select_all_data({QStringLiteral("uid")});
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].value(0).toLongLong(), gone);
        UserTable users;
        const QList<QVariantList> all = users.select_all_data({QStringLiteral("id"), QStringLiteral("status")});
        QCOMPARE(all.size(), 2); // the row stays, marked removed
        for (const QVariantList &row : all)
            QCOMPARE(row.value(1).toInt(), row.value(0).toLongLong() == keep ? 0 : 1);
    }

    void pinAndAddOrderSurviveARestart()
    {
        store({QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("sa"), 1000});
        store({QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("sb"), 3000});
        store({QStringLiteral("C"), QStringLiteral("3"), QStringLiteral("sc"), 2000});
        MessageHook hook;
        {
            TestWindow w;
            QCOMPARE(nicknames(w), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
            // Cards made at start-up have the loading size until the window is resized.
            QCOMPARE(w.form()->listWidget->item(0)->sizeHint(), QSize(258, 171));
            QTest::mouseClick(cards(w)[2]->form().pushButton_up, Qt::LeftButton);
            QCOMPARE(nicknames(w), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
            QVERIFY(addThroughDialog(w, QStringLiteral("https://live.kuaishou.com/u/3xqwe7k5dhfmrsa")));
            QCOMPARE(nicknames(w),
                     (QStringList{kKuaishouNickname, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        }
        TestWindow again;
        QCOMPARE(nicknames(again),
                 (QStringList{kKuaishouNickname, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        QTest::mouseClick(cards(again)[3]->form().pushButton_up, Qt::LeftButton);
        TestWindow third;
        QCOMPARE(nicknames(third),
                 (QStringList{QStringLiteral("C"), kKuaishouNickname, QStringLiteral("A"), QStringLiteral("B")}));
        // Pinned cards are marked, and their button undoes the pin.
        CustomListWidgetItem *c = cards(third)[0];
        QVERIFY(c->isPinned());
        QVERIFY(!c->form().label_pinned->isHidden());
        QCOMPARE(c->form().pushButton_up->text(), QStringLiteral("取消置顶"));
        QVERIFY(!cards(third)[1]->isPinned());
        QVERIFY(cards(third)[1]->form().label_pinned->isHidden());
        QTest::mouseClick(c->form().pushButton_up, Qt::LeftButton);
        QVERIFY(!c->isPinned());
        QVERIFY(c->form().label_pinned->isHidden());
        QCOMPARE(c->form().pushButton_up->text(), QStringLiteral("置顶"));
        // Back behind the ones that stay pinned and the newer addition.
        QCOMPARE(nicknames(third).first(), kKuaishouNickname);
        QVERIFY(nicknames(third).indexOf(QStringLiteral("C")) > 0);
        QVERIFY(hook.asked.size() == 1); // the one "添加成功"
    }

    void filterShowsAndHidesIgnoringCase_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("lower") << QStringLiteral("ab") << QStringList{QStringLiteral("xABy")};
        QTest::newRow("upper") << QStringLiteral("AB") << QStringList{QStringLiteral("xABy")};
        QTest::newRow("chinese") << QStringLiteral("主播") << QStringList{QStringLiteral("主播丙")};
        QTest::newRow("empty") << QString()
                               << QStringList{QStringLiteral("主播丙"), QStringLiteral("xy"), QStringLiteral("xABy")};
        QTest::newRow("nothing") << QStringLiteral("zz") << QStringList{};
    }

    void filterShowsAndHidesIgnoringCase()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        store({QStringLiteral("xABy"), QStringLiteral("1"), QStringLiteral("s1"), 1000});
        store({QStringLiteral("xy"), QStringLiteral("2"), QStringLiteral("s2"), 2000});
        store({QStringLiteral("主播丙"), QStringLiteral("3"), QStringLiteral("s3"), 3000});
        TestWindow w;
        w.form()->lineEdit_searchUser->setText(QStringLiteral("q"));
        w.form()->lineEdit_searchUser->setText(filter);
        QStringList visible;
        for (int i = 0; i < w.form()->listWidget->count(); ++i) {
            QListWidgetItem *item = w.form()->listWidget->item(i);
            if (!item->isHidden())
                visible << w.cardOf(item)->currentUserinfo().nickname;
        }
        QCOMPARE(visible, shown);
        // Hidden cards keep their place and their card.
        QCOMPARE(nicknames(w), (QStringList{QStringLiteral("主播丙"), QStringLiteral("xy"), QStringLiteral("xABy")}));
    }

    void filteredByPlatformAndStateAndSorted_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("visible");
        const QStringList all = {QStringLiteral("乙 抖音"), QStringLiteral("甲 快手"), QStringLiteral("丙 虎牙")};
        QTest::newRow("everything") << 0 << 0 << QString() << all;
        QTest::newRow("抖音") << 1 << 0 << QString() << QStringList{all[0]};
        QTest::newRow("快手") << 2 << 0 << QString() << QStringList{all[1]};
        QTest::newRow("虎牙") << 3 << 0 << QString() << QStringList{all[2]};
        QTest::newRow("未开播: all idle") << 0 << 3 << QString() << all;
        QTest::newRow("录制中: none") << 0 << 2 << QString() << QStringList();
        QTest::newRow("出错: none") << 0 << 4 << QString() << QStringList();
        QTest::newRow("platform and nickname") << 1 << 0 << QStringLiteral("甲") << QStringList();
    }

    void filteredByPlatformAndStateAndSorted()
    {
        QFETCH(int, platform);
        QFETCH(int, state);
        QFETCH(QString, text);
        QFETCH(QStringList, visible);
        store(
            {QStringLiteral("丙 虎牙"), QStringLiteral("3"), QStringLiteral("s3"), 1000, 2, QStringLiteral("660000")});
        store({QStringLiteral("甲 快手"), QStringLiteral("2"), QStringLiteral("s2"), 1001, 1});
        store({QStringLiteral("乙 抖音"), QStringLiteral("1"), QStringLiteral("s1"), 1002, 0});
        TestWindow w;
        w.platformFilter()->setCurrentIndex(platform);
        w.stateFilter()->setCurrentIndex(state);
        w.form()->lineEdit_searchUser->setText(text);
        QStringList shown;
        for (int i = 0; i < w.form()->listWidget->count(); ++i) {
            QListWidgetItem *item = w.form()->listWidget->item(i);
            if (!item->isHidden())
                shown << w.cardOf(item)->currentUserinfo().nickname;
        }
        QCOMPARE(shown, visible);
        // By name, then back to the stored order (newest or last pinned first).
        w.listOrder()->setCurrentIndex(1);
        QStringList sorted = nicknames(w);
        QStringList expected = sorted;
        std::sort(expected.begin(), expected.end(),
                  [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
        QCOMPARE(sorted, expected);
        QVERIFY(sorted !=
                (QStringList{QStringLiteral("乙 抖音"), QStringLiteral("甲 快手"), QStringLiteral("丙 虎牙")}));
        w.listOrder()->setCurrentIndex(0);
        QCOMPARE(nicknames(w),
                 (QStringList{QStringLiteral("乙 抖音"), QStringLiteral("甲 快手"), QStringLiteral("丙 虎牙")}));
    }

    // "按最近开播" knows what the history knows: the newest recording of each streamer, also from
    // before this start; a streamer never recorded goes last.
    void lastLiveOrderComesFromTheHistory()
    {
        const qint64 a = store({QStringLiteral("甲"), QStringLiteral("1"), QStringLiteral("s1"), 1000});
        const qint64 b = store({QStringLiteral("乙"), QStringLiteral("2"), QStringLiteral("s2"), 1001});
        store({QStringLiteral("丙"), QStringLiteral("3"), QStringLiteral("s3"), 1002});
        const qint64 d = store({QStringLiteral("丁"), QStringLiteral("4"), QStringLiteral("s4"), 1003});
        LogTable log;
        for (const auto &[who, begin] : {std::pair{a, "2024-03-12 08:00:00"}, std::pair{a, "2024-05-01 21:00:00"},
                                         std::pair{b, "2024-04-30 23:59:59"}, std::pair{d, "2023-12-31 10:00:00"}})
            QVERIFY(log.insert_data(
                {{QStringLiteral("uid"), who}, {QStringLiteral("begin_time"), QString::fromLatin1(begin)}}));
        log.close();
        TestWindow w;
        w.listOrder()->setCurrentIndex(3);
        QCOMPARE(nicknames(w),
                 (QStringList{QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丁"), QStringLiteral("丙")}));
    }

    void cardsFollowTheWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("size");
        QTest::newRow("1048: three columns") << 1048 << QSize(320, 190);
        QTest::newRow("1200: four columns") << 1200 << QSize(278, 190);
        QTest::newRow("narrow") << 600 << QSize(512, 190);
    }

    void cardsFollowTheWindowWidth()
    {
        QFETCH(int, width);
        QFETCH(QSize, size);
        store({QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("sa"), 1000});
        store({QStringLiteral("B"), QStringLiteral("2"), QStringLiteral("sb"), 2000});
        TestWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(width, 700);
        QTRY_COMPARE(w.width(), width);
        for (int i = 0; i < w.form()->listWidget->count(); ++i)
            QCOMPARE(w.form()->listWidget->item(i)->sizeHint(), size);
    }

    void historyButtonShowsTheStreamersRecordings()
    {
        store({QStringLiteral("主播甲"), QStringLiteral("1"), QStringLiteral("sa"), 1000});
        TestWindow w;
        QCOMPARE(w.form()->stackedWidget->currentIndex(), 0);
        QTest::mouseClick(cards(w)[0]->form().pushButton_history, Qt::LeftButton);
        QCOMPARE(w.form()->stackedWidget->currentIndex(), 1);
        QVERIFY(w.form()->radioButton_record->isChecked());
        QCOMPARE(w.form()->lineEdit_searchHistory->text(), QStringLiteral("主播甲"));
    }

    void aLongListGetsItsCardsOnceTheWindowRuns()
    {
        for (int i = 0; i < 130; ++i)
            store({QStringLiteral("主播%1").arg(i, 3, 10, QLatin1Char('0')), QString::number(1000 + i),
                   QStringLiteral("sec%1").arg(i), 5000 + i});
        TestWindow w;
        QListWidget *list = w.form()->listWidget;
        QCOMPARE(list->count(), 130);
        // Newest first; the first screens have their cards at once.
        QCOMPARE(list->item(0)->data(MainWindow::userinfo_role).value<UserInfo>().nickname, QStringLiteral("主播129"));
        QVERIFY(w.cardOf(list->item(0)));
        QVERIFY(!w.cardOf(list->item(129)));
        // Entries without their card yet take part in the duplicate check and the filter.
        QCOMPARE(w.get_sec_uid_list().size(), 130);
        QCOMPARE(w.get_sec_uid_list().last(), QStringLiteral("sec0"));
        w.form()->lineEdit_searchUser->setText(QStringLiteral("主播000"));
        QVERIFY(!list->item(129)->isHidden());
        QVERIFY(list->item(0)->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(w.cardOf(list->item(129)), scaled(20000));
        const QStringList names = nicknames(w);
        QCOMPARE(names.size(), 130);
        for (int i = 0; i < 130; ++i)
            QCOMPARE(names[i], QStringLiteral("主播%1").arg(129 - i, 3, 10, QLatin1Char('0')));
    }

    void storedAvatarIsShownAndAMissingOneGetsThePlatformIcon()
    {
        store({QStringLiteral("有头像"), QStringLiteral("1"), QStringLiteral("sa"), 2000});
        store({QStringLiteral("无头像"), QStringLiteral("2"), QStringLiteral("sb"), 1000});
        store({QStringLiteral("越界"), QStringLiteral("../x"), QStringLiteral("sc"), 500});
        writeAvatar(QStringLiteral("1"), pngBytes());
        QFile outside(QDir(shareData.data_dir).filePath(QStringLiteral("x.jpg")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write(pngBytes());
        outside.close();
        TestWindow w;
        // A card without its picture shows the platform's icon in its place.
        const auto placeholder = [](CustomListWidgetItem *card) {
            return card->form().label_avatar->pixmap(Qt::ReturnByValue).cacheKey() ==
                   CustomListWidgetItem::platformIcon(0, 32).cacheKey();
        };
        QCOMPARE(nicknames(w).size(), 3);
        QVERIFY(hasPixmap(cards(w)[0]->form().label_avatar));
        QVERIFY(!placeholder(cards(w)[0]));
        QVERIFY(placeholder(cards(w)[1]));
        QVERIFY(placeholder(cards(w)[2]));
        QVERIFY(!MainWindow::readAvatar(QStringLiteral("../x")));
        QCOMPARE(MainWindow::readAvatar(QStringLiteral("1")).value_or(QByteArray()), pngBytes());
    }
    // The duplicate box names the streamer as the platform wrote it: text, never markup.
    void duplicateBoxShowsAMarkupNicknameAsText()
    {
        store({QStringLiteral("已有"), QStringLiteral("1"), kDouyinSecUid, 1000});
        TestWindow w;
        Drawn drawn;
        bool asked = false;
        onNextBox([&](MyMessagebox *box) {
            asked = true;
            drawn = drawnBy(boxText(box));
            box->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        });
        QVERIFY(addThroughDialog(w, QStringLiteral("https://www.douyin.com/user/MARKUP")));
        QVERIFY(asked);
        QCOMPARE(drawn.text, QStringLiteral("添加失败，该主播已存在。 昵称是：") + kMarkupName);
        QCOMPARE(drawn.images, 0);
        QVERIFY(!drawn.styled);
        QCOMPARE(activeRows().size(), 1);
    }

    // "删除" asks first, naming the streamer as written; Escape and 取消 keep everything.
    void removingAsksAndOnlyOkRemoves_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("removed");
        QTest::newRow("Escape") << QStringLiteral("escape") << false;
        QTest::newRow("取消") << QStringLiteral("cancel") << false;
        QTest::newRow("title bar close") << QStringLiteral("close") << false;
        QTest::newRow("确定") << QStringLiteral("ok") << true;
    }

    void removingAsksAndOnlyOkRemoves()
    {
        QFETCH(QString, answer);
        QFETCH(bool, removed);
        store({kMarkupName, QStringLiteral("31"), QStringLiteral("s31"), 1000});
        TestWindow w;
        QCOMPARE(nicknames(w), QStringList{kMarkupName});
        Drawn drawn;
        QStringList buttons;
        onNextBox([&](MyMessagebox *box) {
            drawn = drawnBy(boxText(box));
            QDialogButtonBox *row = box->findChild<QDialogButtonBox *>();
            for (QAbstractButton *b : row->buttons())
                buttons << b->text();
            if (answer == QLatin1String("escape"))
                QTest::keyClick(box, Qt::Key_Escape);
            else if (answer == QLatin1String("close"))
                box->close();
            else
                row->button(answer == QLatin1String("ok") ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        QTest::mouseClick(cards(w)[0]->form().pushButton_delete, Qt::LeftButton);
        QCOMPARE(drawn.text, QStringLiteral("确定删除主播“%1”吗？其录制记录仍会保留。").arg(kMarkupName));
        QCOMPARE(drawn.images, 0);
        QVERIFY(!drawn.styled);
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(w.form()->listWidget->count(), removed ? 0 : 1);
        QCOMPARE(activeRows().size(), removed ? 0 : 1);
        UserTable users;
        const QList<QVariantList> all = users.select_all_data({QStringLiteral("status")});
        QCOMPARE(all.size(), 1);
        QCOMPARE(all[0].value(0).toInt(), removed ? 1 : 0);
        if (!removed) {
            TestWindow again;
            QCOMPARE(nicknames(again), QStringList{kMarkupName});
        }
    }

    // Only the cards in and near view build their widgets; scrolling and filtering build the
    // others as they come into view.
    void onlyCardsInViewBuildTheirWidgets()
    {
        for (int i = 0; i < 130; ++i) {
            store({QStringLiteral("主播%1").arg(i, 3, 10, QLatin1Char('0')), QString::number(1000 + i),
                   QStringLiteral("sec%1").arg(i), 5000 + i});
            writeAvatar(QString::number(1000 + i), pngBytes(Qt::blue));
        }
        TestWindow w;
        w.resize(1048, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QListWidget *list = w.form()->listWidget;
        QTRY_VERIFY_WITH_TIMEOUT(w.cardOf(list->item(129)), scaled(20000));
        const auto built = [&] {
            int n = 0;
            for (CustomListWidgetItem *card : cards(w))
                n += card && card->hasForm() ? 1 : 0;
            return n;
        };
        QTRY_VERIFY(w.cardOf(list->item(0))->hasForm());
        QVERIFY2(built() <= 40, qPrintable(QString::number(built())));
        QVERIFY(!w.cardOf(list->item(129))->hasForm());
        // Every card in view has its widgets and its picture.
        for (int i = 0; i < list->count(); ++i) {
            if (list->visualItemRect(list->item(i)).intersects(list->viewport()->rect())) {
                CustomListWidgetItem *card = w.cardOf(list->item(i));
                QVERIFY(card->hasForm());
                QVERIFY(hasPixmap(card->form().label_avatar));
            }
        }
        list->scrollToBottom();
        QTRY_VERIFY(w.cardOf(list->item(129))->hasForm());
        QVERIFY(!w.cardOf(list->item(60))->hasForm());
        list->scrollToTop();
        w.form()->lineEdit_searchUser->setText(QStringLiteral("主播069"));
        QTRY_VERIFY(w.cardOf(list->item(60))->hasForm());
        QVERIFY(built() < list->count());
        // Stop-all and the sec_uid list reach every card, built or not.
        QCOMPARE(w.get_sec_uid_list().size(), 130);
    }

    // Tab onto a card control below the fold scrolls its card into view.
    void focusedCardIsScrolledIntoView()
    {
        for (int i = 0; i < 40; ++i)
            store({QStringLiteral("主播%1").arg(i), QString::number(2000 + i), QStringLiteral("f%1").arg(i), 100 + i});
        TestWindow w;
        w.resize(1048, 600);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QListWidget *list = w.form()->listWidget;
        QListWidgetItem *last = list->item(39);
        QTRY_VERIFY(w.cardOf(last));
        QVERIFY(!list->visualItemRect(last).intersects(list->viewport()->rect()));
        w.cardOf(last)->form().pushButton_up->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->viewport()->rect().contains(list->visualItemRect(last)));
    }
    void cardsFarOutOfViewGiveBackTheirWidgets()
    {
        for (int i = 0; i < 300; ++i) {
            store({QStringLiteral("主播%1").arg(i, 3, 10, QLatin1Char('0')), QString::number(1000 + i),
                   QStringLiteral("sec%1").arg(i), 5000 + i});
            writeAvatar(QString::number(1000 + i), pngBytes(Qt::blue));
        }
        TestWindow w;
        w.resize(1048, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QListWidget *list = w.form()->listWidget;
        QTRY_VERIFY_WITH_TIMEOUT(w.cardOf(list->item(299)), scaled(20000));
        CustomListWidgetItem *first = w.cardOf(list->item(0));
        QTRY_VERIFY(first->hasForm());
        const QString nickname = first->form().label_nickname->text();
        const int actions = first->actions().size();
        // Paged down to the end: the first card is far out of view and holds no widgets any more.
        QScrollBar *bar = list->verticalScrollBar();
        for (int at = 0; at < bar->maximum(); at += list->viewport()->height()) {
            bar->setValue(at);
            QCoreApplication::processEvents();
        }
        list->scrollToBottom();
        QTRY_VERIFY(w.cardOf(list->item(299))->hasForm());
        QVERIFY(!first->hasForm());
        QVERIFY(first->findChildren<QWidget *>().isEmpty());
        int built = 0;
        for (CustomListWidgetItem *card : cards(w))
            built += card->hasForm() ? 1 : 0;
        QVERIFY2(built < 150, qPrintable(QString::number(built)));
        // Back at the top it is built again as it was, its menu not doubled.
        list->scrollToTop();
        QTRY_VERIFY(first->hasForm());
        QCOMPARE(first->form().label_nickname->text(), nickname);
        QVERIFY(hasPixmap(first->form().label_avatar));
        QCOMPARE(first->actions().size(), actions);
        QVERIFY(!w.cardOf(list->item(299))->hasForm());
    }

    void cardMenuOpensTheNewestRecordingsFolder_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::newRow("recorded") << true;
        QTest::newRow("nothing saved yet") << false;
    }

    void cardMenuOpensTheNewestRecordingsFolder()
    {
        QFETCH(bool, recorded);
        const qint64 uid = store({QStringLiteral("主播甲"), QStringLiteral("1"), QStringLiteral("sa"), 1000});
        const qint64 other = store({QStringLiteral("主播乙"), QStringLiteral("2"), QStringLiteral("sb"), 1001});
        const QString base = QDir(shareData.data_dir).filePath(QStringLiteral("rec"));
        for (const char *folder : {"/乙", "/甲_旧", "/甲"})
            QVERIFY(QDir().mkpath(base + QString::fromUtf8(folder)));
        LogTable log;
        const auto entry = [&log](qint64 who, const QString &begin, const QString &path) {
            const auto row = log.insert_data({{QStringLiteral("uid"), who}, {QStringLiteral("begin_time"), begin}});
            log.update_data({{QStringLiteral("path"), path}, {QStringLiteral("status"), 1}},
                            {QStringLiteral("id"), row->second});
        };
        // The other streamer's newer recording is not this one's.
        entry(other, QStringLiteral("2024-03-14 08:00:00"), base + QStringLiteral("/乙"));
        if (recorded) {
            entry(uid, QStringLiteral("2024-03-12 08:00:00"), base + QStringLiteral("/甲_旧"));
            entry(uid, QStringLiteral("2024-03-13 08:00:00"), base + QStringLiteral("/甲"));
        }
        log.close();
        QList<QUrl> opened;
        setDesktopOpenHook([&opened](const QUrl &url) {
            opened.append(url);
            return true;
        });
        MessageHook messages;
        TestWindow w;
        CustomListWidgetItem *card = nullptr;
        for (CustomListWidgetItem *c : cards(w))
            if (c->currentUserinfo().id == uid)
                card = c;
        QVERIFY(card);
        card->ensureForm();
        QAction *open = card->findChild<QAction *>(QStringLiteral("action_openFolder"));
        QVERIFY(open);
        QCOMPARE(open->text(), QStringLiteral("打开所在文件夹"));
        QVERIFY(card->actions().contains(open));
        open->trigger();
        setDesktopOpenHook({});
        if (recorded) {
            QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(base + QStringLiteral("/甲"))}));
            QVERIFY(messages.asked.isEmpty());
        } else {
            QVERIFY(opened.isEmpty());
            QCOMPARE(messages.texts(), QStringList({QStringLiteral("提示|这位主播还没有保存过录制文件。")}));
        }
    }
};

QTEST_MAIN(TestStreamerList)
#include "tst_streamer_list.moc"
