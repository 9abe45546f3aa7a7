#include <cstdio>

#include "cli_commands.h"
#include "platform/main_helper.h"

namespace {

// What the add dialog would show, as one line on standard error.
class StderrNotifier final : public ResolveNotifier
{
public:
    void notify(const QString &title, const QString &text, Icon) override
    {
        std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    }
};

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

    if (!downloadPool())
        return 1;

    StderrNotifier notifier;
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
