#include "cache_lock.h"

#include <QDir>
#include <QFile>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

CacheLock::~CacheLock()
{
    unlock();
}

#ifdef _WIN32

// A folder cannot be locked here: a lock file opened without sharing, removed when closed.
bool CacheLock::tryLock(const QString &folder)
{
    unlock();
    const std::wstring path =
        QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("cache.lock"))).toStdWString();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    m_handle = h;
    m_folder = folder;
    return true;
}

void CacheLock::unlock()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
    m_folder.clear();
}

bool CacheLock::isLocked() const
{
    return m_handle != nullptr;
}

#else

bool CacheLock::tryLock(const QString &folder)
{
    unlock();
    // Close-on-exec: an ffmpeg child must not carry the lock past the task.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_folder = folder;
    return true;
}

void CacheLock::unlock()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_folder.clear();
}

bool CacheLock::isLocked() const
{
    return m_fd >= 0;
}

#endif
