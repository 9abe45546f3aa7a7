// The title bar icon on a screen scaled by 1.5; the scale has to be set before the application exists.
#include <QLabel>
#include <QtTest>

#include "custom_titlebar.h"
#include "main_window.h"

class TestTitleBarHiDpi : public QObject
{
    Q_OBJECT

private slots:
    void iconDrawnAtScreenResolution()
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.customTitleBar()->devicePixelRatioF(), 1.5);
        w.customTitleBar()->setIcon(QIcon(QStringLiteral(":/png/res/images/lefttop.png")));
        const QPixmap pixmap = w.customTitleBar()->iconLabel()->pixmap(Qt::ReturnByValue);
        QCOMPARE(pixmap.size(), QSize(72, 72));
        QCOMPARE(pixmap.devicePixelRatio(), 1.5);
        QCOMPARE(w.customTitleBar()->iconLabel()->size(), QSize(48, 48));
    }
};

int main(int argc, char *argv[])
{
    qputenv("QT_SCALE_FACTOR", "1.5");
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Without the DPI-based scaling the ratio is the scale factor alone.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    TestTitleBarHiDpi test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_title_bar_hidpi.moc"
