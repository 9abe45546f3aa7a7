#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "cli_commands.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-cli"));
    return runCliCommand(app.arguments().mid(1));
}
