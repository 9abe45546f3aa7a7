#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// The on/off switch: a pill-shaped track with a round knob that slides right when on.
// toggled() follows user clicks (and Space on a focused switch) only; setChecked() never emits it.
// It takes focus like a check box and draws a ring while it has it; the stylesheet may set the
// ring's colour (qproperty-focusColor).
class SwitchButton : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor focusColor READ focusColor WRITE setFocusColor)
public:
    explicit SwitchButton(QWidget *parent = nullptr);

    bool isChecked() const { return checked; }
    void setChecked(bool check);

    // Forms call this with an empty text; the switch shows no text.
    void setText(const QString &value);

    QSize sizeHint() const override;

    QColor focusColor() const { return m_focusColor; }
    void setFocusColor(const QColor &colour);

signals:
    void toggled(bool checked);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void startAnimation();
    void toggleByUser();

    bool checked = false;
    QColor selectionColor{0x07, 0xc1, 0x60};
    QVariantAnimation *animation;
    QColor m_focusColor{0x1a, 0x73, 0xe8};
};
