#include <cstdio>

#include "cli_commands.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: korvane-cli resolve URL [--known SEC_UID]...\n");
    return 2;
}

int runResolve(const QStringList &args)
{
    QString url;
    bool haveUrl = false;
    QStringList known;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--known")) {
            if (i + 1 >= args.size())
                return usage();
            known << args[++i];
        } else if (!haveUrl) {
            url = args[i];
            haveUrl = true;
        } else {
            return usage();
        }
    }
    if (!haveUrl)
        return usage();

    // Nothing is stored: the data folder is left as it is found (the avatar's size is in the record).
    if (!downloadPool())
        return 1;

    StderrNotifier notifier(false);
    const std::optional<UserInfo> info = get_userinfo(notifier, url, known);
    if (!info)
        return 1;

    printJsonLine(recordJson(*info));
    return 0;
}

CliRegistration reg(QStringLiteral("resolve"),
                    QStringLiteral("resolve URL [--known SEC_UID]...  resolve a streamer address as the add dialog "
                                   "does; the record as JSON (nothing is stored)"),
                    runResolve);

} // namespace
