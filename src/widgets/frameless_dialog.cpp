#include "frameless_dialog.h"

#include <QEvent>

#include "frameless_helper.h"
#include "title_bar.h"

FramelessDialog::FramelessDialog(QWidget *parent) : QDialog(parent)
{
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::FramelessWindowHint);
    m_helper = new FramelessHelper(this);
    auto *bar = new TitleBar(this, this);
    bar->setButtons(TitleBar::CloseButton);
    setTitleBar(bar);
}

FramelessDialog::~FramelessDialog() = default;

TitleBar *FramelessDialog::titleBar() const
{
    return qobject_cast<TitleBar *>(m_titleBar.data());
}

void FramelessDialog::setTitleBar(QWidget *titleBar)
{
    if (titleBar == m_titleBar)
        return;
    QWidget *host = m_host ? m_host.data() : this;
    if (m_titleBar) {
        m_titleBar->removeEventFilter(this);
        m_titleBar->hide();
        m_titleBar->deleteLater();
    }
    m_titleBar = titleBar;
    m_helper->setTitleBar(titleBar);
    if (!titleBar)
        return;
    if (titleBar->parentWidget() != host)
        titleBar->setParent(host);
    titleBar->installEventFilter(this);
    host->installEventFilter(this);
    m_host = host;
    placeTitleBar();
    titleBar->show();
}

void FramelessDialog::setTitleBarHost(QWidget *host)
{
    if (!m_titleBar || !host)
        return;
    m_titleBar->setParent(host); // the ParentChange handler below adopts the new host
    m_titleBar->show();
}

void FramelessDialog::setResizeEnable(bool enable)
{
    m_helper->setResizeEnable(enable);
}

bool FramelessDialog::resizeEnable() const
{
    return m_helper->resizeEnable();
}

void FramelessDialog::placeTitleBar()
{
    if (!m_titleBar || !m_host)
        return;
    const int h =
        m_titleBar->maximumHeight() < QWIDGETSIZE_MAX ? m_titleBar->maximumHeight() : m_titleBar->sizeHint().height();
    m_titleBar->setGeometry(0, 0, m_host->width(), h);
    m_titleBar->raise();
}

bool FramelessDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (m_titleBar && watched == m_titleBar) {
        if (event->type() == QEvent::ParentChange) {
            // The bar was moved into a panel (or back): follow that panel's width from now on.
            if (m_host)
                m_host->removeEventFilter(this);
            m_host = m_titleBar->parentWidget();
            if (m_host)
                m_host->installEventFilter(this);
            placeTitleBar();
        } else if (event->type() == QEvent::Resize) {
            placeTitleBar();
        }
    } else if (watched == m_host && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        placeTitleBar();
    }
    return QDialog::eventFilter(watched, event);
}
