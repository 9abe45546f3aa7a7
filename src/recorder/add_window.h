#pragma once

#include "frameless_dialog.h"

class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

// "添加主播": one field for the address (or share text) of a streamer to add. It only collects the
// text; the main window resolves it.
class AddWindow final : public FramelessDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(AddWindow)

public:
    class Ui_Form
    {
    public:
        QVBoxLayout *verticalLayout = nullptr;
        QWidget *other_widget_main = nullptr;
        QVBoxLayout *verticalLayout_2 = nullptr;
        QFormLayout *formLayout = nullptr;
        QLabel *label = nullptr;
        QLineEdit *lineEdit_link = nullptr;
        QLabel *label_2 = nullptr;
        QSpacerItem *verticalSpacer = nullptr;
        QDialogButtonBox *buttonBox = nullptr;

        void setupUi(QDialog *Form);
    };

    explicit AddWindow(QWidget *parent = nullptr);
    ~AddWindow() override;

    const Ui_Form &form() const { return ui; }
    QLineEdit *lineEdit_link() const { return ui.lineEdit_link; }

    // The help text: the address forms the adapters accept, with their hosts.
    static QString helpText();

public slots:
    // An empty field keeps the dialog open, silently.
    void accept() override;

private:
    Ui_Form ui;
};
