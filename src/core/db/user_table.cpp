#include "user_table.h"

#include "base/share_data.h"

namespace {

// Also what an older file's table gets added; `id` cannot be added later, and SQLite allows no
// default of the current time in an added column, so an added create_time starts empty.
const QList<ColumnDefinition> &definitions()
{
    static const QList<ColumnDefinition> columns = {{QStringLiteral("id"), "id INTEGER PRIMARY KEY"},
                                                    {QStringLiteral("platform"), "platform INTEGER DEFAULT 0"},
                                                    {QStringLiteral("nickname"), "nickname VARCHAR(30)"},
                                                    {QStringLiteral("userid"), "userid VARCHAR(30)"},
                                                    {QStringLiteral("sec_uid"), "sec_uid VARCHAR(100)"},
                                                    {QStringLiteral("web_rid"), "web_rid VARCHAR(20)"},
                                                    {QStringLiteral("unique_id"), "unique_id VARCHAR(20)"},
                                                    {QStringLiteral("avatar_url"), "avatar_url VARCHAR(250)"},
                                                    {QStringLiteral("remark"), "remark VARCHAR(50)"},
                                                    {QStringLiteral("create_time"), "create_time TIMESTAMP"},
                                                    {QStringLiteral("status"), "status INTEGER DEFAULT 0"},
                                                    {QStringLiteral("sort"), "sort INTEGER DEFAULT 0"},
                                                    {QStringLiteral("monitor"), "monitor INTEGER DEFAULT 0"},
                                                    {QStringLiteral("pinned"), "pinned INTEGER DEFAULT 0"},
                                                    {QStringLiteral("settings"), "settings TEXT"}};
    return columns;
}

} // namespace

UserTable::UserTable(const QString &dbPath)
    : DatabaseManager(dbPath.isEmpty() ? shareData.db_name : dbPath, shareData.user_table_name, definitions())
{}

const QStringList &UserTable::columns()
{
    static const QStringList names = [] {
        QStringList all;
        for (const ColumnDefinition &column : definitions())
            all.append(column.name);
        return all;
    }();
    return names;
}

const QStringList &UserTable::list_columns()
{
    static const QStringList names = {QStringLiteral("id"),        QStringLiteral("platform"),
                                      QStringLiteral("nickname"),  QStringLiteral("userid"),
                                      QStringLiteral("sec_uid"),   QStringLiteral("web_rid"),
                                      QStringLiteral("unique_id"), QStringLiteral("avatar_url"),
                                      QStringLiteral("remark"),    QStringLiteral("sort")};
    return names;
}

void UserTable::create_table()
{
    createTable("CREATE TABLE IF NOT EXISTS users ("
                "id INTEGER PRIMARY KEY, "
                "platform INTEGER DEFAULT 0, "
                "nickname VARCHAR(30), "
                "userid VARCHAR(30), "
                "sec_uid VARCHAR(100), "
                "web_rid VARCHAR(20), "
                "unique_id VARCHAR(20), "
                "avatar_url VARCHAR(250), "
                "remark VARCHAR(50), "
                "create_time TIMESTAMP DEFAULT (datetime('now','localtime')), "
                "status INTEGER DEFAULT 0, "
                "sort INTEGER DEFAULT 0, "
                "monitor INTEGER DEFAULT 0, "
                "pinned INTEGER DEFAULT 0, "
                "settings TEXT)");
}

QVariant UserTable::storedValue(const QString &column, const QVariant &value) const
{
    if (value.userType() != QMetaType::QString)
        return value;
    if (column == QLatin1String("nickname"))
        return text_limits::capped(value.toString(), text_limits::kNickname);
    if (column == QLatin1String("remark"))
        return text_limits::capped(value.toString(), text_limits::kRemark);
    return value;
}

int UserTable::delete_data(const ColumnKey &key)
{
    return update_data({{QStringLiteral("status"), 1}}, key);
}

UserInfo UserTable::recordOfListRow(const QVariantList &row)
{
    UserInfo info(row.value(1).toInt());
    info.id = row.value(0).toLongLong();
    info.nickname = row.value(2).toString();
    info.user_id = row.value(3).toString();
    info.sec_uid = row.value(4).toString();
    info.web_rid = row.value(5).toString();
    info.unique_id = row.value(6).toString();
    info.avatar_url = row.value(7).toString();
    info.remark = row.value(8).toString();
    info.sort = row.value(9).toLongLong();
    if (row.size() > list_columns().size())
        info.settings = StreamerSettings::fromText(row.value(list_columns().size()).toString());
    return info;
}

std::optional<qint64> UserTable::insertStreamer(const UserInfo &info)
{
    const auto inserted = insert_data({{QStringLiteral("platform"), info.platform},
                                       {QStringLiteral("nickname"), info.nickname},
                                       {QStringLiteral("userid"), info.user_id},
                                       {QStringLiteral("sec_uid"), info.sec_uid},
                                       {QStringLiteral("web_rid"), info.web_rid},
                                       {QStringLiteral("unique_id"), info.unique_id},
                                       {QStringLiteral("avatar_url"), info.avatar_url},
                                       {QStringLiteral("sort"), QVariant::fromValue<qint64>(info.sort)}});
    if (!inserted)
        return std::nullopt;
    return inserted->second;
}

bool UserTable::pin(qint64 id, qint64 sort)
{
    return changeRows(QStringLiteral("UPDATE users SET pinned = 1, sort = ? WHERE id = ? AND status = 0"),
                      {QVariant::fromValue<qint64>(sort), QVariant::fromValue<qint64>(id)}) > 0;
}

std::optional<qint64> UserTable::unpin(qint64 id)
{
    // Back to the sort its adding gave it: the adding time (local time, as stored) in milliseconds.
    if (changeRows(QStringLiteral("UPDATE users SET pinned = 0, sort = COALESCE(CAST(strftime('%s', create_time, "
                                  "'utc') AS INTEGER) * 1000, 0) WHERE id = ? AND status = 0"),
                   {QVariant::fromValue<qint64>(id)}) == 0)
        return std::nullopt;
    for (const QVariantList &row :
         select_all_data({QStringLiteral("id"), QStringLiteral("sort")}, "WHERE status = 0")) {
        if (row.value(0).toLongLong() == id)
            return row.value(1).toLongLong();
    }
    return std::nullopt;
}

QSet<qint64> UserTable::pinnedIds()
{
    QSet<qint64> ids;
    for (const QVariantList &row : select_all_data({QStringLiteral("id")}, "WHERE status = 0 AND pinned = 1"))
        ids.insert(row.value(0).toLongLong());
    return ids;
}

bool UserTable::setMonitor(qint64 id, bool on)
{
    // SQLite counts every row the statement matched, also one that held the value already.
    return changeRows(QStringLiteral("UPDATE users SET monitor = ? WHERE id = ? AND status = 0"),
                      {on ? 1 : 0, QVariant::fromValue<qint64>(id)}) > 0;
}

QStringList UserTable::record_columns()
{
    // A file that could not be given the column (an older one that may not be written) has none.
    if (query_data("SELECT 1 FROM pragma_table_info('users') WHERE name = 'settings'").isEmpty())
        return list_columns();
    return list_columns() + QStringList{QStringLiteral("settings")};
}

bool UserTable::setSettings(qint64 id, const StreamerSettings &settings)
{
    const QString text = settings.toText();
    return changeRows(QStringLiteral("UPDATE users SET settings = ? WHERE id = ? AND status = 0"),
                      {text.isEmpty() ? QVariant() : QVariant(text), QVariant::fromValue<qint64>(id)}) > 0;
}

QList<UserInfo> UserTable::monitoredStreamers()
{
    QList<UserInfo> streamers;
    for (const QVariantList &row : select_all_data(record_columns(), monitored_condition))
        streamers.append(recordOfListRow(row));
    return streamers;
}
