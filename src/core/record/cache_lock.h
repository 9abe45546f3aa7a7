#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "platform/user_info.h"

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

// One recorder per room, whichever program started it and whatever folder its record names: an
// exclusive lock, as CacheLock's, on a small file per identity of the room (platform and each of
// its ids) in the data folder's "locks" folder. Two records of one room share at least one id.
class RoomLock final
{
public:
    RoomLock() = default;
    ~RoomLock();
    RoomLock(const RoomLock &) = delete;
    RoomLock &operator=(const RoomLock &) = delete;

    enum class Result
    {
        Locked,  // every identity of the room is ours
        Busy,    // another recorder holds one of them: nothing is held
        NoPlace, // the lock files cannot be made (the data folder is not writable): nothing is held
    };
    // Locks the identities of `info` in `lock_dir`, letting go of what was held before.
    Result tryLock(const UserInfo &info, const QString &lock_dir);
    void unlock();
    bool isLocked() const { return !m_handles.empty(); }

    // "<platform>:<kind>:<id>" for each id the record has.
    static QStringList identities(const UserInfo &info);

private:
#ifdef _WIN32
    std::vector<void *> m_handles;
#else
    std::vector<int> m_handles;
#endif
};
