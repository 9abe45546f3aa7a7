#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

// Each command of korvane-cli takes its own arguments (after the command word) and returns
// the exit status. Commands register themselves from their own source file.
using CliCommand = std::function<int(const QStringList &args)>;

struct CliCommandInfo
{
    CliCommand run;
    QString usage;
};

std::map<QString, CliCommandInfo> &cliCommands();

struct CliRegistration
{
    CliRegistration(const QString &name, const QString &usage, CliCommand run);
};

int runCliCommand(const QStringList &args);
