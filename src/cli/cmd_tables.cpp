#include <QFileInfo>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "base/share_data.h"
#include "cli_commands.h"
#include "db/log_table.h"
#include "db/user_table.h"

namespace {

void printRows(const QStringList &columns, const QList<QVariantList> &rows)
{
    for (const QVariantList &row : rows)
        printJsonLine(tableRowJson(columns, row));
}

int tableCommand(const QStringList &args, bool history)
{
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: korvane-cli %s\n", history ? "history" : "streamers");
        return 2;
    }
    // Reading creates nothing: without the file or its tables there is nothing to list; a folder
    // or file that is there but cannot be read is an error, not an empty list.
    if (!dataFolderReadable())
        return 1;
    if (!QFileInfo::exists(shareData.db_name))
        return 0;
    try {
        if (history) {
            LogTable log;
            if (!log.table_exists(shareData.user_table_name) || !log.table_exists(shareData.log_table_name))
                return 0;
            printRows(LogTable::history_columns(), log.query_data(LogTable::history_query));
        } else {
            UserTable users;
            if (!users.table_exists(shareData.user_table_name))
                return 0;
            for (const nlohmann::ordered_json &line : streamerLines(users))
                printJsonLine(line);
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
