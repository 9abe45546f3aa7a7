#include "user_table.h"

#include "base/share_data.h"

UserTable::UserTable(const QString &dbPath)
    : DatabaseManager(dbPath.isEmpty() ? shareData.db_name : dbPath, shareData.user_table_name, columns())
{}

const QStringList &UserTable::columns()
{
    static const QStringList names = {
        QStringLiteral("id"),          QStringLiteral("platform"),   QStringLiteral("nickname"),
        QStringLiteral("userid"),      QStringLiteral("sec_uid"),    QStringLiteral("web_rid"),
        QStringLiteral("unique_id"),   QStringLiteral("avatar_url"), QStringLiteral("remark"),
        QStringLiteral("create_time"), QStringLiteral("status"),     QStringLiteral("sort")};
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
    if (table_exists(table()))
        return;
    exec("CREATE TABLE IF NOT EXISTS users ("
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
         "sort INTEGER DEFAULT 0)");
}

int UserTable::delete_data(const ColumnKey &key)
{
    return update_data({{QStringLiteral("status"), 1}}, key);
}
