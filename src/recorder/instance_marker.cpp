#include "instance_marker.h"

#include <QDir>
#include <QFile>

#include "base/mylog.h"
#include "base/runtime_dir.h"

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
    m_heldElsewhere = false;
    if (!m_memory.attach())
        return false;
    m_memory.detach();
    m_heldElsewhere = true;
    return true;
}

bool InstanceMarker::create()
{
    const bool created = m_memory.create(1);
    m_heldElsewhere = !created && m_memory.error() == QSharedMemory::AlreadyExists;
    return created;
}

void InstanceMarker::publishChannel(bool) {}

InstanceMarker::Channel InstanceMarker::channelState()
{
    return Channel::Unknown;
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

// Opens and locks the marker file for this process. Returns the descriptor, -1 when another process
// holds the lock (*busy set) or the file cannot be used. A lock held for a moment by a later
// start's look (attach) is waited out; the inode check covers a holder or a looker that removed the
// file between our open and our lock.
int lockMarker(const QByteArray &path, bool *busy)
{
    *busy = false;
    for (int attempt = 0; attempt < 30; ++attempt) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err != EWOULDBLOCK)
                return -1;
            *busy = true;
            ::usleep(10 * 1000);
            continue;
        }
        *busy = false;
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
    return runtime_dir::folder();
}

QString InstanceMarker::lockPath()
{
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(key + QStringLiteral(".lock"));
}

bool InstanceMarker::attach()
{
    m_heldElsewhere = false;
    if (m_fd >= 0)
        return false;
    const QString path = lockPath();
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    // A shared lock only looks: it never keeps a starting holder from its exclusive one for long.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        m_heldElsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return m_heldElsewhere;
    }
    // Free: what a killed instance left. Leave nothing behind, as a segment that does not exist would.
    ::unlink(native.constData());
    ::close(fd);
    return false;
}

bool InstanceMarker::create()
{
    m_heldElsewhere = false;
    if (m_fd >= 0)
        return true;
    const QString path = lockPath();
    if (path.isEmpty())
        return false;
    bool busy = false;
    m_fd = lockMarker(QFile::encodeName(path), &busy);
    m_heldElsewhere = busy;
    if (m_fd >= 0)
        m_path = path;
    return m_fd >= 0;
}

void InstanceMarker::publishChannel(bool listening)
{
    if (m_fd < 0)
        return;
    const QByteArray text = "pid " + QByteArray::number(::getpid()) + "\nchannel " +
                            (listening ? QByteArray("listening") : QByteArray("failed")) + '\n';
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, text.constData(), size_t(text.size()), 0) != text.size())
        Logout("实例标记无法写入 {}：{}", m_path, std::strerror(errno));
}

InstanceMarker::Channel InstanceMarker::channelState()
{
    const QString path = lockPath();
    if (path.isEmpty())
        return Channel::Unknown;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return Channel::Unknown;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    ::close(fd);
    const QByteArray text = n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
    for (const QByteArray &line : text.split('\n')) {
        if (line == "channel listening")
            return Channel::Listening;
        if (line == "channel failed")
            return Channel::Failed;
    }
    return Channel::Unknown;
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
