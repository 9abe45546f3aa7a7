#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// The updater is the program Upgrade (Upgrade.exe on Windows) beside the recorder's own executable,
// wherever the recorder was started from.
QString updaterProgramPath();

// Starts `program` with `arguments` as a process of its own, directly (no command interpreter), and
// does not wait for it. False with `error` saying why when it could not be started.
bool startUpdater(const QString &program, const QStringList &arguments, QString *error);

// For tests: while set, startUpdater calls this instead of starting anything. An empty function
// removes it.
using UpdaterStarter = std::function<bool(const QString &program, const QStringList &arguments, QString *error)>;
void setUpdaterStarter(UpdaterStarter starter);
