#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_commands.h"
#include "cookies/cookie_manager.h"

namespace {

// One line per platform list, ids as received; the cookie texts never leave the process.
std::string listLine(std::size_t platform, const nlohmann::json &list)
{
    std::string line = "{\"platform\": " + std::to_string(platform) + ", \"count\": ";
    if (!list.is_array())
        return line + "0, \"ids\": []}";
    line += std::to_string(list.size()) + ", \"ids\": [";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            line += ", ";
        const nlohmann::json &entry = list[i];
        const auto id = entry.is_object() ? entry.find("id") : entry.end();
        line += entry.is_object() && id != entry.end() ? id->dump() : std::string("null");
    }
    return line + "]}";
}

int runPool(const QStringList &args)
{
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: korvane-cli pool\n");
        return 2;
    }
    if (!downloadPool())
        return -2;
    const nlohmann::json pool = cookieManager.pool();
    for (std::size_t p = 0; p < pool.size(); ++p)
        std::printf("%s\n", listLine(p, pool[p]).c_str());
    return 0;
}

CliRegistration reg(QStringLiteral("pool"),
                    QStringLiteral("pool                    download the cookie pool as the recorder does; one line "
                                   "per platform list with its count and ids"),
                    runPool,
                    QStringLiteral("  0    done\n  2    usage error\n  254  the cookie pool could not be had (-2, as "
                                   "the recorder's start); the reason is on standard error\n"));

} // namespace
