#pragma once

#include <QString>

// One recorder per streamer folder: an exclusive lock on the folder that holds its cache, taken
// without waiting and held as long as this object lives (and released by the system when the
// process dies, so a crash leaves no stale lock). The lock is on the folder rather than on
// cache.dat because the cache is renamed and made anew while a task runs. Two locks of one
// folder exclude each other also within one process.
class CacheLock final
{
public:
    CacheLock() = default;
    ~CacheLock();
    CacheLock(const CacheLock &) = delete;
    CacheLock &operator=(const CacheLock &) = delete;

    // Locks `folder`, letting go of a lock held before; false when another holder has it (or the
    // folder cannot be opened), and then nothing is held.
    bool tryLock(const QString &folder);
    void unlock();
    bool isLocked() const;
    QString folder() const { return m_folder; }

private:
    QString m_folder;
#ifdef _WIN32
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};
