#pragma once

#include "frameless_dialog.h"

class QLabel;

// "关于 Korvane": product name, version and the disclaimer.
class AboutWindow final : public FramelessDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(AboutWindow)

public:
    class Ui_Form
    {
    public:
        QLabel *label_2 = nullptr;
        QLabel *label_version = nullptr;
        QLabel *label = nullptr;

        void setupUi(QWidget *Form);
    };

    explicit AboutWindow(QWidget *parent = nullptr);
    ~AboutWindow() override;

    const Ui_Form &form() const { return ui; }

private:
    Ui_Form ui;
};
