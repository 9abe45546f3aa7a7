#include "history_item.h"

#include <QTreeWidget>

namespace {

bool centred(int column)
{
    return column == 1 || column == 2 || column == 3 || column == 5;
}

bool isText(int column, int role)
{
    return column >= 0 && column < HistoryItem::textColumns && (role == Qt::DisplayRole || role == Qt::EditRole);
}

} // namespace

HistoryItem::HistoryItem(int entryRole) : QTreeWidgetItem(Type), m_entryRole(entryRole) {}

QVariant HistoryItem::data(int column, int role) const
{
    if (isText(column, role))
        return m_text[column];
    if (column == 0 && role == m_entryRole)
        return QVariant::fromValue(m_entry);
    if (role == Qt::TextAlignmentRole) {
        const QVariant set = QTreeWidgetItem::data(column, role);
        if (set.isValid() || !centred(column))
            return set;
        return int(Qt::AlignCenter);
    }
    return QTreeWidgetItem::data(column, role);
}

void HistoryItem::setData(int column, int role, const QVariant &value)
{
    if (isText(column, role)) {
        const QString text = value.toString();
        if (text == m_text[column])
            return;
        m_text[column] = text;
        emitDataChanged();
        return;
    }
    if (column == 0 && role == m_entryRole) {
        m_entry = value.value<SettingsDict>();
        emitDataChanged();
        return;
    }
    QTreeWidgetItem::setData(column, role, value);
}

bool HistoryItem::operator<(const QTreeWidgetItem &other) const
{
    const QTreeWidget *tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    if (other.type() != Type || column < 0 || column >= textColumns)
        return QTreeWidgetItem::operator<(other);
    // The same order as any tree item's: the texts compared as the user's locale sorts them.
    return m_text[column].localeAwareCompare(static_cast<const HistoryItem &>(other).m_text[column]) < 0;
}
