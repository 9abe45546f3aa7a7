#include "cache_lock.h"

#include <QCryptographicHash>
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

RoomLock::~RoomLock()
{
    unlock();
}

QStringList RoomLock::identities(const UserInfo &info)
{
    QStringList keys;
    const std::pair<const char *, const QString *> ids[] = {{"user_id", &info.user_id},
                                                            {"sec_uid", &info.sec_uid},
                                                            {"web_rid", &info.web_rid},
                                                            {"unique_id", &info.unique_id}};
    for (const auto &[kind, id] : ids)
        if (!id->isEmpty())
            keys << QStringLiteral("%1:%2:%3").arg(info.platform).arg(QLatin1String(kind), *id);
    return keys;
}

RoomLock::Result RoomLock::tryLock(const UserInfo &info, const QString &lock_dir)
{
    unlock();
    if (!QDir().mkpath(lock_dir))
        return Result::NoPlace;
    for (const QString &key : identities(info)) {
        const QString name =
            QStringLiteral("room-%1.lock")
                .arg(QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex()));
        const QString path = QDir(lock_dir).filePath(name);
#ifdef _WIN32
        HANDLE h = CreateFileW(QDir::toNativeSeparators(path).toStdWString().c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const bool busy = GetLastError() == ERROR_SHARING_VIOLATION;
            unlock();
            return busy ? Result::Busy : Result::NoPlace;
        }
        m_handles.push_back(h);
#else
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            unlock();
            return Result::NoPlace;
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const bool busy = errno == EWOULDBLOCK;
            ::close(fd);
            unlock();
            return busy ? Result::Busy : Result::NoPlace;
        }
        m_handles.push_back(fd);
#endif
    }
    return Result::Locked;
}

void RoomLock::unlock()
{
#ifdef _WIN32
    for (void *h : m_handles)
        CloseHandle(static_cast<HANDLE>(h));
#else
    for (int fd : m_handles)
        ::close(fd);
#endif
    m_handles.clear();
}
