#include <QSignalSpy>
#include <QVariantAnimation>
#include <QtTest>

#include "switch_button.h"
#include "test_wait.h"

namespace {

QVariantAnimation *animationOf(SwitchButton &s)
{
    return s.findChild<QVariantAnimation *>();
}

bool settle(SwitchButton &s)
{
    return QTest::qWaitFor([&] { return animationOf(s)->state() == QAbstractAnimation::Stopped; },
                           testwait::scaled(3000));
}

QColor pixel(SwitchButton &s, int x, int y)
{
    const QImage image = s.grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(int(x * dpr), int(y * dpr));
}

} // namespace

Q_DECLARE_METATYPE(Qt::MouseButton)

class TestSwitchButton : public QObject
{
    Q_OBJECT
private slots:
    void initialState();
    void setCheckedEmitsNothing();
    void setCheckedSameValueStartsNothing();
    void revertingHandlerCausesNoSecondSignal();
    void leftClickToggles();
    void releaseOutsideStillToggles();
    void otherButtonsDoNothing_data();
    void otherButtonsDoNothing();
    void disabledIgnoresClicks();
    void painting_data();
    void painting();
    void twoQuickClicks();
    void spaceTogglesAFocusedSwitch();
    void focusDrawsARing();
};

void TestSwitchButton::initialState()
{
    SwitchButton s;
    QVERIFY(!s.isChecked());
    QCOMPARE(s.size(), QSize(36, 18));
    QCOMPARE(s.minimumSize(), s.maximumSize());
    QCOMPARE(s.cursor().shape(), Qt::PointingHandCursor);
    // Reached with Tab and by a click, like a check box.
    QCOMPARE(s.focusPolicy(), Qt::StrongFocus);
    QVariantAnimation *a = animationOf(s);
    QVERIFY(a);
    QCOMPARE(a->startValue().toInt(), 0);
    QCOMPARE(a->endValue().toInt(), 18);
    QCOMPARE(a->duration(), 80);
    QCOMPARE(a->currentValue().toInt(), 0);
    s.setText(QString()); // accepted and ignored
    QVERIFY(!s.isChecked());
}

void TestSwitchButton::setCheckedEmitsNothing()
{
    SwitchButton s;
    QSignalSpy spy(&s, &SwitchButton::toggled);
    s.setChecked(true);
    QVERIFY(s.isChecked());
    QCOMPARE(animationOf(s)->direction(), QAbstractAnimation::Forward);
    QCOMPARE(animationOf(s)->state(), QAbstractAnimation::Running);
    QVERIFY(settle(s));
    QCOMPARE(animationOf(s)->currentValue().toInt(), 18);

    s.setChecked(false);
    QVERIFY(!s.isChecked());
    QCOMPARE(animationOf(s)->direction(), QAbstractAnimation::Backward);
    QVERIFY(settle(s));
    QCOMPARE(animationOf(s)->currentValue().toInt(), 0);
    QCOMPARE(spy.count(), 0);
}

void TestSwitchButton::setCheckedSameValueStartsNothing()
{
    SwitchButton s;
    s.setChecked(false);
    QCOMPARE(animationOf(s)->state(), QAbstractAnimation::Stopped);
    s.setChecked(true);
    QVERIFY(settle(s));
    s.setChecked(true);
    QCOMPARE(animationOf(s)->state(), QAbstractAnimation::Stopped);
    QCOMPARE(animationOf(s)->currentValue().toInt(), 18);
}

void TestSwitchButton::revertingHandlerCausesNoSecondSignal()
{
    // The card refuses a switch-on by turning the switch back off from its handler.
    SwitchButton s;
    QSignalSpy spy(&s, &SwitchButton::toggled);
    connect(&s, &SwitchButton::toggled, &s, [&s](bool on) {
        if (on)
            s.setChecked(false);
    });
    QTest::mouseClick(&s, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(!s.isChecked());
    QVERIFY(settle(s));
    QCOMPARE(animationOf(s)->currentValue().toInt(), 0);
}

void TestSwitchButton::leftClickToggles()
{
    SwitchButton s;
    QSignalSpy spy(&s, &SwitchButton::toggled);
    QTest::mouseClick(&s, Qt::LeftButton);
    QVERIFY(s.isChecked());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(settle(s));
    QTest::mouseClick(&s, Qt::LeftButton);
    QVERIFY(!s.isChecked());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
}

void TestSwitchButton::releaseOutsideStillToggles()
{
    SwitchButton s;
    QSignalSpy spy(&s, &SwitchButton::toggled);
    QTest::mousePress(&s, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!s.isChecked()); // the press alone does nothing
    QTest::mouseRelease(&s, Qt::LeftButton, {}, QPoint(200, 90));
    QVERIFY(s.isChecked());
    QCOMPARE(spy.count(), 1);
}

void TestSwitchButton::otherButtonsDoNothing_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void TestSwitchButton::otherButtonsDoNothing()
{
    QFETCH(Qt::MouseButton, button);
    SwitchButton s;
    QSignalSpy spy(&s, &SwitchButton::toggled);
    QTest::mouseClick(&s, button);
    QVERIFY(!s.isChecked());
    QCOMPARE(spy.count(), 0);
    QCOMPARE(animationOf(s)->state(), QAbstractAnimation::Stopped);
}

void TestSwitchButton::disabledIgnoresClicks()
{
    SwitchButton s;
    s.setChecked(true);
    QVERIFY(settle(s));
    s.setEnabled(false);
    QSignalSpy spy(&s, &SwitchButton::toggled);
    QTest::mouseClick(&s, Qt::LeftButton);
    QVERIFY(s.isChecked());
    QCOMPARE(spy.count(), 0);
    QCOMPARE(animationOf(s)->state(), QAbstractAnimation::Stopped);
}

void TestSwitchButton::painting_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QColor>("track");
    QTest::addColumn<QColor>("knob");
    QTest::newRow("on") << true << true << QColor(0x07, 0xc1, 0x60) << QColor(255, 255, 255);
    QTest::newRow("off") << true << false << QColor(0xd5, 0xd5, 0xd5) << QColor(255, 255, 255);
    QTest::newRow("disabled on") << false << true << QColor(0xe4, 0xe4, 0xe4) << QColor(240, 240, 240);
    QTest::newRow("disabled off") << false << false << QColor(0xe4, 0xe4, 0xe4) << QColor(240, 240, 240);
}

void TestSwitchButton::painting()
{
    QFETCH(bool, enabled);
    QFETCH(bool, checked);
    QFETCH(QColor, track);
    QFETCH(QColor, knob);

    SwitchButton s;
    s.setChecked(checked);
    QVERIFY(settle(s));
    s.setEnabled(enabled);

    // Knob of radius 7 centred at x 9 (off) or 27 (on); the track shows on the other side.
    const int knobX = checked ? 27 : 9;
    const int trackX = checked ? 6 : 30;
    QCOMPARE(pixel(s, knobX, 9), knob);
    QCOMPARE(pixel(s, knobX + 5, 9), knob);
    QCOMPARE(pixel(s, trackX, 9), track);
    QCOMPARE(pixel(s, 18, 2), track); // between the knob and the edge, above the knob
    // Rounded ends: the corner pixel lies outside the pill.
    QVERIFY(pixel(s, 0, 0) != track);
    QVERIFY(pixel(s, 35, 17) != track);
}

void TestSwitchButton::twoQuickClicks()
{
    SwitchButton s;
    QSignalSpy spy(&s, &SwitchButton::toggled);
    QVariantAnimation *a = animationOf(s);

    QTest::mouseClick(&s, Qt::LeftButton);
    QCOMPARE(a->state(), QAbstractAnimation::Running);
    // Half-way through the slide (no event loop runs in between, so time stands still).
    a->setCurrentTime(40);
    QCOMPARE(a->currentValue().toInt(), 9);

    QTest::mouseClick(&s, Qt::LeftButton);
    QVERIFY(!s.isChecked());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    // The knob turns back from where it is instead of jumping to an end.
    QCOMPARE(a->state(), QAbstractAnimation::Running);
    QCOMPARE(a->direction(), QAbstractAnimation::Backward);
    QCOMPARE(a->currentValue().toInt(), 9);
    // The track already shows the new state while the knob is mid-way.
    QCOMPARE(pixel(s, 32, 9), QColor(0xd5, 0xd5, 0xd5));
    QCOMPARE(pixel(s, 18, 9), QColor(255, 255, 255));

    QVERIFY(settle(s));
    QCOMPARE(a->currentValue().toInt(), 0);
}

void TestSwitchButton::spaceTogglesAFocusedSwitch()
{
    SwitchButton s;
    QSignalSpy spy(&s, &SwitchButton::toggled);
    QTest::keyClick(&s, Qt::Key_Space);
    QVERIFY(s.isChecked());
    QTest::keyClick(&s, Qt::Key_Space);
    QVERIFY(!s.isChecked());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    // Other keys do nothing; a disabled switch takes no keys.
    QTest::keyClick(&s, Qt::Key_Return);
    QTest::keyClick(&s, Qt::Key_A);
    s.setEnabled(false);
    QTest::keyClick(&s, Qt::Key_Space);
    QVERIFY(!s.isChecked());
    QCOMPARE(spy.count(), 2);
}

void TestSwitchButton::focusDrawsARing()
{
    QWidget window;
    auto *s = new SwitchButton(&window);
    auto *other = new SwitchButton(&window);
    other->move(0, 40);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(other->hasFocus());
    const QColor track(0xd5, 0xd5, 0xd5);
    QCOMPARE(pixel(*s, 1, 9), track);
    s->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(s->hasFocus());
    QCOMPARE(pixel(*s, 1, 9), s->focusColor());
    QCOMPARE(pixel(*s, 18, 1), s->focusColor());
    QCOMPARE(pixel(*s, 18, 9), track); // inside the ring the track is as before
    // The stylesheet may choose the colour.
    window.setStyleSheet(QStringLiteral("SwitchButton { qproperty-focusColor: #ff8800; }"));
    QCOMPARE(s->focusColor(), QColor(0xff, 0x88, 0x00));
    QCOMPARE(pixel(*s, 1, 9), QColor(0xff, 0x88, 0x00));
    other->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(!s->hasFocus());
    QCOMPARE(pixel(*s, 1, 9), track);
}

QTEST_MAIN(TestSwitchButton)
#include "tst_switch_button.moc"
