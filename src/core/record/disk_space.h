#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>

// Free space of the file system a folder is on, as a recording sees it: the bytes an ordinary
// user may still write there. Unknown (the folder cannot be looked at) is nullopt.
using FreeSpaceReader = std::function<std::optional<qint64>(const QString &folder)>;

std::optional<qint64> freeDiskSpace(const QString &folder);

// Puts `reader` in place of the file system's answer for every task (tests); an empty one puts
// the file system back. Safe from any thread.
void setFreeSpaceReader(FreeSpaceReader reader);

// Whether `folder` has less free space than basic.minFreeSpaceMB (0 or less: never); the free
// bytes seen go to `free_bytes`. An unknown answer is not taken for a full disk.
bool diskSpaceLow(const QString &folder, qint64 *free_bytes = nullptr);
