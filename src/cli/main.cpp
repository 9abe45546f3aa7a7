#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "base/mylog.h"
#include "base/share_data.h"
#include "cli_commands.h"
#include "config/config_manager.h"

int main(int argc, char *argv[])
{
    // --data-dir DIR, anywhere before the command's own "--", names the data folder of every command.
    if (!applyDataDirOption("korvane-cli", argc, argv))
        return 2;
    // --help and --version answer before anything is made, opened or looked at.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (const std::optional<int> answered = answerCliHelp(args))
        return *answered;

    // The commands that only read leave the profile as they find it: folders are made by the
    // commands that write, and the log file is written where its folder already exists.
    ShareData::createDataDirOnDemand();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-cli"));
    logdetail::openLogFile(false);
    return runCliCommand(app.arguments().mid(1));
}
