#include "switch_button.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {

constexpr int kWidth = 36;
constexpr int kHeight = 18;
constexpr int kTravel = 18;
constexpr int kDurationMs = 80;

} // namespace

SwitchButton::SwitchButton(QWidget *parent) : QWidget(parent), animation(new QVariantAnimation(this))
{
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    animation->setStartValue(0);
    animation->setEndValue(kTravel);
    animation->setDuration(kDurationMs);
    connect(animation, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void SwitchButton::setChecked(bool check)
{
    if (check == checked)
        return;
    checked = check;
    startAnimation();
}

void SwitchButton::setText(const QString &) {}

QSize SwitchButton::sizeHint() const
{
    return {kWidth, kHeight};
}

void SwitchButton::setFocusColor(const QColor &colour)
{
    m_focusColor = colour;
    update();
}

void SwitchButton::startAnimation()
{
    // Reversing a running animation makes the knob turn back from where it is; start() on a
    // running animation does nothing.
    animation->setDirection(checked ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
    animation->start();
}

void SwitchButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    toggleByUser();
}

void SwitchButton::toggleByUser()
{
    checked = !checked;
    startAnimation();
    emit toggled(checked);
}

void SwitchButton::keyPressEvent(QKeyEvent *event)
{
    // Space works as on a check box; Enter is left to the dialog's default button.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        toggleByUser();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SwitchButton::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void SwitchButton::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SwitchButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    QColor track;
    QColor knob;
    if (isEnabled()) {
        track = checked ? selectionColor : QColor(0xd5, 0xd5, 0xd5);
        knob = QColor(255, 255, 255);
    } else {
        track = QColor(0xe4, 0xe4, 0xe4);
        knob = QColor(240, 240, 240);
    }
    p.setBrush(track);
    p.drawRoundedRect(QRectF(0, 0, kWidth, kHeight), 9, 9);
    if (hasFocus()) {
        // A ring inside the track's edge: the switch fills its whole size, so it cannot be outside.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(m_focusColor, 2));
        p.drawRoundedRect(QRectF(1, 1, kWidth - 2, kHeight - 2), 8, 8);
        p.setPen(Qt::NoPen);
    }

    const qreal offset = animation->currentValue().toReal();
    p.setBrush(knob);
    p.drawEllipse(QPointF(9 + offset, 9), 7, 7);
}
