// Keyboard use: where Tab goes, that the focused control shows it, and what Enter and Escape do.
#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>

#include "add_window.h"
#include "config/config_manager.h"
#include "custom_listwidgetitem.h"
#include "list_test_support.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "resources.h"
#include "setting_window.h"

namespace {

// The focus colour of the stylesheet, with a little room for anti-aliasing.
int focusPixels(QWidget *w)
{
    const QImage image = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += qAbs(c.red() - 0x12) < 24 && qAbs(c.green() - 0x96) < 24 && qAbs(c.blue() - 0xdb) < 24;
        }
    return n;
}

// The object names Tab visits from `start`, until it comes back or after `max` steps.
QStringList tabChain(QWidget *start, int max = 30)
{
    QStringList names;
    start->setFocus(Qt::TabFocusReason);
    QWidget *first = QApplication::focusWidget();
    for (int i = 0; i < max && QApplication::focusWidget(); ++i) {
        QWidget *now = QApplication::focusWidget();
        names << now->objectName();
        QTest::keyClick(now, Qt::Key_Tab);
        if (QApplication::focusWidget() == first)
            break;
    }
    return names;
}

// Takes the focus to `control` (which can take it by Tab) and checks that at least `gain` more
// pixels of it are drawn in the focus colour than before.
void checkFocusEdge(QWidget *control, int gain)
{
    QVERIFY(control);
    QVERIFY2(control->focusPolicy() & Qt::TabFocus, qPrintable(control->objectName()));
    const int without = focusPixels(control);
    control->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(control->hasFocus());
    const int with = focusPixels(control);
    QVERIFY2(with >= without + gain, qPrintable(QStringLiteral("%1 -> %2").arg(without).arg(with)));
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        listtest::clearData();
        QFile::remove(config.filename);
        config.load_config();
    }

    void focusedControlsShowIt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("text button") << QStringLiteral("pushButton_add");
        QTest::newRow("settings button") << QStringLiteral("pushButton_setting");
        // In the exclusive navigation group Tab reaches the checked button; the arrows move on.
        QTest::newRow("navigation") << QStringLiteral("radioButton_home");
        QTest::newRow("search field") << QStringLiteral("lineEdit_searchUser");
        QTest::newRow("card: pin") << QStringLiteral("pushButton_up");
        QTest::newRow("card: history") << QStringLiteral("pushButton_history");
        QTest::newRow("card: delete") << QStringLiteral("pushButton_delete");
    }

    void focusedControlsShowIt()
    {
        QFETCH(QString, name);
        listtest::store({QStringLiteral("主播"), QStringLiteral("1"), QStringLiteral("sec-1"), 1000});
        listtest::TestWindow w;
        w.resize(1048, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        QWidget *control = w.findChild<QWidget *>(name);
        QVERIFY(control);
        w.form()->lineEdit_searchHistory->setFocus(); // somewhere else, not shown on this page
        checkFocusEdge(control, 2 * control->width());
        // Gaining focus moves nothing.
        const QSize size = control->size();
        QTest::qWait(10);
        QCOMPARE(control->size(), size);
    }

    void settingsControlsShowFocus_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("navigation") << QStringLiteral("radioButton_settingBasic");
        QTest::newRow("field") << QStringLiteral("lineEdit_checkSleep");
        QTest::newRow("drop-down list") << QStringLiteral("comboBox_resolution");
        QTest::newRow("radio") << QStringLiteral("radioButton_exitApp");
        QTest::newRow("OK") << QStringLiteral("ok");
        QTest::newRow("Cancel") << QStringLiteral("cancel");
    }

    void settingsControlsShowFocus()
    {
        QFETCH(QString, name);
        QWidget owner; // the sheet comes from the owner, as from the main window
        owner.setStyleSheet(readStylesheet(flatStylesheetPath()));
        SettingWindow dialog(&owner, config);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QApplication::setActiveWindow(&dialog);
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        QWidget *control = name == QLatin1String("ok")       ? buttons->button(QDialogButtonBox::Ok)
                           : name == QLatin1String("cancel") ? buttons->button(QDialogButtonBox::Cancel)
                                                             : dialog.findChild<QWidget *>(name);
        QVERIFY(control);
        dialog.findChild<QWidget *>(QStringLiteral("lineEdit_fileRename"))->setFocus();
        checkFocusEdge(control, control->width());
    }

    void mainWindowTabOrder()
    {
        listtest::TestWindow w;
        w.resize(1048, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        const QStringList home = tabChain(w.form()->radioButton_home);
        // Navigation first, then the page from left to right (全部停止 is disabled with no task).
        // Every page of the navigation bar is reached, not only the one shown.
        QCOMPARE(home.mid(0, 9),
                 (QStringList{QStringLiteral("radioButton_home"), QStringLiteral("radioButton_record"),
                              QStringLiteral("pushButton_setting"), QStringLiteral("pushButton_add"),
                              QStringLiteral("lineEdit_searchUser"), QStringLiteral("comboBox_platformFilter"),
                              QStringLiteral("comboBox_stateFilter"), QStringLiteral("comboBox_listOrder"),
                              QStringLiteral("listWidget")}));
        w.form()->radioButton_record->click();
        const QStringList history = tabChain(w.form()->radioButton_home);
        QCOMPARE(history.mid(0, 5),
                 (QStringList{QStringLiteral("radioButton_home"), QStringLiteral("radioButton_record"),
                              QStringLiteral("pushButton_setting"), QStringLiteral("lineEdit_searchHistory"),
                              QStringLiteral("treeWidget_history")}));
        // And back.
        w.form()->pushButton_setting->setFocus(Qt::TabFocusReason);
        QTest::keyClick(w.form()->pushButton_setting, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.form()->radioButton_record));
    }

    // Tab goes over the cards in the order the screen shows them, also after a pin has moved one
    // to the front: each card's controls, then the next card's.
    void tabOverTheCardsFollowsTheScreenAfterAPin()
    {
        for (int i = 0; i < 3; ++i)
            listtest::store({QStringLiteral("主播%1").arg(i), QString::number(100 + i), QStringLiteral("sec-%1").arg(i),
                             3000 - 1000 * i});
        listtest::TestWindow w;
        w.resize(1048, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        QList<CustomListWidgetItem *> cards = listtest::cards(w);
        QCOMPARE(cards.size(), 3);
        QTest::mouseClick(cards.last()->form().pushButton_up, Qt::LeftButton);
        QCOMPARE(listtest::nicknames(w).first(), QStringLiteral("主播2"));

        // The cards as the screen shows them: row by row, left to right (once the list has laid
        // out its entries again).
        const auto onScreen = [&w] {
            QList<CustomListWidgetItem *> shown = listtest::cards(w);
            std::sort(shown.begin(), shown.end(), [](const CustomListWidgetItem *a, const CustomListWidgetItem *b) {
                const QPoint pa = a->mapTo(a->window(), QPoint());
                const QPoint pb = b->mapTo(b->window(), QPoint());
                return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
            });
            QStringList names;
            for (const CustomListWidgetItem *card : shown)
                names << card->currentUserinfo().nickname;
            return names;
        };
        QTRY_COMPARE(onScreen().first(), QStringLiteral("主播2"));
        const QStringList screen = onScreen();
        QCOMPARE(screen.size(), 3);

        // Tab from the list on: the card of every control reached, each card once in a row.
        QStringList visited;
        w.form()->listWidget->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 40 && visited.size() < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *now = QApplication::focusWidget();
            CustomListWidgetItem *card = nullptr;
            for (QWidget *p = now; p && !card; p = p->parentWidget())
                card = qobject_cast<CustomListWidgetItem *>(p);
            if (!card)
                break;
            const QString name = card->currentUserinfo().nickname;
            if (visited.isEmpty() || visited.last() != name)
                visited << name;
        }
        QCOMPARE(visited, screen);
    }

    // Cards scrolled far away give back their controls and make them anew when they come back:
    // Tab still goes over them in the order of the screen.
    void tabOverTheCardsFollowsTheScreenAfterScrolling()
    {
        for (int i = 0; i < 90; ++i)
            listtest::store({QStringLiteral("主播%1").arg(i, 2, 10, QLatin1Char('0')), QString::number(100 + i),
                             QStringLiteral("sec-%1").arg(i), 100000 - 1000 * i});
        listtest::TestWindow w;
        w.resize(1048, 600);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        w.attachAllCards();
        QListWidget *list = w.form()->listWidget;
        QList<CustomListWidgetItem *> cards = listtest::cards(w);
        QVERIFY(cards.first()->hasForm());
        list->scrollToBottom();
        QTRY_VERIFY(!cards.first()->hasForm());
        list->scrollToTop();
        QTRY_VERIFY(cards.first()->hasForm());
        QVERIFY(cards.first()->isVisible());

        QStringList visited;
        list->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 40 && visited.size() < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            CustomListWidgetItem *card = nullptr;
            for (QWidget *p = QApplication::focusWidget(); p && !card; p = p->parentWidget())
                card = qobject_cast<CustomListWidgetItem *>(p);
            if (!card)
                break;
            const QString name = card->currentUserinfo().nickname;
            if (visited.isEmpty() || visited.last() != name)
                visited << name;
        }
        QCOMPARE(visited, (QStringList{QStringLiteral("主播00"), QStringLiteral("主播01"), QStringLiteral("主播02")}));
    }

    void mainWindowKeysOpenTheAddDialogAndTheFilter_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+N") << QStringLiteral("ctrl+n");
        QTest::newRow("Return on 添加") << QStringLiteral("return");
        QTest::newRow("Enter on 添加") << QStringLiteral("enter");
    }

    void mainWindowKeysOpenTheAddDialogAndTheFilter()
    {
        QFETCH(QString, how);
        listtest::TestWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        w.form()->radioButton_record->click();
        bool opened = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &w, [&] {
            if (auto *dialog = qobject_cast<AddWindow *>(QApplication::activeModalWidget())) {
                poll.stop();
                opened = true;
                dialog->reject();
            }
        });
        poll.start(5);
        if (how == QLatin1String("ctrl+n")) {
            QTest::keyClick(w.form()->lineEdit_searchHistory, Qt::Key_N, Qt::ControlModifier);
        } else {
            w.form()->radioButton_home->click();
            w.form()->pushButton_add->setFocus(Qt::TabFocusReason);
            QTest::keyClick(w.form()->pushButton_add, how == QLatin1String("return") ? Qt::Key_Return : Qt::Key_Enter);
        }
        QTRY_VERIFY(opened);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(w.form()->stackedWidget->currentIndex(), 0);
        QApplication::setActiveWindow(&w);
        // Ctrl+F goes to the filter of the page shown.
        QTest::keyClick(w.form()->listWidget, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.form()->lineEdit_searchUser));
        w.form()->radioButton_record->click();
        QTest::keyClick(w.form()->radioButton_record, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w.form()->lineEdit_searchHistory));
    }

    void settingsTabOrderAndKeys()
    {
        SettingWindow dialog(nullptr, config);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QApplication::setActiveWindow(&dialog);
        const QStringList chain = tabChain(dialog.findChild<QWidget *>(QStringLiteral("lineEdit_checkSleep")));
        const QStringList reading = {QStringLiteral("lineEdit_checkSleep"), QStringLiteral("comboBox_saveFileType"),
                                     QStringLiteral("lineEdit_savePath"),   QStringLiteral("pushButton_browse"),
                                     QStringLiteral("comboBox_resolution"), QStringLiteral("comboBox_concurrencyTask"),
                                     QStringLiteral("lineEdit_fileRename")};
        QCOMPARE(chain.mid(0, reading.size()), reading);
        // The dialog's buttons are in the chain, the hidden proxy page is not.
        QVERIFY(!chain.contains(QStringLiteral("lineEdit_proxyHost")));
        const QPushButton *ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        QVERIFY(ok->isDefault() || ok->autoDefault());
        // Escape leaves without a change.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    void addDialogKeys()
    {
        AddWindow dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QApplication::setActiveWindow(&dialog);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog.lineEdit_link()));
        const QStringList chain = tabChain(dialog.lineEdit_link());
        QCOMPARE(chain.first(), QStringLiteral("lineEdit_link"));
        QCOMPARE(chain.size(), 2); // the field, then Cancel: OK is disabled while the field is empty
        QTest::keyClicks(dialog.lineEdit_link(), QStringLiteral("https://v.douyin.com/abc/"));
        QCOMPARE(tabChain(dialog.lineEdit_link()).size(), 3); // now OK too
        // The green OK shows when it has the focus.
        checkFocusEdge(dialog.form().buttonBox->button(QDialogButtonBox::Ok),
                       dialog.form().buttonBox->button(QDialogButtonBox::Ok)->width());
    }

    void destructiveQuestionDefaultsToCancel()
    {
        // Enter on a question box keeps everything; only an explicit OK goes on.
        MyMessagebox box(nullptr, QStringLiteral("提示"), QStringLiteral("确定删除该录制记录及其文件吗？"),
                         QDialogButtonBox::Ok | QDialogButtonBox::Cancel, QStyle::SP_MessageBoxQuestion);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QApplication::setActiveWindow(&box);
        auto *buttons = box.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(buttons->button(QDialogButtonBox::Cancel)));
        QVERIFY(buttons->button(QDialogButtonBox::Cancel)->isDefault());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(box.result(), int(QMessageBox::Cancel));

        // A notice is closed with Enter, as always.
        MyMessagebox notice(nullptr, QStringLiteral("提示"), QStringLiteral("添加成功"));
        notice.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        QApplication::setActiveWindow(&notice);
        QTest::keyClick(&notice, Qt::Key_Return);
        QCOMPARE(notice.result(), int(QMessageBox::Ok));
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
