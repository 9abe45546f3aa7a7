#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

#include "base/share_data.h"
#include "config/config_manager.h"
#include "custom_titlebar.h"
#include "history_operation_delegate.h"
#include "main_window.h"
#include "mymessagebox.h"

namespace {

class TestWindow : public MainWindow
{
protected:
    bool trayAvailable() const override { return true; }
};

QColor pixelAt(QWidget *w, QPoint pos)
{
    const QImage image = w->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(int(pos.x() * dpr), int(pos.y() * dpr));
}

// Opaque pixels within a few steps of `colour` (antialiased edges are left out).
int countPixels(QWidget *w, const QColor &colour)
{
    const QImage image = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) <= 4 && qAbs(c.green() - colour.green()) <= 4 &&
                qAbs(c.blue() - colour.blue()) <= 4)
                ++n;
        }
    }
    return n;
}

// Runs `act` on the next popup menu that opens (QMenu::exec blocks the caller).
void onNextPopup(std::function<void(QMenu *)> act)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(menu);
    });
    timer->start(10);
}

QStringList texts(const QMenu *menu)
{
    QStringList out;
    for (const QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

} // namespace

class TestMainWindowForm : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        QFile::remove(config.filename);
        config.load_config();
        QString error;
        QVERIFY2(config.save_config(&error), qPrintable(error));
    }

    void navigationBar()
    {
        TestWindow w;
        Ui_MainWindow *ui = w.form();
        QCOMPARE(ui->groupBox_left->minimumWidth(), 48);
        QCOMPARE(ui->groupBox_left->layout()->contentsMargins(), QMargins(8, 3, 8, 8));
        QCOMPARE(ui->groupBox_left->layout()->spacing(), 9);
        // Each icon says what it opens.
        const QList<QPair<QRadioButton *, QString>> nav{
            {ui->radioButton_home, QStringLiteral("首页：主播列表")},
            {ui->radioButton_record, QStringLiteral("历史记录：录制好的视频")},
            {ui->radioButton_fileManager, QStringLiteral("视频管理")}};
        for (const auto &[button, tip] : nav) {
            QCOMPARE(button->toolTip(), tip);
            QCOMPARE(button->minimumSize(), QSize(32, 32));
            QCOMPARE(button->maximumSize(), QSize(32, 32));
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
            QCOMPARE(button->iconSize(), QSize(16, 16));
            QVERIFY(button->text().isEmpty());
        }
        QVERIFY(ui->radioButton_home->isChecked());
        QCOMPARE(ui->pushButton_setting->toolTip(), QStringLiteral("参数设置"));
        QCOMPARE(ui->pushButton_setting->maximumSize(), QSize(32, 32));
        QCOMPARE(ui->pushButton_setting->iconSize(), QSize(24, 24));
        QCOMPARE(ui->pushButton_setting->cursor().shape(), Qt::PointingHandCursor);
    }

    void settingButtonLightsUpOnHover()
    {
        TestWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QPushButton *button = w.form()->pushButton_setting;
        // Grey gear (#cdcdcd) at rest, blue (#1296db) under the mouse; both pictures come from the sheet.
        QVERIFY(countPixels(button, QColor(0xcd, 0xcd, 0xcd)) > 20);
        QCOMPARE(countPixels(button, QColor(0x12, 0x96, 0xdb)), 0);
        QTest::mouseMove(button, QPoint(16, 16));
        QTRY_VERIFY(button->underMouse());
        QTRY_VERIFY(countPixels(button, QColor(0x12, 0x96, 0xdb)) > 20);
        QCOMPARE(countPixels(button, QColor(0xcd, 0xcd, 0xcd)), 0);
    }

    void pagesAndStatusLine()
    {
        TestWindow w;
        Ui_MainWindow *ui = w.form();
        QCOMPARE(ui->pushButton_add->text(), QStringLiteral("添加"));
        QCOMPARE(ui->pushButton_add->iconSize(), QSize(18, 18));
        QVERIFY(!ui->pushButton_add->icon().isNull());
        QCOMPARE(ui->pushButton_batchRun->text(), QStringLiteral("运行选中"));
        QCOMPARE(ui->pushButton_stopAll->text(), QStringLiteral("全部停止"));
        QCOMPARE(ui->lineEdit_searchUser->maximumWidth(), 300);
        QCOMPARE(ui->lineEdit_searchHistory->placeholderText(), QStringLiteral("按昵称过滤"));
        QCOMPARE(ui->lineEdit_searchLog->maximumWidth(), 300);
        for (QLineEdit *edit : {ui->lineEdit_searchLog, ui->lineEdit_searchHistory, ui->lineEdit_searchUser}) {
            QVERIFY(edit->isClearButtonEnabled());
            bool leading = false;
            for (QAction *a : edit->actions())
                leading = leading || !a->icon().isNull();
            QVERIFY2(leading, qPrintable(edit->objectName()));
        }
        QCOMPARE(ui->page_1->layout()->contentsMargins(), QMargins(9, 3, 9, 3));
        QCOMPARE(ui->page_1->layout()->spacing(), 3);
        QCOMPARE(ui->widget_top1->layout()->contentsMargins(), QMargins(0, 3, 3, 3));
        QCOMPARE(ui->listWidget->flow(), QListView::LeftToRight);
        QVERIFY(ui->listWidget->isWrapping());
        QCOMPARE(ui->listWidget->resizeMode(), QListView::Adjust);
        QCOMPARE(ui->listWidget->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(ui->listWidget->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
        QCOMPARE(ui->treeWidget_history->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
        QCOMPARE(ui->widget_21->layout()->spacing(), 20);
        QCOMPARE(ui->widget_3->layout()->spacing(), 9);
        QCOMPARE(ui->label_runCount->text(), QStringLiteral("运行中：0"));
        QCOMPARE(w.font().family(), QStringLiteral("Microsoft Yahei"));
    }

    void historyColumns()
    {
        TestWindow w;
        QTreeWidget *tree = w.form()->treeWidget_history;
        QCOMPARE(tree->columnCount(), 8);
        const QStringList headers{
            QStringLiteral("用户昵称"), QStringLiteral("开始时间"), QStringLiteral("结束时间"), QStringLiteral("时长"),
            QStringLiteral("保存路径"), QStringLiteral("大小"),     QStringLiteral("状态"),     QString()};
        for (int c = 0; c < 8; ++c)
            QCOMPARE(tree->headerItem()->text(c), headers[c]);
        for (int c : {1, 2, 3})
            QCOMPARE(Qt::Alignment(tree->headerItem()->textAlignment(c)) & Qt::AlignHorizontal_Mask,
                     Qt::Alignment(Qt::AlignHCenter));
        QCOMPARE(tree->columnWidth(0), 120);
        QCOMPARE(tree->columnWidth(1), 140);
        QCOMPARE(tree->columnWidth(3), 80);
        // The operation column takes what its two buttons need (the path column gets the rest).
        QCOMPARE(tree->columnWidth(7), w.historyOperations()->areaWidth());
        QVERIFY(!tree->header()->stretchLastSection());
        QCOMPARE(tree->header()->sectionResizeMode(4), QHeaderView::Stretch);
        QCOMPARE(tree->header()->sectionResizeMode(7), QHeaderView::Fixed);
        QVERIFY(!tree->rootIsDecorated());
        QVERIFY(tree->isSortingEnabled());
        QCOMPARE(tree->header()->sortIndicatorSection(), 1);
        QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QVERIFY(tree->header()->isSortIndicatorShown());

        // Rows added later take their sorted place: the newest on top.
        for (const char *begin : {"2026-01-02 08:00:00", "2026-03-01 10:00:00", "2025-12-31 23:59:59"}) {
            auto *item = new QTreeWidgetItem(tree);
            item->setText(1, QLatin1String(begin));
        }
        QCOMPARE(tree->topLevelItem(0)->text(1), QStringLiteral("2026-03-01 10:00:00"));
        QCOMPARE(tree->topLevelItem(2)->text(1), QStringLiteral("2025-12-31 23:59:59"));
    }

    void stylesheetReachesWindowAndOwnedBox()
    {
        TestWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The navigation bar's dark gradient (#46494C to #404246) is drawn.
        const QColor nav = pixelAt(w.form()->groupBox_left, QPoint(24, w.form()->groupBox_left->height() / 2));
        QVERIFY2(nav.red() >= 0x40 && nav.red() <= 0x46 && nav.blue() >= 0x46 && nav.blue() <= 0x4C,
                 qPrintable(nav.name()));
        // The text buttons above the list get the blue of the fixed-width row.
        QCOMPARE(w.form()->pushButton_add->palette().color(QPalette::ButtonText), QColor(0x16, 0x8a, 0xcd));

        MyMessagebox owned(&w, QStringLiteral("提示"), QStringLiteral("有主"));
        MyMessagebox orphan(nullptr, QStringLiteral("提示"), QStringLiteral("无主"));
        for (MyMessagebox *box : {&owned, &orphan}) {
            box->show();
            QVERIFY(QTest::qWaitForWindowExposed(box));
        }
        auto *ownedPanel = owned.findChild<QWidget *>(QStringLiteral("msgbox_widget_main"));
        auto *orphanPanel = orphan.findChild<QWidget *>(QStringLiteral("msgbox_widget_main"));
        QCOMPARE(pixelAt(ownedPanel, QPoint(ownedPanel->width() / 2, 40)), QColor(Qt::white));
        // A box without an owner (the start-up messages) takes the sheet itself.
        QCOMPARE(pixelAt(orphanPanel, QPoint(orphanPanel->width() / 2, 40)), QColor(Qt::white));
    }

    void trayMenu_data()
    {
        QTest::addColumn<bool>("hiddenFirst");
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("visibleAfter");
        QTest::addColumn<bool>("closed");
        QTest::newRow("shown, hide") << false << 0 << QStringLiteral("隐藏主界面") << false << false;
        QTest::newRow("hidden, show") << true << 0 << QStringLiteral("显示主界面") << true << false;
        QTest::newRow("shown, nothing chosen") << false << -1 << QStringLiteral("隐藏主界面") << true << false;
        QTest::newRow("hidden, exit") << true << 5 << QStringLiteral("显示主界面") << false << true;
    }

    void trayMenu()
    {
        QFETCH(bool, hiddenFirst);
        QFETCH(int, choice);
        QFETCH(QString, first);
        QFETCH(bool, visibleAfter);
        QFETCH(bool, closed);

        TestWindow w;
        QSignalSpy closedSpy(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (hiddenFirst)
            w.hide();
        QStringList seen;
        onNextPopup([&](QMenu *menu) {
            seen = texts(menu);
            if (choice < 0) {
                menu->close();
            } else {
                // As the user does: the entry is chosen in the menu, which closes and reports it.
                menu->setActiveAction(menu->actions().at(choice));
                QTest::keyClick(menu, Qt::Key_Return);
            }
        });
        w.tray_activate(QSystemTrayIcon::Context);
        QCOMPARE(seen, (QStringList{first, QStringLiteral("-"), QStringLiteral("全部停止"),
                                    QStringLiteral("打开保存目录"), QStringLiteral("-"), QStringLiteral("退出")}));
        QCOMPARE(w.isVisible(), visibleAfter);
        QCOMPARE(closedSpy.count(), closed ? 1 : 0);
    }

    void mainMenuOpensBelowMenuButton()
    {
        TestWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QStringList seen;
        QPoint at;
        onNextPopup([&](QMenu *menu) {
            seen = texts(menu);
            at = menu->pos();
            menu->close();
        });
        w.btn_menu_clicked();
        QCOMPARE(seen, (QStringList{QStringLiteral("赞助作者"), QStringLiteral("检查新版本"),
                                    QStringLiteral("关于(&A)"), QStringLiteral("-"), QStringLiteral("退出(&X)")}));
        QWidget *button = w.customTitleBar()->menuButton();
        const QPoint corner = button->mapToGlobal(button->rect().bottomLeft());
        // Qt keeps a menu on the screen, so it may be pushed left; it never opens above the button.
        QVERIFY2(at.y() >= corner.y() - 1, qPrintable(QStringLiteral("%1 %2").arg(at.y()).arg(corner.y())));
    }
};

QTEST_MAIN(TestMainWindowForm)
#include "tst_main_window_form.moc"
