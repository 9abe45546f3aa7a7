// The title bar where it meets the resize band, its texts, and the dialog buttons' look.
#include <QDialogButtonBox>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include "frameless_helper.h"
#include "frameless_window.h"
#include "mymessagebox.h"
#include "resources.h"
#include "title_bar.h"

namespace {

// A desktop whose style puts stock icons on dialog buttons, as X11 desktops do (offscreen does not).
class IconButtonsStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

void click(QWidget &w, QPoint pos)
{
    QTest::mousePress(w.windowHandle(), Qt::LeftButton, {}, pos);
    QTest::mouseRelease(w.windowHandle(), Qt::LeftButton, {}, pos);
}

} // namespace

class TestTitleBarEdges : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initResources();
        QApplication::setStyle(new IconButtonsStyle(QStringLiteral("fusion")));
    }

    void buttonsWinOverTheBand_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("where");
        for (const char *button : {"close", "maximize", "minimize", "menu"}) {
            for (const char *where : {"top edge", "top right"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(button), QLatin1String(where))))
                    << QString::fromLatin1(button) << QString::fromLatin1(where);
        }
        QTest::newRow("close, right edge") << QStringLiteral("close") << QStringLiteral("right edge");
    }

    void buttonsWinOverTheBand()
    {
        QFETCH(QString, button);
        QFETCH(QString, where);
        FramelessMainWindow w;
        w.setCentralWidget(new QLabel(QStringLiteral("content")));
        w.titleBar()->setButtons(TitleBar::MenuButton | TitleBar::MinimizeButton | TitleBar::MaximizeButton |
                                 TitleBar::CloseButton);
        w.titleBar()->setDefaultCloseEnabled(false); // count the clicks, keep the window
        w.setGeometry(100, 100, 600, 400);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAbstractButton *target = button == QLatin1String("close")      ? w.titleBar()->closeButton()
                                  : button == QLatin1String("maximize") ? w.titleBar()->maximizeButton()
                                  : button == QLatin1String("minimize") ? w.titleBar()->minimizeButton()
                                                                        : w.titleBar()->menuButton();
        const QRect r(target->mapTo(&w, QPoint(0, 0)), target->size());
        QVERIFY2(r.top() < w.framelessHelper()->borderWidth(), "the buttons sit in the band's reach");
        QPoint pos = where == QLatin1String("top edge")    ? QPoint(r.center().x(), 0)
                     : where == QLatin1String("top right") ? QPoint(r.right(), 0)
                                                           : QPoint(r.right(), r.center().y());
        QCOMPARE(w.childAt(pos), static_cast<QWidget *>(target));
        const QRect before = w.geometry();
        QSignalSpy clicked(target, &QAbstractButton::clicked);
        QSignalSpy closeClicked(w.titleBar(), &TitleBar::closeClicked);
        click(w, pos);
        QCOMPARE(clicked.count(), 1);
        if (button == QLatin1String("close"))
            QCOMPARE(closeClicked.count(), 1);
        if (button == QLatin1String("close") || button == QLatin1String("menu"))
            QCOMPARE(w.geometry(), before);
        // No resize cursor over a button.
        QTest::mouseMove(w.windowHandle(), pos);
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
    }

    void menuButtonTooltipIsChinese()
    {
        FramelessMainWindow w;
        QCOMPARE(w.titleBar()->menuButton()->toolTip(), QStringLiteral("菜单"));
    }

    void dialogButtonsShowNoIcons()
    {
        FramelessMainWindow window;
        loadStylesheet(&window, flatStylesheetPath());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MyMessagebox box(&window, QStringLiteral("提示"), QStringLiteral("是否要退出？"),
                         QDialogButtonBox::Ok | QDialogButtonBox::Cancel, QStyle::SP_MessageBoxQuestion);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QList<QAbstractButton *> buttons = box.findChild<QDialogButtonBox *>()->buttons();
        QCOMPARE(buttons.size(), 2);
        // Without the stylesheet this desktop's buttons do carry icons.
        QDialogButtonBox unstyled(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QVERIFY(!unstyled.buttons().first()->icon().isNull());
        for (QAbstractButton *b : buttons)
            QVERIFY2(b->icon().isNull(), qPrintable(b->text()));
        // A box without an owner (the start-up messages) takes the sheet itself: no icons either.
        MyMessagebox orphan(nullptr, QStringLiteral("提示"), QStringLiteral("启动失败！"));
        for (QAbstractButton *b : orphan.findChild<QDialogButtonBox *>()->buttons())
            QVERIFY2(b->icon().isNull(), qPrintable(b->text()));
        // The style the buttons are drawn with says so too.
        QCOMPARE(box.findChild<QDialogButtonBox *>()->style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons,
                                                                         nullptr, box.findChild<QDialogButtonBox *>()),
                 0);
    }
};

QTEST_MAIN(TestTitleBarEdges)
#include "tst_title_bar_edges.moc"
