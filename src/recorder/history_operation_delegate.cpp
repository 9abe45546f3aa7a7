#include "history_operation_delegate.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTreeWidget>

#include "history_entry.h"

HistoryOperationDelegate::HistoryOperationDelegate(QTreeWidget *tree, int column, int role)
    : QStyledItemDelegate(tree), m_tree(tree), m_column(column), m_role(role)
{
    m_playPrototype = new QPushButton(QStringLiteral("播放"), tree);
    m_deletePrototype = new QPushButton(QStringLiteral("删除"), tree);
    for (QPushButton *b : {m_playPrototype, m_deletePrototype}) {
        b->setCursor(Qt::PointingHandCursor);
        b->hide();
    }
    m_viewport = tree->viewport();
    m_viewport->installEventFilter(this);
    // The cursor and the hover look follow the pointer without a button held.
    m_viewport->setAttribute(Qt::WA_Hover);
    m_viewport->setMouseTracking(true);
    tree->setItemDelegateForColumn(column, this);
}

bool HistoryOperationDelegate::hasOperationArea(const SettingsDict &entry)
{
    // A CREATE event carries no status; every loaded or completed entry does.
    return findEntryValue(entry, QLatin1String("status")) != nullptr;
}

bool HistoryOperationDelegate::playEnabled(const SettingsDict &entry)
{
    return entryValue(entry, QLatin1String("status")).toInt() == 1;
}

QString HistoryOperationDelegate::buttonText(Button which) const
{
    return which == Play ? m_playPrototype->text() : m_deletePrototype->text();
}

SettingsDict HistoryOperationDelegate::entryOf(const QModelIndex &index) const
{
    return index.siblingAtColumn(0).data(m_role).value<SettingsDict>();
}

namespace {

int buttonSpacing(const QWidget *tree)
{
    const int spacing = tree->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, tree);
    return spacing < 0 ? 6 : spacing;
}

} // namespace

int HistoryOperationDelegate::areaWidth() const
{
    constexpr int margin = 8;
    m_playPrototype->ensurePolished();
    m_deletePrototype->ensurePolished();
    return m_playPrototype->sizeHint().width() + buttonSpacing(m_tree) + m_deletePrototype->sizeHint().width() +
           2 * margin;
}

void HistoryOperationDelegate::buttonRects(const QRect &cell, QRect *play, QRect *del) const
{
    // As a horizontal layout without margins would place them between two expanding spacers.
    const QSize a = m_playPrototype->sizeHint();
    const QSize b = m_deletePrototype->sizeHint();
    const int spacing = buttonSpacing(m_tree);
    const int total = a.width() + spacing + b.width();
    const int x = cell.x() + (cell.width() - total) / 2;
    const int ha = qMin(a.height(), cell.height());
    const int hb = qMin(b.height(), cell.height());
    *play = QRect(x, cell.y() + (cell.height() - ha) / 2, a.width(), ha);
    *del = QRect(x + a.width() + spacing, cell.y() + (cell.height() - hb) / 2, b.width(), hb);
}

QRect HistoryOperationDelegate::buttonRect(const QModelIndex &index, Button which) const
{
    const QModelIndex cell = index.siblingAtColumn(m_column);
    if (!cell.isValid() || !hasOperationArea(entryOf(cell)))
        return {};
    const QRect r = m_tree->visualRect(cell);
    if (r.isEmpty())
        return {};
    QRect play, del;
    buttonRects(r, &play, &del);
    return which == Play ? play : del;
}

void HistoryOperationDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const SettingsDict entry = entryOf(index);
    if (!hasOperationArea(entry))
        return;
    QRect rects[2];
    buttonRects(option.rect, &rects[Play], &rects[Delete]);
    const bool enabled[2] = {playEnabled(entry), true};
    QPushButton *prototypes[2] = {m_playPrototype, m_deletePrototype};
    for (int which : {Play, Delete}) {
        QStyleOptionButton button;
        button.initFrom(prototypes[which]);
        button.rect = rects[which];
        button.text = prototypes[which]->text();
        button.state = QStyle::State_Raised;
        if (enabled[which]) {
            button.state |= QStyle::State_Enabled;
            const bool hovered = m_hover.index == index && m_hover.button == which;
            const bool pressed = m_pressed.index == index && m_pressed.button == which;
            if (hovered)
                button.state |= QStyle::State_MouseOver;
            if (pressed && hovered)
                button.state |= QStyle::State_Sunken;
            button.palette.setCurrentColorGroup(QPalette::Active);
        } else {
            button.palette.setCurrentColorGroup(QPalette::Disabled);
        }
        prototypes[which]->style()->drawControl(QStyle::CE_PushButton, &button, painter, prototypes[which]);
    }
}

QSize HistoryOperationDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Every row is as tall as the buttons, so rows keep one height (the tree relies on it at scale).
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(
        qMax(size.height(), qMax(m_playPrototype->sizeHint().height(), m_deletePrototype->sizeHint().height())));
    return size;
}

HistoryOperationDelegate::Hit HistoryOperationDelegate::hitAt(const QPoint &pos) const
{
    Hit hit;
    const QModelIndex index = m_tree->indexAt(pos);
    if (!index.isValid() || index.column() != m_column)
        return hit;
    const SettingsDict entry = entryOf(index);
    if (!hasOperationArea(entry))
        return hit;
    QRect play, del;
    buttonRects(m_tree->visualRect(index), &play, &del);
    if (play.contains(pos)) {
        hit.button = Play;
        hit.enabled = playEnabled(entry);
    } else if (del.contains(pos)) {
        hit.button = Delete;
        hit.enabled = true;
    } else {
        return hit;
    }
    hit.index = index;
    return hit;
}

void HistoryOperationDelegate::repaintHit(const Hit &hit) const
{
    if (hit.index.isValid())
        m_tree->viewport()->update(m_tree->visualRect(hit.index));
}

void HistoryOperationDelegate::setHover(const Hit &hit)
{
    if (hit == m_hover)
        return;
    repaintHit(m_hover);
    m_hover = hit;
    repaintHit(m_hover);
    // A disabled button shows the hand as well, as a disabled push button does.
    if (hit.button >= 0)
        m_tree->viewport()->setCursor(Qt::PointingHandCursor);
    else
        m_tree->viewport()->unsetCursor();
}

bool HistoryOperationDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport goes before this delegate when the tree is destroyed, and still reports events
    // then; by that time the tree is no tree any more.
    if (watched != m_viewport || !qobject_cast<QTreeWidget *>(m_tree))
        return false;
    switch (event->type()) {
    case QEvent::MouseMove:
        setHover(hitAt(static_cast<QMouseEvent *>(event)->pos()));
        return m_pressed.index.isValid();
    case QEvent::HoverMove:
    case QEvent::HoverEnter:
        setHover(hitAt(static_cast<QHoverEvent *>(event)->pos()));
        return false;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        setHover({});
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const Hit hit = hitAt(mouse->pos());
        if (hit.button < 0)
            return false;
        if (mouse->button() == Qt::LeftButton && hit.enabled) {
            m_pressed = hit;
            setHover(hit);
            repaintHit(hit);
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!m_pressed.index.isValid())
            return hitAt(mouse->pos()).button >= 0;
        const Hit pressed = m_pressed;
        m_pressed = {};
        repaintHit(pressed);
        if (mouse->button() != Qt::LeftButton || !(hitAt(mouse->pos()) == pressed))
            return true;
        // A flat list: the row of the index is the top-level item.
        QTreeWidgetItem *item = m_tree->topLevelItem(pressed.index.row());
        if (!item)
            return true;
        if (pressed.button == Play)
            emit playClicked(item);
        else
            emit deleteClicked(item);
        return true;
    }
    default:
        return false;
    }
}
