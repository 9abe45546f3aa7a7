#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "base/mylog.h"
#include "base/share_data.h"
#include "cli_commands.h"

int main(int argc, char *argv[])
{
    // The commands that only read leave the profile as they find it: folders are made by the
    // commands that write, and the log file is written where its folder already exists.
    ShareData::createDataDirOnDemand();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-cli"));
    logdetail::openLogFile(false);
    return runCliCommand(app.arguments().mid(1));
}
