#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QtTest>
#include <thread>

#include "about_window.h"
#include "base/share_data.h"
#include "config/config_manager.h"
#include "custom_titlebar.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "zanzhu_window.h"

namespace {

// The main window with the desktop's tray made a choice of the test.
class TestWindow : public MainWindow
{
public:
    explicit TestWindow(bool tray = true) : m_tray(tray) {}
    bool m_tray;

protected:
    bool trayAvailable() const override { return m_tray; }
};

struct Asked
{
    QString title;
    QString text;
    QDialogButtonBox::StandardButtons buttons;
};

void setCounts(int record, int run)
{
    while (shareData.currentRunCount() > 0)
        shareData.decRunCount();
    while (shareData.currentRecordCount() > 0)
        shareData.decRecordCount();
    for (int i = 0; i < run; ++i)
        shareData.addRunCount();
    for (int i = 0; i < record; ++i)
        shareData.addRecordCount();
}

// Writes the settings the next window loads: close behaviour and the saved window.
void writeSettings(int closeType, const WindowPos &window = WindowPos())
{
    QFile::remove(config.filename);
    config.load_config();
    BasicSetting basic = config.basic();
    basic.closeType = closeType;
    config.setBasic(basic);
    config.setWindow(window);
    QString error;
    QVERIFY2(config.save_config(&error), qPrintable(error));
}

WindowPos savedWindow()
{
    config.load_config();
    return config.window();
}

// Runs `check` on the modal dialog that the next call opens, then closes it.
template <typename Check>
void onNextModal(Check check)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        check(modal);
        modal->close();
    });
    timer->start(10);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    QList<Asked> m_asked;
    int m_answer = QMessageBox::Ok;

private slots:
    void init()
    {
        m_asked.clear();
        m_answer = QMessageBox::Ok;
        setMsgBoxHook(
            [this](QWidget *, const QString &title, const QString &text, QDialogButtonBox::StandardButtons buttons) {
                m_asked.append({title, text, buttons});
                return m_answer;
            });
        setCounts(0, 0);
        writeSettings(1);
    }

    void cleanup()
    {
        setMsgBoxHook({});
        setCounts(0, 0);
    }

    void closeButtonFollowsCloseType_data()
    {
        QTest::addColumn<int>("closeType");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("running");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<bool>("minimized");

        QTest::newRow("0: hides at once, tasks running")
            << 0 << true << 2 << int(QMessageBox::Ok) << false << false << true << false;
        QTest::newRow("0 without a tray: minimises")
            << 0 << false << 2 << int(QMessageBox::Ok) << false << false << false << true;
        QTest::newRow("1: idle closes without asking")
            << 1 << true << 0 << int(QMessageBox::Ok) << false << true << true << false;
        QTest::newRow("1: tasks running, OK")
            << 1 << true << 1 << int(QMessageBox::Ok) << true << true << true << false;
        QTest::newRow("1: tasks running, Cancel")
            << 1 << true << 1 << int(QMessageBox::Cancel) << true << false << false << false;
        QTest::newRow("1: tasks running, box closed")
            << 1 << true << 1 << int(QMessageBox::No) << true << false << false << false;
    }

    void closeButtonFollowsCloseType()
    {
        QFETCH(int, closeType);
        QFETCH(bool, tray);
        QFETCH(int, running);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, closed);
        QFETCH(bool, hidden);
        QFETCH(bool, minimized);

        writeSettings(closeType, WindowPos{700, 500, false});
        TestWindow w(tray);
        QSignalSpy closedSpy(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(900, 640);
        setCounts(0, running);
        m_answer = answer;

        QTest::mouseClick(w.customTitleBar()->closeButton(), Qt::LeftButton);

        QCOMPARE(!m_asked.isEmpty(), asked);
        if (asked) {
            QCOMPARE(m_asked.size(), 1);
            QCOMPARE(m_asked[0].title, QStringLiteral("提示"));
            QCOMPARE(m_asked[0].text, QStringLiteral("有任务在运行中。退出会先停止全部任务，并把正在录制的片段保存完整"
                                                     "（可能需要几秒），下次启动时会重新开启这些监控。是否要退出？"));
            QCOMPARE(m_asked[0].buttons, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        }
        QCOMPARE(closedSpy.count(), closed ? 1 : 0);
        QCOMPARE(w.isHidden(), hidden);
        QCOMPARE(w.isMinimized(), minimized);
        const WindowPos saved = savedWindow();
        if (closed) {
            QCOMPARE(saved.width, 900);
            QCOMPARE(saved.height, 640);
        } else {
            // Hiding or a refusal saves nothing.
            QCOMPARE(saved.width, 700);
            QCOMPARE(saved.height, 500);
        }
        QVERIFY(!saved.isMaximized);
    }

    void trayClickBringsHiddenWindowBack()
    {
        writeSettings(0);
        TestWindow w(true);
        w.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(w.customTitleBar()->closeButton(), Qt::LeftButton);
        QVERIFY(w.isHidden());
        w.tray_activate(QSystemTrayIcon::Trigger);
        QVERIFY(w.isVisible());
        QVERIFY(!w.isMaximized());
        QVERIFY(!w.isMinimized());
        w.tray_activate(QSystemTrayIcon::Trigger);
        QVERIFY(w.isHidden());
        w.tray_activate(QSystemTrayIcon::DoubleClick);
        QVERIFY(w.isHidden());
    }

    void closeTypeChangeRewiresButton()
    {
        writeSettings(0);
        TestWindow w(true);
        QSignalSpy closedSpy(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        BasicSetting basic = config.basic();
        basic.closeType = 1;
        config.setBasic(basic);
        w.rewireCloseButton();
        QTest::mouseClick(w.customTitleBar()->closeButton(), Qt::LeftButton);
        QCOMPARE(closedSpy.count(), 1);
    }

    void maximisedCloseKeepsEarlierSize()
    {
        writeSettings(1, WindowPos{700, 500, false}); // within the offscreen screen's 800 x 600
        {
            TestWindow w;
            QCOMPARE(w.size(), QSize(700, 500));
            w.showMaximized();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QVERIFY(w.isMaximized());
            QVERIFY(w.close());
        }
        const WindowPos saved = savedWindow();
        QVERIFY(saved.isMaximized);
        QCOMPARE(saved.width, 700);
        QCOMPARE(saved.height, 500);

        TestWindow next;
        QVERIFY(next.isMaximized());
    }

    void menuExitClosesThroughCloseEvent()
    {
        writeSettings(0, WindowPos{700, 500, false});
        TestWindow w;
        QSignalSpy closedSpy(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(800, 560);
        setCounts(0, 1);
        m_answer = QMessageBox::Ok;
        const QList<QAction *> actions = w.mainMenu()->actions();
        QCOMPARE(actions.size(), 5);
        QCOMPARE(actions[0]->text(), QStringLiteral("赞助作者"));
        QCOMPARE(actions[1]->text(), QStringLiteral("检查新版本"));
        QCOMPARE(actions[2]->text(), QStringLiteral("关于(&A)"));
        QVERIFY(actions[3]->isSeparator());
        QCOMPARE(actions[4]->text(), QStringLiteral("退出(&X)"));
        actions[4]->trigger();
        // closeType 0 only changes the close button: the menu's exit asks and closes.
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(closedSpy.count(), 1);
        QCOMPARE(savedWindow().width, 800);
    }

    void statusLineAndTrayToolTip()
    {
        TestWindow w;
        QCOMPARE(w.form()->label_runCount->text(), QStringLiteral("运行中：0"));
        QVERIFY(!w.form()->pushButton_stopAll->isEnabled());
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Korvane"));

        setCounts(0, 2);
        QCOMPARE(w.form()->label_runCount->text(), QStringLiteral("运行中：0/2"));
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Korvane\n录制中：0\n监控中：2"));
        QVERIFY(w.form()->pushButton_stopAll->isEnabled());

        // A recording task changes its count on its own thread; the window follows on its thread.
        std::thread worker([] { shareData.addRecordCount(); });
        worker.join();
        QTRY_COMPARE(w.form()->label_runCount->text(), QStringLiteral("运行中：1/2"));
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Korvane\n录制中：1\n监控中：1"));

        shareData.decRecordCount();
        shareData.decRunCount();
        QCOMPARE(w.form()->label_runCount->text(), QStringLiteral("运行中：0/1"));
        QVERIFY(w.form()->pushButton_stopAll->isEnabled());
        shareData.decRunCount();
        QCOMPARE(w.form()->label_runCount->text(), QStringLiteral("运行中：0/0"));
        QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Korvane"));
        QVERIFY(!w.form()->pushButton_stopAll->isEnabled());
    }

    void navigationShowsTwoPages()
    {
        TestWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        Ui_MainWindow *ui = w.form();
        QVERIFY(ui->radioButton_home->isVisible());
        QVERIFY(ui->radioButton_record->isVisible());
        QVERIFY(!ui->radioButton_fileManager->isVisible());
        QVERIFY(ui->pushButton_setting->isVisible());
        QVERIFY(!ui->pushButton_batchRun->isVisible());
        QCOMPARE(ui->stackedWidget->currentIndex(), 0);
        QTest::mouseClick(ui->radioButton_record, Qt::LeftButton);
        QCOMPARE(ui->stackedWidget->currentIndex(), 1);
        QVERIFY(ui->radioButton_record->isChecked());
        QTest::mouseClick(ui->radioButton_home, Qt::LeftButton);
        QCOMPARE(ui->stackedWidget->currentIndex(), 0);
        QVERIFY(!ui->radioButton_record->isChecked());
    }

    void frameTexts()
    {
        TestWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Korvane"));
        QCOMPARE(w.customTitleBar()->titleLabel()->text(), QStringLiteral("Korvane"));
        w.setWindowTitle(QStringLiteral("标题"));
        QCOMPARE(w.customTitleBar()->titleLabel()->text(), QStringLiteral("标题"));
        QCOMPARE(w.customTitleBar()->height(), 48);
        QCOMPARE(w.menuWidget(), static_cast<QWidget *>(w.customTitleBar()));
        QCOMPARE(w.form()->label_version->text(), QStringLiteral("版本：1.2"));
        QCOMPARE(w.form()->widget_top1->property("tag").toString(), QStringLiteral("fixed-width"));
        QCOMPARE(w.form()->lineEdit_searchUser->placeholderText(), QStringLiteral("按昵称过滤"));
        QVERIFY(w.form()->lineEdit_searchHistory->isClearButtonEnabled());
        QCOMPARE(w.minimumSize(), QSize(570, 400));
        // The default saved size, within the screen.
        QCOMPARE(w.size(), QSize(1048, 600).boundedTo(w.screen()->availableGeometry().size()));
        QVERIFY(!w.styleSheet().isEmpty());
        QVERIFY(!w.windowIcon().pixmap(32, 32).isNull());
        QVERIFY(!w.trayIcon()->icon().pixmap(32, 32).isNull());
        QVERIFY(!w.customTitleBar()->iconLabel()->pixmap(Qt::ReturnByValue).isNull());
        for (const char *name :
             {"widget_main", "groupBox_left", "frame", "stackedWidget", "page_1", "page_2", "page_3", "listWidget",
              "treeWidget_history", "treeWidget_log", "lineEdit_searchLog", "widget_3", "widget_21", "label_runCount"})
            QVERIFY2(w.findChild<QWidget *>(QLatin1String(name)), name);
    }

    void calcItemSize_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1048: three columns") << 1048 << QSize(320, 190);
        QTest::newRow("347: below one card") << 347 << QSize(260, 190);
        QTest::newRow("100") << 100 << QSize(260, 190);
        QTest::newRow("348: exactly one card") << 348 << QSize(260, 190);
        QTest::newRow("607: one wide card") << 607 << QSize(519, 190);
        QTest::newRow("608: two columns") << 608 << QSize(260, 190);
        QTest::newRow("1921") << 1921 << QSize(261, 190);
    }

    void calcItemSize()
    {
        QFETCH(int, width);
        QFETCH(QSize, expected);
        QCOMPARE(MainWindow::itemSizeForWidth(width), expected);
    }

    void resizeSizesCards_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1048") << 1048 << QSize(320, 190);
        QTest::newRow("607") << 607 << QSize(519, 190);
        QTest::newRow("900") << 900 << QSize(270, 190);
    }

    void resizeSizesCards()
    {
        QFETCH(int, width);
        QFETCH(QSize, expected);
        TestWindow w;
        auto *a = new QListWidgetItem(w.form()->listWidget);
        auto *b = new QListWidgetItem(w.form()->listWidget);
        a->setSizeHint(QSize(258, 171));
        b->setSizeHint(QSize(258, 171));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(width, 500);
        QTRY_COMPARE(w.width(), width);
        QCOMPARE(w.calcItemSize(), expected);
        QCOMPARE(a->sizeHint(), expected);
        QCOMPARE(b->sizeHint(), expected);
    }

    void restartShowsNormalWindow_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("hidden") << QStringLiteral("hidden");
        QTest::newRow("minimised") << QStringLiteral("minimized");
        QTest::newRow("maximised") << QStringLiteral("maximized");
    }

    void restartShowsNormalWindow()
    {
        QFETCH(QString, state);
        TestWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        if (state == QLatin1String("hidden"))
            w.hide();
        else if (state == QLatin1String("minimized"))
            w.showMinimized();
        else
            w.showMaximized();
        w.slot_restart();
        QVERIFY(w.isVisible());
        QCOMPARE(w.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen),
                 Qt::WindowNoState);
        // The offscreen platform keeps its focus window across hide and show, so a window shown again
        // is never reported active there; elsewhere it is.
        if (state != QLatin1String("hidden"))
            QTRY_VERIFY(w.isActiveWindow());
    }

    void noticeFallsBackToStatusLine()
    {
        TestWindow w(false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(!w.form()->label_notice->isVisible());
        w.showNotice(QStringLiteral("开播提醒"), QStringLiteral("主播 小明 开播了"));
        QVERIFY(w.form()->label_notice->isVisible());
        QVERIFY(w.form()->label_notice->text().contains(QStringLiteral("开播提醒：主播 小明 开播了")));
    }

    void noticeShowsMarkupAsText()
    {
        // A nickname or title with markup is drawn as its characters: no image, no large text.
        const QString nickname =
            QStringLiteral("<img src=\":/png/res/images/Korvane48.png\"><b style=\"font-size:26px\">官方通知</b>");
        TestWindow w(false);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showNotice(QStringLiteral("开播提醒"), QStringLiteral("主播 %1 开播了").arg(nickname));
        QLabel *notice = w.form()->label_notice;
        QCOMPARE(notice->textFormat(), Qt::PlainText);
        // A notice too long for the status bar is cut, with the whole of it as tooltip.
        const QString whole = notice->toolTip().isEmpty()
                                  ? notice->text()
                                  : QTextDocumentFragment::fromHtml(notice->toolTip()).toPlainText();
        QVERIFY2(whole.contains(nickname), qPrintable(whole));
        QVERIFY(whole.startsWith(notice->text().chopped(1)));
        // One line of the window's font: neither the 48-pixel image nor the 26-pixel text.
        QVERIFY2(notice->sizeHint().height() < 2 * notice->fontMetrics().lineSpacing(),
                 qPrintable(QString::number(notice->sizeHint().height())));
        QVERIFY(notice->sizeHint().width() >= notice->fontMetrics().horizontalAdvance(notice->text()));
    }

    void aboutWindowFromMenu()
    {
        TestWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool seen = false;
        onNextModal([&](QWidget *modal) {
            auto *about = qobject_cast<AboutWindow *>(modal);
            QVERIFY(about);
            seen = true;
            QCOMPARE(about->parentWidget(), static_cast<QWidget *>(&w));
            QCOMPARE(about->windowTitle(), QStringLiteral("关于 Korvane"));
            QCOMPARE(about->objectName(), QStringLiteral("Form"));
            QCOMPARE(about->size(), QSize(529, 416));
            QCOMPARE(about->minimumSize(), about->maximumSize());
            QVERIFY(!about->resizeEnable());
            QVERIFY(about->isModal());
            const QString version = about->form().label_version->text();
            QVERIFY2(version.contains(QStringLiteral("v1.2  64位")), qPrintable(version));
            QVERIFY(!version.contains(QStringLiteral("1.0.0")));
            QVERIFY(about->form().label->text().contains(QStringLiteral("免责声明 请仔细阅读")));
            QVERIFY(about->form().label->wordWrap());
            QCOMPARE(about->form().label_2->geometry(), QRect(20, 50, 48, 48));
            QVERIFY(!about->form().label_2->pixmap(Qt::ReturnByValue).isNull());
        });
        w.mainMenu()->actions()[2]->trigger();
        QVERIFY(seen);
    }

    void sponsorWindowFromMenu()
    {
        TestWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool seen = false;
        onNextModal([&](QWidget *modal) {
            auto *sponsor = qobject_cast<ZanZhuWindow *>(modal);
            QVERIFY(sponsor);
            seen = true;
            QCOMPARE(sponsor->windowTitle(), QStringLiteral("赞助作者"));
            QCOMPARE(sponsor->size(), QSize(328, 405));
            QCOMPARE(sponsor->minimumSize(), sponsor->maximumSize());
            QVERIFY(!sponsor->resizeEnable());
            QVERIFY(sponsor->isModal());
            QVERIFY(sponsor->form().label->text().contains(
                QStringLiteral("感谢您对本软件的认可，如何觉得软件好用，请赞助一下作者，谢谢！")));
            QCOMPARE(sponsor->form().label_2->geometry(), QRect(20, 100, 288, 288));
            QVERIFY(!sponsor->form().label_2->pixmap(Qt::ReturnByValue).isNull());
        });
        w.mainMenu()->actions()[0]->trigger();
        QVERIFY(seen);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
