#include <QStringList>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli_commands.h"
#include "db/user_table.h"

namespace {

const char kUsage[] = "usage: korvane-cli monitor ID on|off\n"
                      "Turns the monitoring switch of the stored streamer ID on or off, as the card's switch does:\n"
                      "the window turns it on at its next start and korvane-cli watch records it. Prints the\n"
                      "streamer as JSON. Exit status: 0 done, 1 no such streamer (or a database error), 2 usage.\n";

// The same flag the card's switch stores; a running watch picks the change up at its next look.
int runMonitor(const QStringList &args)
{
    if (args.size() == 1 && (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    bool numeric = false;
    const qint64 id = args.value(0).toLongLong(&numeric);
    const QString state = args.value(1);
    if (args.size() != 2 || !numeric || id <= 0 || (state != QLatin1String("on") && state != QLatin1String("off"))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const bool on = state == QLatin1String("on");
    try {
        // Looked up first: an unknown id makes no data folder, database or log.
        const std::optional<UserInfo> info = storedStreamer(id);
        if (info && !prepareDataDir())
            return 1;
        UserTable users;
        if (!info || !users.setMonitor(id, on)) {
            std::fprintf(stderr, "korvane-cli: 没有 id 为 %lld 的主播\n", static_cast<long long>(id));
            return 1;
        }
        if (const auto line = storedStreamerJson(id))
            printJsonLine(*line);
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "korvane-cli: %s\n", e.what());
        return 1;
    }
    return 0;
}

CliRegistration
    monitor(QStringLiteral("monitor"),
            QStringLiteral("monitor ID on|off  turn the stored streamer's monitoring switch on or off (what "
                           "watch records and the window turns on at start)"),
            runMonitor);

} // namespace
