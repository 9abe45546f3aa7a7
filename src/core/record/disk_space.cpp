#include "disk_space.h"

#include <QStorageInfo>
#include <memory>
#include <mutex>

#include "config/config_manager.h"

namespace {

std::mutex g_lock;
FreeSpaceReader g_reader; // guarded by g_lock

} // namespace

std::optional<qint64> freeDiskSpace(const QString &folder)
{
    FreeSpaceReader reader;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        reader = g_reader;
    }
    if (reader)
        return reader(folder);
    const QStorageInfo storage(folder);
    if (!storage.isValid())
        return std::nullopt;
    const qint64 available = storage.bytesAvailable();
    return available >= 0 ? std::optional<qint64>(available) : std::nullopt;
}

void setFreeSpaceReader(FreeSpaceReader reader)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_reader = std::move(reader);
}

bool diskSpaceLow(const QString &folder, qint64 *free_bytes)
{
    const int minimum_mb = config.basic().minFreeSpaceMB;
    const std::optional<qint64> available = freeDiskSpace(folder);
    if (free_bytes)
        *free_bytes = available.value_or(-1);
    if (minimum_mb <= 0 || !available)
        return false;
    return *available < static_cast<qint64>(minimum_mb) * 1048576;
}
