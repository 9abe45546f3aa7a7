#include <cstdio>

#include "cli_commands.h"
#include "web_api.h"

namespace {

int runToken(const QStringList &args)
{
    if (!args.isEmpty()) {
        std::fprintf(stderr, "usage: korvane-cli token\n");
        return 2;
    }
    if (!prepareDataDir())
        return 1;
    QString error;
    const QString token = webToken(&error);
    if (token.isEmpty()) {
        std::fprintf(stderr, "korvane-cli: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(token));
    return 0;
}

CliRegistration token(QStringLiteral("token"),
                      QStringLiteral("token             the web API's token (made on first use, kept 0600 in the data "
                                     "folder): what watch --listen asks for in Authorization: Bearer TOKEN"),
                      runToken);

} // namespace
