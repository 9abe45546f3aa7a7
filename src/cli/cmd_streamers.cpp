#include <QDateTime>
#include <QStringList>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli_commands.h"
#include "db/log_table.h"
#include "db/user_table.h"

namespace {

bool idArgument(const QString &text, std::int64_t *id)
{
    bool ok = false;
    *id = text.toLongLong(&ok);
    return ok && *id > 0;
}

// As the window's add: resolve, refuse a streamer already listed, store the row, and print the
// record with the id and sort it was stored with.
int runAdd(const QStringList &args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: korvane-cli add URL\n");
        return 2;
    }
    if (!prepareDataDir())
        return 1;
    QStringList listed;
    try {
        UserTable users;
        users.create_table();
        LogTable log;
        log.create_table();
        for (const QVariantList &row : users.select_all_data(UserTable::list_columns(), UserTable::list_condition))
            listed << row.value(4).toString();
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "korvane-cli: %s\n", e.what());
        return 1;
    }
    if (!downloadPool())
        return 1;

    StderrNotifier notifier;
    std::optional<UserInfo> info = get_userinfo(notifier, args.first(), listed);
    if (!info)
        return 1;
    info->sort = QDateTime::currentMSecsSinceEpoch();
    try {
        UserTable users;
        const std::optional<qint64> inserted = users.insertStreamer(*info);
        if (!inserted) {
            std::fprintf(stderr, "警告: 添加失败\n");
            return 1;
        }
        info->id = *inserted;
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "警告: %s\n", e.what());
        return 1;
    }
    try {
        if (const auto line = storedStreamerJson(info->id))
            printJsonLine(*line);
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "警告: %s\n", e.what());
        return 1;
    }
    return 0;
}

// As the window's removal: the row is marked deleted and its recording entries stay.
int runRemove(const QStringList &args)
{
    std::int64_t id = 0;
    if (args.size() != 1 || !idArgument(args.first(), &id)) {
        std::fprintf(stderr, "usage: korvane-cli remove ID\n");
        return 2;
    }
    try {
        // Looked up first: an unknown id makes no data folder, database or log.
        const std::optional<UserInfo> info = storedStreamer(id);
        if (!info) {
            std::fprintf(stderr, "korvane-cli: 没有 id 为 %lld 的主播\n", static_cast<long long>(id));
            return 1;
        }
        if (!prepareDataDir())
            return 1;
        const std::optional<nlohmann::ordered_json> line = storedStreamerJson(id);
        UserTable users;
        if (users.delete_data({QStringLiteral("id"), QVariant::fromValue<qint64>(id)}) != 1) {
            std::fprintf(stderr, "警告: 删除失败\n");
            return 1;
        }
        if (line)
            printJsonLine(*line);
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "警告: %s\n", e.what());
        return 1;
    }
    return 0;
}

CliRegistration add(QStringLiteral("add"),
                    QStringLiteral("add URL           resolve a streamer address and store the streamer as the "
                                   "window's add does; the stored record as JSON (its id is what record --id and "
                                   "remove take)"),
                    runAdd);
CliRegistration remove(QStringLiteral("remove"),
                       QStringLiteral("remove ID         mark the stored streamer deleted (its recordings stay in the "
                                      "history); the removed record as JSON"),
                       runRemove);

} // namespace
