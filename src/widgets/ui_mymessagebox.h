#pragma once

class QDialog;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

// The message box form, built in code with the object names the stylesheet selects on.
class Ui_Dialog
{
public:
    QVBoxLayout *verticalLayout = nullptr;
    QWidget *msgbox_widget_main = nullptr;
    QVBoxLayout *verticalLayout_main = nullptr;
    QWidget *widget_top = nullptr;
    QHBoxLayout *horizontalLayout_top = nullptr;
    QWidget *widget_2 = nullptr;
    QVBoxLayout *verticalLayout_icon = nullptr;
    QLabel *label_icon = nullptr;
    QLabel *label_text = nullptr;
    QWidget *widget_bottom = nullptr;
    QHBoxLayout *horizontalLayout_bottom = nullptr;
    QDialogButtonBox *buttonBox = nullptr;

    void setupUi(QDialog *Dialog);
};
