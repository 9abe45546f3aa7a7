#include <QFileInfo>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "base/share_data.h"
#include "cli_commands.h"
#include "db/log_table.h"
#include "db/user_table.h"

namespace {

nlohmann::ordered_json jsonValue(const QVariant &value)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::UnknownType:
        return nullptr;
    case QMetaType::LongLong:
        return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QByteArray:
        return value.toByteArray().toBase64().toStdString();
    default:
        return value.toString().toStdString();
    }
}

// One row as its JSON line; false once standard output no longer takes lines (a closed pipe).
bool printRow(const QStringList &columns, const QVariantList &row)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (int i = 0; i < columns.size() && i < row.size(); ++i)
        object[columns.at(i).toStdString()] = jsonValue(row.at(i));
    printJsonLine(object);
    return !std::ferror(stdout);
}

void printRows(const QStringList &columns, const QList<QVariantList> &rows)
{
    for (const QVariantList &row : rows) {
        if (!printRow(columns, row))
            return;
    }
}

int tableCommand(const QStringList &args, bool history)
{
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: korvane-cli %s\n", history ? "history" : "streamers");
        return 2;
    }
    // Reading creates nothing: without the file or its tables there is nothing to list.
    if (!QFileInfo::exists(shareData.db_name))
        return 0;
    try {
        if (history) {
            LogTable log;
            if (!log.table_exists(shareData.user_table_name) || !log.table_exists(shareData.log_table_name))
                return 0;
            // Streamed: years of recordings are printed as they are read, never held whole.
            const QStringList &columns = LogTable::history_columns();
            log.for_each_row(LogTable::history_query,
                             [&columns](const QVariantList &row) { return printRow(columns, row); });
        } else {
            UserTable users;
            if (!users.table_exists(shareData.user_table_name))
                return 0;
            // The list's columns and the monitoring flag, 0 or 1. A file that could not be given the
            // flag's column (an older file that may not be written) has every switch off.
            const QStringList columns = UserTable::list_columns() + QStringList{QStringLiteral("monitor")};
            const bool hasFlag =
                !users.query_data("SELECT 1 FROM pragma_table_info('users') WHERE name = 'monitor'").isEmpty();
            QList<QVariantList> rows =
                users.select_all_data(hasFlag ? columns : UserTable::list_columns(), UserTable::list_condition);
            if (!hasFlag) {
                for (QVariantList &row : rows)
                    row.append(qlonglong(0));
            }
            printRows(columns, rows);
        }
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "korvane-cli: %s\n", e.what());
        return 1;
    }
    return 0;
}

CliRegistration streamers(
    QStringLiteral("streamers"),
    QStringLiteral(
        "streamers         the active streamers, one JSON object a line (\"monitor\": 1 when its switch is on)"),
    [](const QStringList &args) { return tableCommand(args, false); });
CliRegistration
    history(QStringLiteral("history"),
            QStringLiteral("history           the recording entries of stored streamers (deleted ones included), "
                           "one JSON object a line, as the window's history shows them; an entry of "
                           "record --platform for a streamer that was never stored is not listed"),
            [](const QStringList &args) { return tableCommand(args, true); });

} // namespace
