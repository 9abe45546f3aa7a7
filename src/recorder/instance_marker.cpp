#include "instance_marker.h"

#include <QDir>
#include <QFile>

#include "base/mylog.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

InstanceMarker::InstanceMarker() : m_memory(key) {}

InstanceMarker::~InstanceMarker() = default;

bool InstanceMarker::attach()
{
    if (!m_memory.attach())
        return false;
    m_memory.detach();
    return true;
}

bool InstanceMarker::create()
{
    return m_memory.create(1);
}

void InstanceMarker::detach()
{
    if (m_memory.isAttached())
        m_memory.detach();
}

bool InstanceMarker::isHeld() const
{
    return m_memory.isAttached();
}

QString InstanceMarker::runtimeDir()
{
    return QString();
}

QString InstanceMarker::lockPath()
{
    return QString();
}

#else

namespace {

// Opens and locks the marker file. Returns the descriptor, -1 when another process holds the lock
// (*busy set) or the file cannot be used. The inode check covers a holder that removed the file
// between our open and our lock.
int lockMarker(const QByteArray &path, bool *busy)
{
    *busy = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                *busy = true;
            return -1;
        }
        struct stat opened = {}, named = {};
        if (::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

} // namespace

InstanceMarker::InstanceMarker() = default;

InstanceMarker::~InstanceMarker()
{
    detach();
}

QString InstanceMarker::runtimeDir()
{
    const QString dir = QDir(QDir::tempPath()).filePath(QStringLiteral("korvane-%1").arg(::geteuid()));
    const QByteArray native = QFile::encodeName(dir);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        Logout("运行文件夹无法创建 {}：{}", dir, std::strerror(errno));
        return QString();
    }
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        Logout("运行文件夹不属于当前用户 {}", dir);
        return QString();
    }
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        Logout("运行文件夹权限无法收紧 {}", dir);
        return QString();
    }
    return dir;
}

QString InstanceMarker::lockPath()
{
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(key + QStringLiteral(".lock"));
}

bool InstanceMarker::attach()
{
    if (m_fd >= 0)
        return false;
    const QString path = lockPath();
    if (path.isEmpty())
        return false;
    bool busy = false;
    const int fd = lockMarker(QFile::encodeName(path), &busy);
    if (fd >= 0) {
        // Free: nobody runs. Leave nothing behind, as a segment that does not exist would.
        ::unlink(QFile::encodeName(path).constData());
        ::close(fd);
    }
    return busy;
}

bool InstanceMarker::create()
{
    if (m_fd >= 0)
        return true;
    const QString path = lockPath();
    if (path.isEmpty())
        return false;
    bool busy = false;
    m_fd = lockMarker(QFile::encodeName(path), &busy);
    if (m_fd >= 0)
        m_path = path;
    return m_fd >= 0;
}

void InstanceMarker::detach()
{
    if (m_fd < 0)
        return;
    // Unlink while still holding the lock, so a new start never locks a file that is going away
    // without noticing (lockMarker compares inodes).
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}

bool InstanceMarker::isHeld() const
{
    return m_fd >= 0;
}

#endif
