#pragma once

#include <QString>
#include <chrono>
#include <functional>

// How long after its window has closed the updater starts the installer.
constexpr std::chrono::milliseconds kInstallerStartDelay{1000};

// Starts the installer at `path` as a process of its own, not waited for, with no arguments and no
// command interpreter: the shell's open action on Windows, the desktop's open operation
// (QDesktopServices::openUrl of the file's local URL, or xdg-open with that URL where the platform
// plugin has no desktop services) elsewhere. Returns whether it was handed on.
bool startInstaller(const QString &path);

// For tests: while set, startInstaller calls this instead of starting anything. An empty function
// removes it.
using InstallerStarter = std::function<bool(const QString &path)>;
void setInstallerStarter(InstallerStarter starter);
