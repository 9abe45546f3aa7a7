#include <cstdio>

#include "cli_commands.h"
#include "config/config_manager.h"

namespace {

int configCommand(const QStringList &args)
{
    if (args.size() != 1 || args.first() != QLatin1String("show")) {
        std::fprintf(stderr, "usage: korvane-cli config show\n");
        return 2;
    }
    config.load_config();
    const QByteArray text = config.to_yaml();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    return 0;
}

CliRegistration reg(QStringLiteral("config"),
                    QStringLiteral("config show       the settings as the next save would write them"), configCommand);

} // namespace
