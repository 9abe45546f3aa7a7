#pragma once

#include <QString>
#include <QTreeWidgetItem>

#include "config/config_manager.h"

// One row of the history tree. It keeps its seven texts and its entry map itself instead of in the
// item's generic role table: a history of 100,000 recordings then costs a few hundred bytes less per
// row, and a header click compares the texts directly (as text, in the same order as any tree
// item; the size column by its bytes) instead of through two QVariants per comparison. Columns 1,
// 2, 3, 5, 6 and 7 are centred unless set otherwise.
class HistoryItem final : public QTreeWidgetItem
{
public:
    static constexpr int Type = QTreeWidgetItem::UserType + 3;
    static constexpr int textColumns = 7;
    static constexpr int sizeColumn = 5;

    // `entryRole` is the role under which column 0 holds the entry map.
    explicit HistoryItem(int entryRole);

    // The entry map as it was set (keys, order and value types).
    SettingsDict entry() const;
    // One value of the entry map (invalid when the key is absent), without building the map.
    QVariant entryValue(QLatin1String key) const;

    // A loaded row whose texts were not set makes them from its values when asked (columns 3 to 6
    // are not kept per row: the duration, path, size and state are cheap to write again).
    bool isLoaded() const { return m_isLoaded; }
    QString textAt(int column) const;

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;
    bool operator<(const QTreeWidgetItem &other) const override;

private:
    // The map of a loaded row (nearly every row of a long history) is kept as plain values: a map of
    // eleven pairs costs some 400 bytes more per row in list nodes. Any other map (a task's CREATE or
    // UPDATE event) is kept as it came.
    struct Loaded
    {
        qlonglong id = 0;
        qlonglong filesize = 0;
        qlonglong duration = 0;
        int platform = 0;
        int status = 0;
        QString nickname, userid, path, filename;
        // A time of the form "yyyy-MM-dd HH:mm:ss" (nearly every one) is kept as its fourteen
        // digits; any other text as it came, with the number at -1.
        qint64 begin_digits = -1, end_digits = -1;
        // The same for a file named "yyyy-MM-dd_HHmmss.mp4" or ".flv" (the default name rule):
        // its digits, and 0 for .mp4, 1 for .flv.
        qint64 file_digits = -1;
        int file_type = 0;
        QString begin_time, end_time;
    };
    bool takeLoaded(const SettingsDict &map);

    int m_entryRole;
    bool m_isLoaded = false;
    QString m_text[textColumns];
    Loaded m_loaded;
    SettingsDict m_entry;
};
