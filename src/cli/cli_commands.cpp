#include "cli_commands.h"

#include <cstdio>

#include "base/share_data.h"
#include "cookies/cookie_manager.h"
#include "db/user_table.h"

std::map<QString, CliCommandInfo> &cliCommands()
{
    static std::map<QString, CliCommandInfo> commands;
    return commands;
}

CliRegistration::CliRegistration(const QString &name, const QString &usage, CliCommand run)
{
    cliCommands()[name] = CliCommandInfo{std::move(run), usage};
}

static void printUsage(FILE *to)
{
    std::fprintf(to, "usage: korvane-cli COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto &[name, info] : cliCommands())
        std::fprintf(to, "  %s\n", qPrintable(info.usage));
}

int runCliCommand(const QStringList &args)
{
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        printUsage(args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }
    const auto it = cliCommands().find(args.first());
    if (it == cliCommands().end()) {
        std::fprintf(stderr, "korvane-cli: unknown command '%s'\n", qPrintable(args.first()));
        printUsage(stderr);
        return 2;
    }
    return it->second.run(args.mid(1));
}

void printJsonLine(const nlohmann::ordered_json &value)
{
    std::printf("%s\n", value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

bool downloadPool()
{
    if (cookieManager.downloadCookie())
        return true;
    std::fprintf(stderr, "启动失败！\n");
    return false;
}

nlohmann::ordered_json recordJson(const UserInfo &info)
{
    nlohmann::ordered_json out = info.to_dict();
    out["id"] = info.id;
    out["create_time"] = info.create_time.toStdString();
    out["avatar_bytes"] = info.avatar ? info.avatar->size() : 0;
    return out;
}

void StderrNotifier::notify(const QString &title, const QString &text, Icon)
{
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
}

bool prepareDataDir()
{
    if (shareData.prepareDataDir())
        return true;
    std::fprintf(stderr, "korvane-cli: %s\n", qPrintable(shareData.dataDirError()));
    return false;
}

std::optional<UserInfo> storedStreamer(std::int64_t id)
{
    UserTable users;
    users.create_table();
    for (const QVariantList &row : users.select_all_data(UserTable::list_columns(), UserTable::list_condition)) {
        if (row.value(0).toLongLong() == id)
            return UserTable::recordOfListRow(row);
    }
    return std::nullopt;
}
