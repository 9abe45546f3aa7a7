#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/share_data.h"
#include "cli_commands.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "table_rows.h"

namespace {

int tableCommand(const QStringList &args, bool history)
{
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: korvane-cli %s\n", history ? "history" : "streamers");
        return 2;
    }
    // A folder or file that is there but cannot be read is an error, not an empty list.
    if (!dataFolderReadable())
        return 1;
    try {
        // Printed as they are read: years of recordings are never held whole. False once standard
        // output no longer takes lines (a closed pipe).
        const auto print = [](const nlohmann::ordered_json &row) {
            printJsonLine(row);
            return !std::ferror(stdout);
        };
        if (history) {
            table_rows::forEachHistory(print);
        } else {
            for (const nlohmann::ordered_json &row : table_rows::streamers()) {
                if (!print(row))
                    break;
            }
        }
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "korvane-cli: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace

namespace table_rows {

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

nlohmann::ordered_json object(const QStringList &columns, const QVariantList &row)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (int i = 0; i < columns.size() && i < row.size(); ++i)
        object[columns.at(i).toStdString()] = jsonValue(row.at(i));
    return object;
}

std::vector<nlohmann::ordered_json> objects(const QStringList &columns, const QList<QVariantList> &rows)
{
    std::vector<nlohmann::ordered_json> out;
    out.reserve(static_cast<std::size_t>(rows.size()));
    for (const QVariantList &row : rows)
        out.push_back(object(columns, row));
    return out;
}

} // namespace

void forEachHistory(const std::function<bool(const nlohmann::ordered_json &)> &visit)
{
    if (!QFileInfo::exists(shareData.db_name))
        return;
    LogTable log;
    if (!log.table_exists(shareData.user_table_name) || !log.table_exists(shareData.log_table_name))
        return;
    const QStringList &columns = LogTable::history_columns();
    log.for_each_row(LogTable::history_query,
                     [&columns, &visit](const QVariantList &row) { return visit(object(columns, row)); });
}

std::vector<nlohmann::ordered_json> history()
{
    std::vector<nlohmann::ordered_json> out;
    forEachHistory([&out](const nlohmann::ordered_json &row) {
        out.push_back(row);
        return true;
    });
    return out;
}

std::vector<nlohmann::ordered_json> streamers()
{
    if (!QFileInfo::exists(shareData.db_name))
        return {};
    UserTable users;
    if (!users.table_exists(shareData.user_table_name))
        return {};
    // The list's columns and the monitoring flag, 0 or 1. A file that could not be given the
    // flag's column (an older file that may not be written) has every switch off.
    const QStringList columns = UserTable::list_columns() + QStringList{QStringLiteral("monitor")};
    const bool hasFlag = !users.query_data("SELECT 1 FROM pragma_table_info('users') WHERE name = 'monitor'").isEmpty();
    QList<QVariantList> rows =
        users.select_all_data(hasFlag ? columns : UserTable::list_columns(), UserTable::list_condition);
    if (!hasFlag) {
        for (QVariantList &row : rows)
            row.append(qlonglong(0));
    }
    return objects(columns, rows);
}

} // namespace table_rows

namespace {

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
