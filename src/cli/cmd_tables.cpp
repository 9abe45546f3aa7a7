#include <QFileInfo>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "base/share_data.h"
#include "cli_commands.h"
#include "db/log_table.h"
#include "db/user_table.h"

namespace {

// One row as its JSON line; false once standard output no longer takes lines (a closed pipe).
bool printRow(const QStringList &columns, const QVariantList &row)
{
    printJsonLine(tableRowJson(columns, row));
    return !std::ferror(stdout);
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
            // Streamed: years of recordings are printed as they are read, never held whole.
            const QStringList &columns = LogTable::history_columns();
            log.for_each_row(LogTable::history_query,
                             [&columns](const QVariantList &row) { return printRow(columns, row); });
        } else {
            UserTable users;
            if (!users.table_exists(shareData.user_table_name))
                return 0;
            for (const nlohmann::ordered_json &line : streamerLines(users)) {
                printJsonLine(line);
                if (std::ferror(stdout))
                    break;
            }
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
