#include "log_table.h"

#include "base/share_data.h"

LogTable::LogTable(const QString &dbPath)
    : DatabaseManager(dbPath.isEmpty() ? shareData.db_name : dbPath, shareData.log_table_name, columns())
{}

const QStringList &LogTable::columns()
{
    static const QStringList names = {
        QStringLiteral("id"),       QStringLiteral("platform"), QStringLiteral("uid"),    QStringLiteral("path"),
        QStringLiteral("filename"), QStringLiteral("filesize"), QStringLiteral("status"), QStringLiteral("begin_time"),
        QStringLiteral("end_time"), QStringLiteral("duration")};
    return names;
}

const QStringList &LogTable::history_columns()
{
    static const QStringList names = [] {
        QStringList all = {QStringLiteral("nickname"), QStringLiteral("userid")};
        all += columns();
        return all;
    }();
    return names;
}

void LogTable::create_table()
{
    if (table_exists(table()))
        return;
    exec("CREATE TABLE IF NOT EXISTS log ("
         "id INTEGER PRIMARY KEY, "
         "platform INTEGER DEFAULT 0, "
         "uid INTEGER DEFAULT 0, "
         "path VARCHAR(256), "
         "filename VARCHAR(100), "
         "filesize INTEGER DEFAULT 0, "
         "status INTEGER DEFAULT 0, "
         "begin_time TIMESTAMP DEFAULT (datetime('now','localtime')), "
         "end_time TIMESTAMP, "
         "duration INTEGER DEFAULT 0)");
}
