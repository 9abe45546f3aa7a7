#include "instance_marker.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <vector>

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

// The longest name the folder holds: the lock "VediVididu_000.lock" (the socket's is shorter).
constexpr int kLongestName = 19;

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

// How far a folder that is already there may be trusted: inside a folder only this user can write
// to (the runtime folder, the home) one opened up by mistake is closed again; in the shared temp
// folder anyone may have made it first and put things in it, so only a folder that is already
// this user's own and closed to everyone else is used.
enum class Existing
{
    Tighten,
    MustBePrivate
};

// Makes `dir` a folder of this user's that nobody else can enter; empty when it cannot be.
QString privateFolder(const QString &dir, Existing existing)
{
    const QByteArray native = QFile::encodeName(dir);
    bool made = true;
    if (::mkdir(native.constData(), 0700) != 0) {
        if (errno != EEXIST) {
            Logout("运行文件夹无法创建 {}：{}", dir, std::strerror(errno));
            return QString();
        }
        made = false;
    }
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        Logout("运行文件夹不属于当前用户 {}", dir);
        return QString();
    }
    if ((st.st_mode & 0777) == 0700)
        return dir;
    if (!made && existing == Existing::MustBePrivate) {
        Logout("运行文件夹对其他用户开放，不使用 {}", dir);
        return QString();
    }
    if (::chmod(native.constData(), 0700) != 0) {
        Logout("运行文件夹权限无法收紧 {}", dir);
        return QString();
    }
    return dir;
}

// $XDG_RUNTIME_DIR is only used when it is what it should be: an absolute folder of this user's,
// closed to everyone else.
QString xdgRuntimeBase()
{
    const QByteArray base = qgetenv("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        return QString();
    struct stat st = {};
    if (!base.startsWith('/') || ::stat(base.constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        Logout("XDG_RUNTIME_DIR 不可用，改用临时文件夹：{}", QFile::decodeName(base));
        return QString();
    }
    return QFile::decodeName(base);
}

} // namespace

InstanceMarker::InstanceMarker() = default;

InstanceMarker::~InstanceMarker()
{
    detach();
}

QString InstanceMarker::runtimeDir()
{
    struct Candidate
    {
        QString dir;
        Existing existing;
    };
    std::vector<Candidate> candidates;
    const QString xdg = xdgRuntimeBase();
    if (!xdg.isEmpty())
        candidates.push_back({xdg + QStringLiteral("/korvane"), Existing::Tighten});
    const QString own = QStringLiteral("korvane-%1").arg(::geteuid());
    const QString inTemp = QDir(QDir::tempPath()).filePath(own);
    // A socket path too long to bind would leave the instance unreachable.
    const auto fits = [](const QString &dir) {
        return QFile::encodeName(dir).size() + 1 + kLongestName < maxPathBytes;
    };
    if (fits(inTemp))
        candidates.push_back({inTemp, Existing::MustBePrivate});
    else
        candidates.push_back({QStringLiteral("/tmp/") + own, Existing::MustBePrivate});
    // When the temp folder's is someone else's, open to others or a link: one in the user's cache
    // folder, which no other user can reach.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache))
        candidates.push_back({QDir(cache).filePath(QStringLiteral("korvane-run")), Existing::Tighten});
    for (const Candidate &c : candidates) {
        if (!fits(c.dir)) {
            Logout("运行文件夹路径过长，不使用 {}", c.dir);
            continue;
        }
        const QString usable = privateFolder(c.dir, c.existing);
        if (!usable.isEmpty())
            return usable;
    }
    return QString();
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
