// The main window on the desktop: a saved size that does not fit the screen, and the end asked
// for from outside (the signals reach closeFromSignal; tst_startup sends real ones).
#include <QAbstractButton>
#include <QDialog>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "base/share_data.h"
#include "config/config_manager.h"
#include "custom_titlebar.h"
#include "main_window.h"
#include "mymessagebox.h"

namespace {

void setRunCount(int run)
{
    while (shareData.currentRunCount() > 0)
        shareData.decRunCount();
    for (int i = 0; i < run; ++i)
        shareData.addRunCount();
}

void writeWindow(const WindowPos &window)
{
    QFile::remove(config.filename);
    config.load_config();
    BasicSetting basic = config.basic();
    basic.closeType = 1;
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

QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

class TestMainWindowDesktop : public QObject
{
    Q_OBJECT

    int m_asked = 0;

private slots:
    void init()
    {
        m_asked = 0;
        setMsgBoxHook([this](auto &&...) {
            ++m_asked;
            return int(QMessageBox::Ok);
        });
        setRunCount(0);
    }

    void cleanup()
    {
        setMsgBoxHook({});
        setRunCount(0);
    }

    void fittedSize_data()
    {
        QTest::addColumn<QSize>("saved");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("expected");
        const QRect area(0, 0, 1600, 1000);
        QTest::newRow("fits") << QSize(1048, 600) << area << QSize(1048, 600);
        QTest::newRow("exactly the area") << QSize(1600, 1000) << area << QSize(1600, 1000);
        QTest::newRow("too wide") << QSize(2500, 600) << area << QSize(1600, 600);
        QTest::newRow("too high") << QSize(1048, 1400) << area << QSize(1048, 1000);
        QTest::newRow("both") << QSize(5000, 4000) << area << QSize(1600, 1000);
        QTest::newRow("area below a panel") << QSize(1920, 1080) << QRect(0, 32, 1920, 1048) << QSize(1920, 1048);
        QTest::newRow("no area known") << QSize(5000, 4000) << QRect() << QSize(5000, 4000);
    }

    void fittedSize()
    {
        QFETCH(QSize, saved);
        QFETCH(QRect, area);
        QFETCH(QSize, expected);
        QCOMPARE(MainWindow::fittedSize(saved, area), expected);
    }

    void savedSizeLargerThanScreenOpensOnIt()
    {
        writeWindow(WindowPos{5000, 4000, false});
        {
            MainWindow w;
            QVERIFY(w.width() <= available().width());
            QVERIFY(w.height() <= available().height());
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // The whole window, its title bar with it, lies on the screen.
            QVERIFY2(available().contains(w.frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                             .arg(w.frameGeometry().x())
                                                                             .arg(w.frameGeometry().y())
                                                                             .arg(w.frameGeometry().width())
                                                                             .arg(w.frameGeometry().height())));
            QVERIFY(w.close());
        }
        // Leaving saves the size it had, not the one that did not fit.
        const WindowPos saved = savedWindow();
        QCOMPARE(QSize(saved.width, saved.height), QSize(5000, 4000).boundedTo(available().size()));
        QVERIFY(!saved.isMaximized);
    }

    void savedMaximisedStaysMaximised()
    {
        writeWindow(WindowPos{5000, 4000, true});
        {
            MainWindow w;
            QVERIFY(w.isMaximized());
            QVERIFY(w.normalGeometry().width() <= available().width());
            QVERIFY(w.close());
        }
        const WindowPos saved = savedWindow();
        QVERIFY(saved.isMaximized);
    }

    void closeButtonTakesItsTopEdge_data()
    {
        QTest::addColumn<bool>("corner");
        QTest::newRow("top right corner") << true;
        QTest::newRow("top edge, middle") << false;
    }

    void closeButtonTakesItsTopEdge()
    {
        // The close button sits in the window's top right corner, where the resize band also is.
        QFETCH(bool, corner);
        writeWindow(WindowPos{700, 500, false});
        MainWindow w;
        QSignalSpy closed(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAbstractButton *close = w.customTitleBar()->closeButton();
        QCOMPARE(close->mapTo(&w, QPoint(close->width() - 1, 0)), QPoint(w.width() - 1, 0));
        const QPoint pos = close->mapTo(&w, QPoint(corner ? close->width() - 1 : close->width() / 2, 0));
        QTest::mousePress(w.windowHandle(), Qt::LeftButton, {}, pos);
        QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, pos);
        QCOMPARE(closed.count(), 1);
        QVERIFY(w.isHidden());
    }

    void closeFromSignalAsksNothing()
    {
        writeWindow(WindowPos{700, 500, false});
        MainWindow w;
        QSignalSpy closed(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(720, 520);
        setRunCount(1);
        w.closeFromSignal();
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
        QCOMPARE(m_asked, 0);
        QVERIFY(w.isHidden());
        QCOMPARE(savedWindow().width, 720);
        QCOMPARE(savedWindow().height, 520);
        // A second signal while ending changes nothing.
        w.closeFromSignal();
        QTest::qWait(100);
        QCOMPARE(closed.count(), 1);
    }

    void closeFromSignalEndsAnOpenDialog()
    {
        writeWindow(WindowPos{700, 500, false});
        MainWindow w;
        QSignalSpy closed(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QDialog dialog(&w);
        QTimer::singleShot(50, &w, &MainWindow::closeFromSignal);
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    }

    void closeFromSignalDuringTheRunningTasksQuestion()
    {
        // The question is open (a real box, no hook) when the signal comes: the box gives way, and
        // the window closes all the same once the refused close has unwound.
        setMsgBoxHook({});
        writeWindow(WindowPos{700, 500, false});
        MainWindow w;
        QSignalSpy closed(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(730, 530);
        setRunCount(1);
        bool sawQuestion = false;
        auto *watch = new QTimer(&w);
        connect(watch, &QTimer::timeout, &w, [&] {
            if (qobject_cast<MyMessagebox *>(QApplication::activeModalWidget())) {
                sawQuestion = true;
                watch->stop();
                w.closeFromSignal();
            }
        });
        watch->start(10);
        QVERIFY(!w.close()); // the box was cancelled: this close is refused
        QVERIFY(sawQuestion);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
        QCOMPARE(savedWindow().width, 730);
    }
};

QTEST_MAIN(TestMainWindowDesktop)
#include "tst_main_window_desktop.moc"
