#include "frameless_helper.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include "title_bar.h"

FramelessHelper::FramelessHelper(QWidget *window) : QObject(window), m_widget(window)
{
    m_widget->installEventFilter(this);
    attachWindow();
}

void FramelessHelper::setTitleBar(QWidget *titleBar)
{
    m_titleBar = titleBar;
}

void FramelessHelper::setResizeEnable(bool enable)
{
    m_resizeEnable = enable;
    if (!enable) {
        m_resizeEdges = NoEdge;
        updateCursor(NoEdge);
    }
}

void FramelessHelper::attachWindow()
{
    QWindow *handle = m_widget->windowHandle();
    if (handle == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = handle;
    if (m_window)
        m_window->installEventFilter(this);
}

bool FramelessHelper::canResize() const
{
    if (!m_resizeEnable)
        return false;
    if (m_widget->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return false;
    return m_widget->minimumSize() != m_widget->maximumSize();
}

QWidget *FramelessHelper::dragBar() const
{
    QWidget *bar = m_titleBar;
    if (!bar) {
        if (auto *mainWindow = qobject_cast<QMainWindow *>(m_widget))
            bar = mainWindow->menuWidget();
    }
    return bar && bar->isVisible() ? bar : nullptr;
}

bool FramelessHelper::isTitleBarButtonAt(const QPoint &pos) const
{
    QWidget *bar = dragBar();
    if (!bar)
        return false;
    for (QWidget *w = m_widget->childAt(pos); w && w != bar; w = w->parentWidget()) {
        if (qobject_cast<QAbstractButton *>(w))
            return bar->isAncestorOf(w);
    }
    return false;
}

int FramelessHelper::edgesAt(const QPoint &pos) const
{
    const QRect r = m_widget->rect();
    if (!r.contains(pos))
        return NoEdge;
    // The title bar's buttons sit in the top right corner: a click there is theirs, not the band's.
    if (isTitleBarButtonAt(pos))
        return NoEdge;
    int edges = NoEdge;
    if (pos.x() < m_border)
        edges |= Left;
    else if (pos.x() > r.right() - m_border)
        edges |= Right;
    if (pos.y() < m_border)
        edges |= Top;
    else if (pos.y() > r.bottom() - m_border)
        edges |= Bottom;
    return edges;
}

bool FramelessHelper::isDragArea(const QPoint &pos) const
{
    QWidget *bar = dragBar();
    if (!bar)
        return false;
    QWidget *hit = m_widget->childAt(pos);
    if (!hit || (hit != bar && !bar->isAncestorOf(hit)))
        return false;
    // Anything the user can click or type into keeps its mouse events.
    for (QWidget *w = hit; w && w != bar; w = w->parentWidget()) {
        if (qobject_cast<QAbstractButton *>(w) || w->focusPolicy() != Qt::NoFocus)
            return false;
    }
    return true;
}

void FramelessHelper::updateCursor(int edges)
{
    if (edges == m_cursorEdges)
        return;
    m_cursorEdges = edges;
    switch (edges) {
    case Left | Top:
    case Right | Bottom:
        m_widget->setCursor(Qt::SizeFDiagCursor);
        break;
    case Right | Top:
    case Left | Bottom:
        m_widget->setCursor(Qt::SizeBDiagCursor);
        break;
    case Left:
    case Right:
        m_widget->setCursor(Qt::SizeHorCursor);
        break;
    case Top:
    case Bottom:
        m_widget->setCursor(Qt::SizeVerCursor);
        break;
    default:
        m_widget->unsetCursor();
        break;
    }
}

QRect FramelessHelper::resizedGeometry(const QPoint &globalPos) const
{
    const QPoint delta = globalPos - m_pressGlobal;
    const QSize minSize = m_widget->minimumSize().expandedTo(m_widget->minimumSizeHint()).expandedTo(QSize(1, 1));
    const QSize maxSize = m_widget->maximumSize();
    QRect g = m_pressGeometry;
    if (m_resizeEdges & Left) {
        const int w = qBound(minSize.width(), m_pressGeometry.width() - delta.x(), maxSize.width());
        g.setLeft(m_pressGeometry.right() - w + 1);
    } else if (m_resizeEdges & Right) {
        g.setWidth(qBound(minSize.width(), m_pressGeometry.width() + delta.x(), maxSize.width()));
    }
    if (m_resizeEdges & Top) {
        const int h = qBound(minSize.height(), m_pressGeometry.height() - delta.y(), maxSize.height());
        g.setTop(m_pressGeometry.bottom() - h + 1);
    } else if (m_resizeEdges & Bottom) {
        g.setHeight(qBound(minSize.height(), m_pressGeometry.height() + delta.y(), maxSize.height()));
    }
    return g;
}

bool FramelessHelper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::WinIdChange:
        case QEvent::Show:
            attachWindow();
            break;
        case QEvent::Hide:
            m_dragging = false;
            m_resizeEdges = NoEdge;
            break;
        default:
            break;
        }
        return false;
    }
    if (watched != m_window || !m_window)
        return false;

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        const int edges = canResize() ? edgesAt(me->pos()) : NoEdge;
        if (edges != NoEdge) {
            m_resizeEdges = edges;
            m_pressGlobal = me->globalPos();
            m_pressGeometry = m_widget->geometry();
            return true;
        }
        if (isDragArea(me->pos()) && !(m_widget->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            // The window manager (X11, Wayland) moves the window itself where it can: on Wayland a
            // client cannot place its own window at all. Elsewhere the window follows the mouse.
            if (m_window->startSystemMove())
                return true;
            m_dragging = true;
            m_pressGlobal = me->globalPos();
            m_pressGeometry = m_widget->geometry();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonDblClick: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton || !isDragArea(me->pos()))
            return false;
        auto *bar = qobject_cast<TitleBar *>(m_titleBar);
        if (bar && (bar->buttons() & TitleBar::MaximizeButton)) {
            m_dragging = false;
            if (m_widget->isMaximized())
                m_widget->showNormal();
            else
                m_widget->showMaximized();
            return true;
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (m_resizeEdges != NoEdge) {
            if (me->buttons() & Qt::LeftButton) {
                m_widget->setGeometry(resizedGeometry(me->globalPos()));
                return true;
            }
            m_resizeEdges = NoEdge;
        }
        if (m_dragging) {
            if (me->buttons() & Qt::LeftButton) {
                m_widget->move(m_pressGeometry.topLeft() + (me->globalPos() - m_pressGlobal));
                return true;
            }
            m_dragging = false;
        }
        if (!(me->buttons() & Qt::LeftButton))
            updateCursor(canResize() ? edgesAt(me->pos()) : NoEdge);
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton || (m_resizeEdges == NoEdge && !m_dragging))
            return false;
        m_resizeEdges = NoEdge;
        m_dragging = false;
        updateCursor(canResize() ? edgesAt(me->pos()) : NoEdge);
        return true;
    }
    case QEvent::Leave:
        if (m_resizeEdges == NoEdge)
            updateCursor(NoEdge);
        return false;
    default:
        return false;
    }
}
