#pragma once

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QStyle>
#include <functional>
#include <memory>

#include "frameless_dialog.h"

class QAbstractButton;
class Ui_Dialog;

// The message dialog of both programs: icon, word-wrapped text (plain or HTML) and a row of
// standard buttons. Its result is the role of the button that ended it (Ok, Cancel, Yes, No);
// any other way of closing gives Cancel.
class MyMessagebox : public FramelessDialog
{
    Q_OBJECT
public:
    static constexpr int maxWidth = 600;

    MyMessagebox(QWidget *parent, const QString &title, const QString &text,
                 QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::Ok,
                 QStyle::StandardPixmap icon_type = QStyle::SP_MessageBoxInformation);
    ~MyMessagebox() override;

    QMessageBox::StandardButton selectedResult() const { return m_result; }

public slots:
    void accept() override;
    void reject() override;

private slots:
    void on_button_clicked(QAbstractButton *button);

private:
    static bool styledByOwner(const QWidget *parent);
    static QString flatStylesheet();
    int naturalTextWidth() const;
    void fitToContents();

    std::unique_ptr<Ui_Dialog> ui;
    QMessageBox::StandardButton m_result = QMessageBox::Cancel;
};

// Shows a modal MyMessagebox with a beep and returns QMessageBox::Ok, Cancel, Yes or No.
int MsgBox(QWidget *parent, const QString &title, const QString &text,
           QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::Ok,
           QStyle::StandardPixmap icon_type = QStyle::SP_MessageBoxInformation);

// For text from outside (a platform, the network, a file, or a message built around one): the same
// text when the box would show it as plain text anyway, else an HTML form of it that shows every
// character as it is, line breaks kept. Never markup from the text itself.
QString plainMessage(const QString &text);

// For tests of code that asks the user: while a hook is set, MsgBox does not open a dialog and
// returns what the hook returns. An empty function removes the hook.
using MsgBoxHook = std::function<int(QWidget *parent, const QString &title, const QString &text,
                                     QDialogButtonBox::StandardButtons buttons)>;
void setMsgBoxHook(MsgBoxHook hook);
// The icon of the last box MsgBox showed or handed to the hook.
QStyle::StandardPixmap lastMsgBoxIcon();
