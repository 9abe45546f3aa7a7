#include "log_table.h"

#include <QDateTime>

#include "base/share_data.h"

namespace {

// Also what an older file's table gets added; `id` cannot be added later, and SQLite allows no
// default of the current time in an added column (every writer supplies begin_time anyway).
const QList<ColumnDefinition> &definitions()
{
    static const QList<ColumnDefinition> columns = {{QStringLiteral("id"), "id INTEGER PRIMARY KEY"},
                                                    {QStringLiteral("platform"), "platform INTEGER DEFAULT 0"},
                                                    {QStringLiteral("uid"), "uid INTEGER DEFAULT 0"},
                                                    {QStringLiteral("path"), "path VARCHAR(256)"},
                                                    {QStringLiteral("filename"), "filename VARCHAR(100)"},
                                                    {QStringLiteral("filesize"), "filesize INTEGER DEFAULT 0"},
                                                    {QStringLiteral("status"), "status INTEGER DEFAULT 0"},
                                                    {QStringLiteral("begin_time"), "begin_time TIMESTAMP"},
                                                    {QStringLiteral("end_time"), "end_time TIMESTAMP"},
                                                    {QStringLiteral("duration"), "duration INTEGER DEFAULT 0"}};
    return columns;
}

} // namespace

LogTable::LogTable(const QString &dbPath)
    : DatabaseManager(dbPath.isEmpty() ? shareData.db_name : dbPath, shareData.log_table_name, definitions())
{}

const QStringList &LogTable::columns()
{
    static const QStringList names = [] {
        QStringList all;
        for (const ColumnDefinition &column : definitions())
            all.append(column.name);
        return all;
    }();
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
    createTable("CREATE TABLE IF NOT EXISTS log ("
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

QHash<qint64, qint64> LogTable::lastBeginByStreamer()
{
    QHash<qint64, qint64> last;
    // begin_time is "yyyy-MM-dd HH:mm:ss": its greatest text is its latest time.
    for_each_row("SELECT uid, MAX(begin_time) FROM log WHERE begin_time IS NOT NULL GROUP BY uid",
                 [&last](const QVariantList &row) {
                     const QDateTime at =
                         QDateTime::fromString(row.value(1).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                     if (at.isValid())
                         last.insert(row.value(0).toLongLong(), at.toMSecsSinceEpoch());
                     return true;
                 });
    return last;
}
