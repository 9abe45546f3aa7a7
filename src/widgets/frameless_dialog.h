#pragma once

#include <QDialog>
#include <QPointer>

class FramelessHelper;
class TitleBar;

// A frameless dialog. Its title bar is laid over the top of the widget that holds it (the dialog
// itself, or a panel given to setTitleBarHost) and follows that widget's width; the content
// leaves room for it with a top margin. By default the bar shows the close button only.
class FramelessDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FramelessDialog(QWidget *parent = nullptr);
    ~FramelessDialog() override;

    // The title bar the dialog starts with, or nullptr once replaced by a widget that is not a
    // TitleBar.
    TitleBar *titleBar() const;
    QWidget *titleBarWidget() const { return m_titleBar; }

    // Replaces the title bar; the old one is deleted. The dialog takes ownership.
    void setTitleBar(QWidget *titleBar);

    // Moves the title bar into `host` (a child of the dialog), at its top, across its width.
    void setTitleBarHost(QWidget *host);

    void setResizeEnable(bool enable);
    bool resizeEnable() const;

    FramelessHelper *framelessHelper() const { return m_helper; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeTitleBar();

    FramelessHelper *m_helper;
    QPointer<QWidget> m_titleBar;
    QPointer<QWidget> m_host;
};
