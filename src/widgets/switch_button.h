#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// The on/off switch: a pill-shaped track with a round knob that slides right when on.
// toggled() follows user clicks only; setChecked() never emits it.
class SwitchButton : public QWidget
{
    Q_OBJECT
public:
    explicit SwitchButton(QWidget *parent = nullptr);

    bool isChecked() const { return checked; }
    void setChecked(bool check);

    // Forms call this with an empty text; the switch shows no text.
    void setText(const QString &value);

    QSize sizeHint() const override;

signals:
    void toggled(bool checked);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void startAnimation();

    bool checked = false;
    QColor selectionColor{0x07, 0xc1, 0x60};
    QVariantAnimation *animation;
};
