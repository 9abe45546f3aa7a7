#pragma once

#include <QSet>
#include <optional>

#include "db/database_manager.h"
#include "platform/user_info.h"

// The streamers (table users). Rows are never removed: delete_data marks them deleted (status 1).
class UserTable final : public DatabaseManager
{
public:
    explicit UserTable(const QString &dbPath = QString());

    static const QStringList &columns();
    // The streamer list load: these columns of the active rows, newest first.
    static const QStringList &list_columns();
    static constexpr char list_condition[] = "WHERE status = 0 ORDER BY id DESC";
    // The active rows whose monitoring flag is on (their switch was left on), oldest first.
    static constexpr char monitored_condition[] = "WHERE status = 0 AND monitor = 1 ORDER BY id";

    void create_table();
    int delete_data(const ColumnKey &key) override;

    // list_columns() and, where the file has it, the streamer's own settings: what a recording task
    // is given. Not for output whose fields are fixed (korvane-cli streamers).
    QStringList record_columns();

    // The record of one row of list_columns() or record_columns() (the avatar is not read).
    static UserInfo recordOfListRow(const QVariantList &row);
    // Stores a resolved streamer as a new active row, as the window's add does; the new row's id, or
    // nothing when no row was added.
    std::optional<qint64> insertStreamer(const UserInfo &info);

    // Pins the active row `id` with the sort it then takes in the list (first: the newest).
    bool pin(qint64 id, qint64 sort);
    // Unpins it: its sort goes back to its adding time; the new sort, or nothing without such a row.
    std::optional<qint64> unpin(qint64 id);
    // The ids of the pinned active rows.
    QSet<qint64> pinnedIds();
    // The nickname and remark as they are stored: cut to their limits (text_limits).
    QVariant storedValue(const QString &column, const QVariant &value) const override;

    // The monitoring flag of the active row `id`: on when its switch is on, kept on when the task
    // ended by itself. False when there is no active row of that id.
    bool setMonitor(qint64 id, bool on);
    // Stores the streamer's own settings of the active row `id` (none set: the column is cleared).
    bool setSettings(qint64 id, const StreamerSettings &settings);
    // The records (record_columns()) of the active rows whose flag is on.
    QList<UserInfo> monitoredStreamers();
};
