#include "cli_commands.h"

#include <cstdio>

#include "cookies/cookie_manager.h"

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
