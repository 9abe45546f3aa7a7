// The window on a real X server (cmake/run_on_xvfb.sh gives this program a display of its own),
// driven as a user would: clicks and keys on the shown widgets, the X clipboard, the message boxes
// answered by their buttons. Each flow checks what the user sees and what is left on disk.
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QMenu>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtTest>
#include <atomic>

#include "../core/record/record_test_support.h"
#include "base/clock.h"
#include "custom_titlebar.h"
#include "list_test_support.h"
#include "platform/adapter_support.h"
#include "setting_window.h"
#include "streamer_setting_window.h"
#include "switch_button.h"

using namespace listtest;

namespace {

constexpr char kOfflineRoom[] = "700000000001";

// Owns the waits of the running test function: a window that never came leaves no wait behind.
QObject *g_waits = nullptr;

// Runs `act` on the first shown widget of type T that is modal (or a popup), once it is exposed.
template <typename T>
void whenShown(const std::function<void(T *)> &act)
{
    auto *timer = new QTimer(g_waits);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget *top = QApplication::activePopupWidget();
        if (!qobject_cast<T *>(top))
            top = QApplication::activeModalWidget();
        auto *w = qobject_cast<T *>(top);
        if (!w || !w->isVisible() || !w->windowHandle() || !w->windowHandle()->isExposed())
            return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start(10);
}

// Answers the next message box with `button`, keeping its text.
void answerNextBox(QDialogButtonBox::StandardButton button, QString *text)
{
    whenShown<MyMessagebox>([button, text](MyMessagebox *box) {
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("label_text")))
            *text = label->text();
        QTest::mouseClick(box->findChild<QDialogButtonBox *>()->button(button), Qt::LeftButton);
    });
}

void clickOk(QDialogButtonBox *buttons)
{
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Replaces what is in a field by typing, as a user selecting it all and typing over it.
void typeInto(QLineEdit *edit, const QString &text)
{
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

QStringList filesUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Whether the fonts Qt picks for `font` draw every line of `text` (a character no font covers is
// laid out as glyph 0): the window's Chinese shows on this display.
bool drawsAll(const QString &text, const QFont &font)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(line, font);
        layout.beginLayout();
        while (layout.createLine().isValid()) {
        }
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        if (runs.isEmpty())
            return false;
        for (const QGlyphRun &run : runs)
            if (run.glyphIndexes().contains(0u))
                return false;
    }
    return true;
}

// A right click on a widget through the window system: the press makes the context menu.
void rightClick(QWidget *widget)
{
    QWidget *top = widget->window();
    const QPoint at = widget->mapTo(top, widget->rect().center());
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, at);
}

} // namespace

class TestUserFlowsX11 : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
    QTemporaryDir m_save;
    QString m_flv;
    std::shared_ptr<std::atomic<int>> m_streamRequests = std::make_shared<std::atomic<int>>(0);

    static qint64 storeStreamer(const QString &nickname, const QString &userid, const char *room, qint64 sort)
    {
        return store({nickname, userid, QStringLiteral("SEC-") + userid, sort, 0, QString::fromLatin1(room),
                      QStringLiteral("u") + userid});
    }

    static std::unique_ptr<TestWindow> shownWindow()
    {
        auto w = std::make_unique<TestWindow>();
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        QApplication::setActiveWindow(w.get());
        return w;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(m_media.isValid() && m_save.isValid());
        m_flv = recordtest::makeFlv(m_media.path(), 10);
        QVERIFY(!m_flv.isEmpty());
        Clock::setInstance(std::make_shared<FastClock>(100));
        m_server = platform_fixture::startWithPool(avatarHosts());
        routeAddressKinds(*m_server);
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
        m_server->route("GET", std::string("/") + kOfflineRoom,
                        fake::Reply::html(platform_fixture::fixtureText("live_room_offline.html")),
                        endpoints::DOUYIN_LIVE_HOST);
        // The sample over about three seconds, once; later requests find the broadcast over.
        fake::Reply first;
        first.contentType = "video/x-flv";
        fake::StreamBody body;
        body.file = m_flv.toStdString();
        body.bytesPerSecond = static_cast<std::uint64_t>(QFileInfo(m_flv).size() / 3);
        first.stream = body;
        m_server->route(
            "GET", "/stage/*",
            [count = m_streamRequests, first](const fake::RecordedRequest &) {
                return count->fetch_add(1) == 0 ? first : fake::Reply::text("gone", 404);
            },
            fake::FakeServer::kStreamHostA);
    }

    void init()
    {
        g_waits = new QObject;
        clearData();
        m_streamRequests->store(0);
        BasicSetting basic = config.basic();
        basic.contMonitor = false;
        basic.resumeMonitor = true;
        basic.closeType = 1; // the close button ends the program
        basic.savePath = m_save.path();
        config.setBasic(basic);
        QString error;
        QVERIFY2(config.save_config(&error), qPrintable(error));
        QDir(m_save.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_save.path()));
    }

    void cleanup()
    {
        delete g_waits;
        g_waits = nullptr;
        QTRY_COMPARE_WITH_TIMEOUT(shareData.currentRunCount(), 0, testwait::scaled(10000));
    }

    // A Huya room typed in, a Douyin share text pasted from the clipboard: both become cards.
    void addsATypedRoomAndAPastedShareText()
    {
        auto w = shownWindow();
        QVERIFY(w);
        const QString shareText =
            QStringLiteral("7.95 复制打开抖音，看看【小鹿的作品】 https://v.douyin.com/iRNBho6u/ W@m.Dh");
        struct Way
        {
            bool paste;
            QString text;
        };
        for (const Way &way : {Way{false, QStringLiteral("https://www.huya.com/660000")}, Way{true, shareText}}) {
            const int before = w->form()->listWidget->count();
            bool seen = false;
            QString told;
            whenShown<AddWindow>([&seen, &told, way](AddWindow *dialog) {
                QLineEdit *edit = dialog->lineEdit_link();
                QTest::mouseClick(edit, Qt::LeftButton);
                if (way.paste) {
                    QApplication::clipboard()->setText(way.text);
                    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
                } else {
                    QTest::keyClicks(edit, way.text);
                }
                QCOMPARE(edit->text(), way.text);
                seen = true;
                answerNextBox(QDialogButtonBox::Ok, &told);
                // A refusal keeps the dialog open for a correction: the user then gives up.
                auto *giveUp = new QTimer(dialog);
                QObject::connect(giveUp, &QTimer::timeout, dialog, [dialog, &told] {
                    if (!told.isEmpty() && dialog->isVisible() && QApplication::activeModalWidget() == dialog)
                        dialog->reject();
                });
                giveUp->start(10);
                clickOk(dialog->form().buttonBox);
            });
            QTest::mouseClick(w->form()->pushButton_add, Qt::LeftButton);
            QVERIFY(seen);
            QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), testwait::scaled(10000));
            QCOMPARE(told, QStringLiteral("添加成功"));
            QTRY_COMPARE_WITH_TIMEOUT(w->form()->listWidget->count(), before + 1, testwait::scaled(10000));
            QVERIFY(!QApplication::activeModalWidget());
        }
        const auto sortedNames = [&w] {
            QStringList names = nicknames(*w);
            names.sort();
            return names;
        };
        QStringList expected{QStringLiteral("虎牙小天才"), kDouyinNickname};
        expected.sort();
        QCOMPARE(sortedNames(), expected);
        for (CustomListWidgetItem *card : cards(*w))
            QVERIFY(card->isVisible());
        QCOMPARE(activeRows().size(), 2);
    }

    // An out-of-range value in the settings: OK is refused with the reason, the file keeps its value.
    void refusesAnInvalidSetting_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");
        QTest::newRow("最多分段 -1") << QStringLiteral("lineEdit_maxSplit") << QStringLiteral("-1")
                                     << QStringLiteral("最多分段不能小于0（0 表示不限）。");
        QTest::newRow("检测频率 3601") << QStringLiteral("lineEdit_checkSleep") << QStringLiteral("3601")
                                       << QStringLiteral("检测频率不能超过3600秒（1小时）。");
    }

    void refusesAnInvalidSetting()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, reason);
        QFile file(config.filename);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        auto w = shownWindow();
        QVERIFY(w);
        QString asked;
        bool refusedWhileOpen = false;
        whenShown<SettingWindow>([&](SettingWindow *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>(field);
            QVERIFY(edit);
            typeInto(edit, value);
            answerNextBox(QDialogButtonBox::Ok, &asked);
            clickOk(dialog->form().buttonBox);
            // The box has been answered: the dialog stays for a correction, then the user gives up.
            refusedWhileOpen = dialog->isVisible() && edit->text() == value;
            QTest::mouseClick(dialog->form().buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        });
        QTest::mouseClick(w->form()->pushButton_setting, Qt::LeftButton);
        QCOMPARE(asked, reason);
        QVERIFY(refusedWhileOpen);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // A folder of the card's own through its menu: it records there, not in the global folder.
    void cardRecordsIntoItsOwnFolder()
    {
        storeStreamer(QStringLiteral("测试主播"), QStringLiteral("96582746153049"), kRoom, 1000);
        QTemporaryDir own;
        QVERIFY(own.isValid());
        const QString folder = QDir(own.path()).filePath(QStringLiteral("his recordings"));
        auto w = shownWindow();
        QVERIFY(w);
        CustomListWidgetItem *card = cards(*w).value(0);
        QVERIFY(card && card->isVisible());

        bool stored = false;
        whenShown<QMenu>([&](QMenu *menu) {
            QAction *action = nullptr;
            for (QAction *a : menu->actions())
                if (a->text() == QStringLiteral("单独设置…"))
                    action = a;
            QVERIFY(action);
            whenShown<StreamerSettingWindow>([&](StreamerSettingWindow *dialog) {
                const auto &ui = dialog->form();
                QVERIFY(ui.checkBox_savePathGlobal->isChecked());
                QTest::mouseClick(ui.checkBox_savePathGlobal, Qt::LeftButton);
                QVERIFY(ui.lineEdit_savePath->isEnabled());
                typeInto(ui.lineEdit_savePath, folder);
                clickOk(ui.buttonBox);
                stored = !dialog->isVisible();
            });
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        });
        rightClick(card);
        QTRY_VERIFY_WITH_TIMEOUT(stored, testwait::scaled(10000));
        QCOMPARE(card->currentUserinfo().settings.savePath.value_or(QString()), folder);

        QTest::mouseClick(card->form().checkBox_monitor, Qt::LeftButton);
        QVERIFY(card->form().checkBox_monitor->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(card->form().label_status->text().startsWith(QStringLiteral("● 录制中 第1段")),
                                 testwait::scaled(20000));
        QVERIFY2(drawsAll(card->form().label_status->text(), card->form().label_status->font()),
                 qPrintable(card->form().label_status->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!filesUnder(folder).isEmpty(), testwait::scaled(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!card->hasTask(), testwait::scaled(30000));
        LogTable log;
        const QList<QVariantList> entries =
            log.select_all_data({QStringLiteral("status"), QStringLiteral("path"), QStringLiteral("filename")});
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].value(0).toInt(), 1);
        const QFileInfo out(QDir(entries[0].value(1).toString()).filePath(entries[0].value(2).toString()));
        QVERIFY2(out.isFile() && out.size() > 0, qPrintable(out.filePath()));
        QVERIFY2(out.filePath().startsWith(folder + QLatin1Char('/')), qPrintable(out.filePath()));
        QCOMPARE(filesUnder(m_save.path()), QStringList());
    }

    // 全部停止 answered with OK turns every switch off; after closing and starting again they stay off,
    // while a switch stored on is turned on again.
    void stopAllStaysStoppedAfterRestart()
    {
        const qint64 a = storeStreamer(QStringLiteral("主播甲"), QStringLiteral("1001"), kOfflineRoom, 1002);
        const qint64 b = storeStreamer(QStringLiteral("主播乙"), QStringLiteral("1002"), kOfflineRoom, 1001);
        {
            auto w = shownWindow();
            QVERIFY(w);
            const QList<CustomListWidgetItem *> all = cards(*w);
            QCOMPARE(all.size(), 2);
            for (CustomListWidgetItem *card : all)
                QTest::mouseClick(card->form().checkBox_monitor, Qt::LeftButton);
            for (CustomListWidgetItem *card : all)
                QTRY_COMPARE_WITH_TIMEOUT(card->form().label_status->text(), QStringLiteral("监控中..."),
                                          testwait::scaled(10000));
            QString asked;
            answerNextBox(QDialogButtonBox::Ok, &asked);
            QTest::mouseClick(w->form()->pushButton_stopAll, Qt::LeftButton);
            QCOMPARE(asked, QStringLiteral("确定要全部停止吗？"));
            for (CustomListWidgetItem *card : all) {
                QTRY_VERIFY_WITH_TIMEOUT(!card->hasTask(), testwait::scaled(10000));
                QVERIFY(!card->form().checkBox_monitor->isChecked());
            }
            QSignalSpy closed(w.get(), &MainWindow::signal_closed);
            QTest::mouseClick(w->customTitleBar()->closeButton(), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, testwait::scaled(10000));
        }
        // A third streamer whose switch was left on: the next start turns it on again, after the others.
        const qint64 c = storeStreamer(QStringLiteral("主播丙"), QStringLiteral("1003"), kOfflineRoom, 1000);
        QVERIFY(UserTable().setMonitor(c, true));
        auto again = shownWindow();
        QVERIFY(again);
        QMap<qint64, CustomListWidgetItem *> byId;
        for (CustomListWidgetItem *card : cards(*again))
            byId.insert(card->currentUserinfo().id, card);
        QCOMPARE(byId.keys(), (QList<qint64>{a, b, c}));
        QTRY_VERIFY_WITH_TIMEOUT(byId[c]->hasTask(), testwait::scaled(10000));
        QVERIFY(byId[c]->form().checkBox_monitor->isChecked());
        for (qint64 id : {a, b}) {
            QVERIFY(!byId[id]->hasTask());
            QVERIFY(!byId[id]->form().checkBox_monitor->isChecked());
        }
        QString asked;
        answerNextBox(QDialogButtonBox::Ok, &asked);
        QTest::mouseClick(again->form()->pushButton_stopAll, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!byId[c]->hasTask(), testwait::scaled(10000));
    }
};

QTEST_MAIN(TestUserFlowsX11)
#include "tst_user_flows_x11.moc"
