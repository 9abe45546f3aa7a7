#include "cli_commands.h"

#include <cstdio>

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
