#pragma once

#include <QString>
#include <QTreeWidgetItem>

#include "config/config_manager.h"

// One row of the history tree. It keeps its five texts and its entry map itself instead of in the
// item's generic role table: a history of 100,000 recordings then costs a few hundred bytes less per
// row, and a header click compares the texts directly (as text, in the same order as any tree
// item) instead of through two QVariants per comparison. Columns 1, 2, 3 and 5 are centred unless set otherwise.
class HistoryItem final : public QTreeWidgetItem
{
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 3;
    static constexpr int textColumns = 5;

    // `entryRole` is the role under which column 0 holds the entry map.
    explicit HistoryItem(int entryRole);

    const SettingsDict &entry() const { return m_entry; }

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;
    bool operator<(const QTreeWidgetItem &other) const override;

private:
    int m_entryRole;
    QString m_text[textColumns];
    SettingsDict m_entry;
};
