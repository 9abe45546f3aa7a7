#pragma once

#include "frameless_dialog.h"

class QLabel;

// "赞助作者": a thank-you line and the author's tipping code.
class ZanZhuWindow final : public FramelessDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(ZanZhuWindow)

public:
    class Ui_Form
    {
    public:
        QLabel *label = nullptr;
        QLabel *label_2 = nullptr;

        void setupUi(QWidget *Form);
    };

    explicit ZanZhuWindow(QWidget *parent = nullptr);
    ~ZanZhuWindow() override;

    const Ui_Form &form() const { return ui; }

private:
    Ui_Form ui;
};
