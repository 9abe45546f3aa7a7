// The streamer list page in the window: adding through the dialog against the fake platforms,
// removing, pinning, filtering, the card size and the way to a streamer's recordings.
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QtTest>

#include "list_test_support.h"

using namespace listtest;

class TestStreamerList : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;

private slots:
    void initTestCase()
    {
        m_server = platform_fixture::startWithPool(avatarHosts());
        routeAddressKinds(*m_server);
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
        QTest::newRow("huya room") << QStringLiteral("https://www.huya.com/660000")
                                   << QStringLiteral("提示|不支持的链接格式！\n只能添加抖音或快手的地址：直播间、"
                                                     "用户主页或APP分享链接。");
        QTest::newRow("lookup fails") << QStringLiteral("https://live.douyin.com/700000000003")
                                      << QStringLiteral(
                                             "提示|获取主播信息失败！\n平台暂时无法访问（HTTP 503），请稍后重试。");
        QTest::newRow("blank before the address")
            << QStringLiteral(" https://live.douyin.com/614958372210")
            << QStringLiteral("提示|链接有误\n地址无法识别：它不是抖音或快手的直播间、用户主页或APP分享链接，"
                              "前后也不能有别的文字。");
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

    void removingAsksNothingAndKeepsAvatarAndRecordings()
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
            QVERIFY(hook.asked.isEmpty());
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

    void storedAvatarIsShownAndAMissingOneIsNot()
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
        const auto shown = [](CustomListWidgetItem *card) { return hasPixmap(card->form().label_avatar); };
        QCOMPARE(nicknames(w).size(), 3);
        QVERIFY(shown(cards(w)[0]));
        QVERIFY(!shown(cards(w)[1]));
        QVERIFY(!shown(cards(w)[2]));
        QVERIFY(!MainWindow::readAvatar(QStringLiteral("../x")));
        QCOMPARE(MainWindow::readAvatar(QStringLiteral("1")).value_or(QByteArray()), pngBytes());
    }
};

QTEST_MAIN(TestStreamerList)
#include "tst_streamer_list.moc"
