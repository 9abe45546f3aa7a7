#include "frameless_window.h"

#include "frameless_helper.h"
#include "title_bar.h"

FramelessMainWindow::FramelessMainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint);
    m_helper = new FramelessHelper(this);
    setTitleBar(new TitleBar(this, this));
}

FramelessMainWindow::~FramelessMainWindow() = default;

TitleBar *FramelessMainWindow::titleBar() const
{
    return qobject_cast<TitleBar *>(m_titleBar);
}

void FramelessMainWindow::setTitleBar(QWidget *titleBar)
{
    if (titleBar == m_titleBar)
        return;
    // QMainWindow deletes the menu widget it replaces.
    setMenuWidget(titleBar);
    m_titleBar = titleBar;
    m_helper->setTitleBar(titleBar);
}

void FramelessMainWindow::setResizeEnable(bool enable)
{
    m_helper->setResizeEnable(enable);
}

bool FramelessMainWindow::resizeEnable() const
{
    return m_helper->resizeEnable();
}
