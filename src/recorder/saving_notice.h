#pragma once

#include <QWidget>

class QLabel;

// The small notice shown while the tasks save what they have: "正在保存录制…" with the number of
// tasks still saving. It blocks nothing and takes no focus. Over the window when the window is
// shown, else in the middle of the screen (a window hidden to the tray has no place of its own).
class SavingNotice final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SavingNotice)

public:
    explicit SavingNotice(QWidget *window);

    void setCount(int tasks);
    QString text() const;
    // Centres the notice as described above; also done by setCount.
    void place();

private:
    QWidget *m_window;
    QLabel *m_label;
};
