#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "cli_commands.h"
#include "platform/live_platform.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: korvane-cli check --platform N [--web-rid R] [--sec-uid S]\n");
    return 2;
}

int runCheck(const QStringList &args)
{
    QString platformText;
    QString web_rid;
    QString sec_uid;
    for (int i = 0; i < args.size(); ++i) {
        QString *target = nullptr;
        if (args[i] == QLatin1String("--platform"))
            target = &platformText;
        else if (args[i] == QLatin1String("--web-rid"))
            target = &web_rid;
        else if (args[i] == QLatin1String("--sec-uid"))
            target = &sec_uid;
        if (!target || i + 1 >= args.size())
            return usage();
        *target = args[++i];
    }
    bool isNumber = false;
    const int type = platformText.toInt(&isNumber);
    if (!isNumber)
        return usage();
    if (type < static_cast<int>(PlatformType::DOUYIN) || type > static_cast<int>(PlatformType::HUYA)) {
        std::fprintf(stderr, "未知平台\n");
        return 1;
    }

    if (!downloadPool())
        return 1;
    const std::unique_ptr<LivePlatform> platform = createPlatform(type);
    if (!platform) {
        std::fprintf(stderr, "未知平台\n");
        return 1;
    }

    const auto [fresh, error] = lookUpForCheck(*platform, type, web_rid, sec_uid);
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["result"] = !fresh ? 2 : fresh->isLive() ? 1 : 0;
    out["error"] = error.toStdString();
    out["record"] = fresh ? recordJson(*fresh) : nlohmann::ordered_json(nullptr);
    printJsonLine(out);
    // The result 2 (the check failed) is a failure of the command too.
    return fresh ? 0 : 1;
}

CliRegistration reg(QStringLiteral("check"),
                    QStringLiteral("check --platform N [--web-rid R] [--sec-uid S]  one live check as the recording "
                                   "task makes it: {\"result\": 1 live, 0 not live, 2 failed, \"error\", \"record\"} "
                                   "(nothing is stored); the exit status is 1 when the result is 2"),
                    runCheck);

} // namespace
