#include <QLabel>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

#include "frameless_dialog.h"
#include "frameless_helper.h"
#include "frameless_window.h"
#include "title_bar.h"

namespace {

// Mouse input the way the platform delivers it: to the native window, in its coordinates.
void press(QWidget &w, QPoint pos)
{
    QTest::mousePress(w.windowHandle(), Qt::LeftButton, {}, pos);
}
void moveTo(QWidget &w, QPoint pos)
{
    QTest::mouseMove(w.windowHandle(), pos);
}
void release(QWidget &w, QPoint pos)
{
    QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, pos);
}

// A point of the title bar that is not a button, in window coordinates.
QPoint titleBarSpot(QWidget &window, QWidget *bar)
{
    return bar->mapTo(&window, QPoint(bar->width() / 3, bar->height() / 2));
}

void showAt(QWidget &w, const QRect &geometry)
{
    w.setGeometry(geometry);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE(w.geometry(), geometry);
}

} // namespace

class TestFrameless : public QObject
{
    Q_OBJECT
private slots:
    void mainWindowIsFrameless();
    void dragByTitleBar();
    void dragFromButtonDoesNotMove();
    void resizeByFrame_data();
    void resizeByFrame();
    void resizeStopsAtMinimum();
    void resizeSwitchedOff();
    void pressInsideReachesContent();
    void closeButtonDefaultAndRewired();
    void maximizeButton();
    void doubleClickTitleBar();
    void replaceTitleBar();
    void dialogTitleBarFollowsHost();
    void dialogDragAndResizeSwitch();
};

void TestFrameless::mainWindowIsFrameless()
{
    FramelessMainWindow w;
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(w.titleBar());
    QCOMPARE(w.menuWidget(), w.titleBarWidget());
    QCOMPARE(w.titleBar()->buttons(),
             TitleBar::Buttons(TitleBar::MinimizeButton | TitleBar::MaximizeButton | TitleBar::CloseButton));
    w.setWindowTitle(QStringLiteral("Korvane"));
    QCOMPARE(w.titleBar()->titleLabel()->text(), QStringLiteral("Korvane"));
    QVERIFY(w.resizeEnable());
}

void TestFrameless::dragByTitleBar()
{
    FramelessMainWindow w;
    w.setCentralWidget(new QLabel(QStringLiteral("content")));
    showAt(w, QRect(100, 100, 400, 300));

    const QPoint spot = titleBarSpot(w, w.titleBarWidget());
    press(w, spot);
    moveTo(w, spot + QPoint(60, 40));
    QCOMPARE(w.geometry(), QRect(160, 140, 400, 300));
    // The window is now 60, 40 further; the same global point is the original spot locally.
    moveTo(w, spot + QPoint(-10, 5));
    QCOMPARE(w.geometry(), QRect(150, 145, 400, 300));
    release(w, spot);
    // Moving without the button held no longer drags.
    moveTo(w, spot + QPoint(30, 30));
    QCOMPARE(w.geometry(), QRect(150, 145, 400, 300));
}

void TestFrameless::dragFromButtonDoesNotMove()
{
    FramelessMainWindow w;
    showAt(w, QRect(100, 100, 400, 300));
    QAbstractButton *min = w.titleBar()->minimizeButton();
    const QPoint spot = min->mapTo(&w, min->rect().center());
    press(w, spot);
    moveTo(w, spot + QPoint(-50, 20));
    release(w, spot + QPoint(-50, 20));
    QCOMPARE(w.geometry().topLeft(), QPoint(100, 100));
}

void TestFrameless::resizeByFrame_data()
{
    QTest::addColumn<QPoint>("start");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected");
    // Window at 100, 100, 400 x 300.
    QTest::newRow("right edge") << QPoint(398, 150) << QPoint(50, 0) << QRect(100, 100, 450, 300);
    QTest::newRow("bottom edge") << QPoint(200, 298) << QPoint(0, 40) << QRect(100, 100, 400, 340);
    QTest::newRow("bottom right") << QPoint(398, 298) << QPoint(30, 20) << QRect(100, 100, 430, 320);
    QTest::newRow("left edge") << QPoint(1, 150) << QPoint(-30, 0) << QRect(70, 100, 430, 300);
    QTest::newRow("left edge inwards") << QPoint(2, 150) << QPoint(40, 0) << QRect(140, 100, 360, 300);
    QTest::newRow("top edge") << QPoint(200, 1) << QPoint(0, -20) << QRect(100, 80, 400, 320);
    QTest::newRow("top left") << QPoint(1, 1) << QPoint(10, 10) << QRect(110, 110, 390, 290);
}

void TestFrameless::resizeByFrame()
{
    QFETCH(QPoint, start);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);

    FramelessMainWindow w;
    w.setCentralWidget(new QLabel(QStringLiteral("content")));
    w.setMinimumSize(200, 150);
    showAt(w, QRect(100, 100, 400, 300));
    QVERIFY(w.cursor().shape() == Qt::ArrowCursor);

    press(w, start);
    // The native window has moved when the left or top edge moves, so aim by global position.
    const QPoint global = QPoint(100, 100) + start + delta;
    QTest::mouseMove(w.windowHandle(), w.windowHandle()->mapFromGlobal(global));
    QCOMPARE(w.geometry(), expected);
    release(w, w.windowHandle()->mapFromGlobal(global));
    QCOMPARE(w.geometry(), expected);
}

void TestFrameless::resizeStopsAtMinimum()
{
    FramelessMainWindow w;
    w.setMinimumSize(200, 150);
    showAt(w, QRect(100, 100, 400, 300));
    press(w, QPoint(1, 150));
    moveTo(w, QPoint(351, 150));                       // would leave 50 pixels
    QCOMPARE(w.geometry(), QRect(300, 100, 200, 300)); // the right edge stays put
    release(w, QPoint(51, 150));
}

void TestFrameless::resizeSwitchedOff()
{
    FramelessMainWindow w;
    w.setResizeEnable(false);
    QVERIFY(!w.resizeEnable());
    showAt(w, QRect(100, 100, 400, 300));
    moveTo(w, QPoint(398, 298));
    QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    press(w, QPoint(398, 298));
    moveTo(w, QPoint(448, 338));
    release(w, QPoint(448, 338));
    QCOMPARE(w.geometry(), QRect(100, 100, 400, 300));

    // Switched on again, the same gesture resizes.
    w.setResizeEnable(true);
    moveTo(w, QPoint(398, 298));
    QCOMPARE(w.cursor().shape(), Qt::SizeFDiagCursor);
    press(w, QPoint(398, 298));
    moveTo(w, QPoint(448, 338));
    release(w, QPoint(448, 338));
    QCOMPARE(w.geometry(), QRect(100, 100, 450, 340));
}

class ClickLabel : public QLabel
{
public:
    using QLabel::QLabel;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        ++presses;
        QLabel::mousePressEvent(e);
    }
};

void TestFrameless::pressInsideReachesContent()
{
    FramelessMainWindow w;
    auto *content = new ClickLabel(QStringLiteral("content"));
    w.setCentralWidget(content);
    showAt(w, QRect(100, 100, 400, 300));
    const QPoint inside = content->mapTo(&w, content->rect().center());
    press(w, inside);
    moveTo(w, inside + QPoint(20, 20));
    release(w, inside + QPoint(20, 20));
    QCOMPARE(content->presses, 1);
    QCOMPARE(w.geometry(), QRect(100, 100, 400, 300));

    // At the very edge of the content the frame takes the press; switched off, the content does.
    const QPoint edge(w.width() - 2, inside.y());
    QCOMPARE(w.childAt(edge), content);
    press(w, edge);
    release(w, edge);
    QCOMPARE(content->presses, 1);
    w.setResizeEnable(false);
    press(w, edge);
    release(w, edge);
    QCOMPARE(content->presses, 2);
}

void TestFrameless::closeButtonDefaultAndRewired()
{
    FramelessMainWindow w;
    showAt(w, QRect(100, 100, 400, 300));
    TitleBar *bar = w.titleBar();
    QVERIFY(bar->isDefaultCloseEnabled());
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    QVERIFY(!w.isVisible());

    showAt(w, QRect(100, 100, 400, 300));
    int hidden = 0;
    bar->setDefaultCloseEnabled(false);
    connect(bar, &TitleBar::closeClicked, &w, [&] {
        ++hidden;
        w.hide();
    });
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    QCOMPARE(hidden, 1);
    QVERIFY(!w.isVisible());

    // And back to closing, with the custom handler removed.
    showAt(w, QRect(100, 100, 400, 300));
    disconnect(bar, &TitleBar::closeClicked, &w, nullptr);
    bar->setDefaultCloseEnabled(true);
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    QCOMPARE(hidden, 1);
    QVERIFY(!w.isVisible());
}

void TestFrameless::maximizeButton()
{
    FramelessMainWindow w;
    showAt(w, QRect(100, 100, 400, 300));
    auto *max = qobject_cast<TitleBarButton *>(w.titleBar()->maximizeButton());
    QCOMPARE(max->glyph(), TitleBarButton::Maximize);
    QTest::mouseClick(max, Qt::LeftButton);
    QTRY_VERIFY(w.isMaximized());
    QCOMPARE(max->glyph(), TitleBarButton::Restore);
    QTRY_VERIFY(w.geometry() != QRect(100, 100, 400, 300));

    // A maximised window is neither dragged nor resized.
    const QRect maximized = w.geometry();
    const QPoint spot = titleBarSpot(w, w.titleBarWidget());
    press(w, spot);
    moveTo(w, spot + QPoint(40, 40));
    release(w, spot + QPoint(40, 40));
    QCOMPARE(w.geometry(), maximized);

    QTest::mouseClick(max, Qt::LeftButton);
    QTRY_VERIFY(!w.isMaximized());
    QCOMPARE(max->glyph(), TitleBarButton::Maximize);
}

void TestFrameless::doubleClickTitleBar()
{
    FramelessMainWindow w;
    showAt(w, QRect(100, 100, 400, 300));
    const QPoint spot = titleBarSpot(w, w.titleBarWidget());
    QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, spot);
    QTRY_VERIFY(w.isMaximized());
    QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, titleBarSpot(w, w.titleBarWidget()));
    QTRY_VERIFY(!w.isMaximized());

    // Without a maximise button (a dialog's bar) a double click changes nothing.
    FramelessDialog d;
    showAt(d, QRect(200, 200, 300, 200));
    QTest::mouseDClick(d.windowHandle(), Qt::LeftButton, {}, titleBarSpot(d, d.titleBarWidget()));
    QVERIFY(!d.isMaximized());
    QCOMPARE(d.geometry(), QRect(200, 200, 300, 200));
}

void TestFrameless::replaceTitleBar()
{
    FramelessMainWindow w;
    QPointer<QWidget> old = w.titleBarWidget();
    auto *custom = new QLabel(QStringLiteral("custom bar"));
    custom->setFixedHeight(48);
    w.setTitleBar(custom);
    QCOMPARE(w.titleBarWidget(), custom);
    QCOMPARE(w.titleBar(), nullptr);
    QTRY_VERIFY(old.isNull());
    w.setCentralWidget(new QLabel(QStringLiteral("content")));
    showAt(w, QRect(100, 100, 400, 300));

    const QPoint spot = titleBarSpot(w, custom);
    press(w, spot);
    moveTo(w, spot + QPoint(25, 15));
    release(w, spot); // where the pointer now is, over the moved window
    QCOMPARE(w.geometry(), QRect(125, 115, 400, 300));
}

void TestFrameless::dialogTitleBarFollowsHost()
{
    FramelessDialog d;
    auto *layout = new QVBoxLayout(&d);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new QWidget(&d);
    panel->setObjectName(QStringLiteral("other_widget_main"));
    auto *inner = new QVBoxLayout(panel);
    inner->setContentsMargins(15, 48, 15, 15);
    inner->addWidget(new QLabel(QStringLiteral("settings")));
    layout->addWidget(panel);

    TitleBar *bar = d.titleBar();
    QVERIFY(bar);
    QCOMPARE(bar->buttons(), TitleBar::Buttons(TitleBar::CloseButton));
    d.setTitleBarHost(panel);
    QCOMPARE(bar->parentWidget(), panel);
    d.resize(300, 200);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTRY_COMPARE(bar->geometry(), QRect(0, 0, panel->width(), bar->height()));
    QVERIFY(bar->isVisible());

    d.resize(420, 260);
    QTRY_COMPARE(bar->geometry(), QRect(0, 0, panel->width(), bar->height()));
    QCOMPARE(panel->width(), 420);

    // Set by hand the way a form would, the bar follows too.
    bar->setParent(&d);
    bar->show();
    QCOMPARE(bar->geometry(), QRect(0, 0, 420, bar->height()));

    // The close button closes (rejects) the dialog.
    QSignalSpy rejected(&d, &QDialog::rejected);
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    QCOMPARE(rejected.count(), 1);
    QVERIFY(!d.isVisible());
}

void TestFrameless::dialogDragAndResizeSwitch()
{
    QWidget owner;
    FramelessDialog d(&owner);
    QVERIFY(d.windowFlags() & Qt::FramelessWindowHint);
    showAt(d, QRect(200, 200, 300, 200));
    const QPoint spot = titleBarSpot(d, d.titleBarWidget());
    press(d, spot);
    moveTo(d, spot + QPoint(-20, 30));
    release(d, spot);
    QCOMPARE(d.geometry(), QRect(180, 230, 300, 200));

    d.setResizeEnable(false);
    press(d, QPoint(298, 100));
    moveTo(d, QPoint(340, 100));
    release(d, QPoint(340, 100));
    QCOMPARE(d.geometry(), QRect(180, 230, 300, 200));
}

QTEST_MAIN(TestFrameless)
#include "tst_frameless.moc"
