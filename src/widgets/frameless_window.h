#pragma once

#include <QMainWindow>

class FramelessHelper;
class TitleBar;

// A frameless main window. Its title bar sits in the menu-widget slot, so the central widget lies
// below it; the window is dragged by the title bar and resized by its frame.
class FramelessMainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit FramelessMainWindow(QWidget *parent = nullptr);
    ~FramelessMainWindow() override;

    // The title bar the window starts with, or nullptr once it has been replaced by a widget that
    // is not a TitleBar.
    TitleBar *titleBar() const;
    QWidget *titleBarWidget() const { return m_titleBar; }

    // Replaces the title bar; the old one is deleted. The window takes ownership.
    void setTitleBar(QWidget *titleBar);

    void setResizeEnable(bool enable);
    bool resizeEnable() const;

    FramelessHelper *framelessHelper() const { return m_helper; }

private:
    FramelessHelper *m_helper;
    QWidget *m_titleBar = nullptr;
};
