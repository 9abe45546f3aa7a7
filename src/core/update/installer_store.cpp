#include "installer_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

#include "crypto/md5.h"
#include "crypto/signature.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kDigestBlock = 4096;
const char kFolderName[] = "korvane-upgrade";

} // namespace

QString installerFileName(const QString &filename)
{
    QString name = filename;
    const int cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    // "C:setup.exe": a drive part without a folder.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter() && name.at(0).unicode() < 0x80)
        name = name.mid(2);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QChar(0)))
        return QString();
    return name;
}

QString md5HexOf(QIODevice &device)
{
    crypto::Md5 md5;
    char block[kDigestBlock];
    for (;;) {
        const qint64 n = device.read(block, kDigestBlock);
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        md5.add(block, static_cast<std::size_t>(n));
    }
    return md5.hexDigest();
}

QString installerFolderPath()
{
#ifdef _WIN32
    return QDir(QDir::tempPath()).filePath(QLatin1String(kFolderName));
#else
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty())
        base = QDir::home().filePath(QStringLiteral(".cache"));
    return QDir(base).filePath(QLatin1String(kFolderName));
#endif
}

#ifdef _WIN32

// The user's temp folder on Windows belongs to the user's profile; a file of our own in a folder
// of our own there, created new.
struct InstallerFile::Impl
{
    QFile file;
};

InstallerFile::InstallerFile() : d(std::make_unique<Impl>()) {}
InstallerFile::~InstallerFile() = default;

bool InstallerFile::create(const QString &name, QString *error)
{
    const QString folder = installerFolderPath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("无法创建文件夹：") + folder;
        return false;
    }
    m_path = QDir(folder).filePath(name);
    QFile::remove(m_path);
    d->file.setFileName(m_path);
    if (!d->file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
        *error = d->file.errorString();
        return false;
    }
    return true;
}

bool InstallerFile::write(const char *data, std::size_t size)
{
    return d->file.write(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
}

QString InstallerFile::md5Hex()
{
    if (!d->file.isOpen() || !d->file.flush() || !d->file.seek(0))
        return QString();
    return md5HexOf(d->file);
}

QString InstallerFile::sha256Hex()
{
    if (!d->file.isOpen() || !d->file.flush() || !d->file.seek(0))
        return QString();
    crypto::Sha256 sha;
    char block[kDigestBlock];
    for (;;) {
        const qint64 n = d->file.read(block, kDigestBlock);
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        sha.add(block, static_cast<std::size_t>(n));
    }
    return sha.hexDigest();
}

void InstallerFile::close()
{
    d->file.close();
}

bool InstallerFile::isStillAtItsPath() const
{
    // The open file cannot be deleted or renamed (no delete sharing) while we hold it.
    const QFileInfo info(m_path);
    return d->file.isOpen() && info.isFile() && !info.isSymLink();
}

#else

namespace {

// Opens the folder (making it when missing) and checks that it is the user's own: a real folder,
// not a link, owned by the user, reachable by nobody else. A folder of ours that others could
// reach is closed up.
int openOwnFolder(bool create, QString *error)
{
    const QString folder = installerFolderPath();
    const QByteArray native = QFile::encodeName(folder);
    if (create) {
        QDir().mkpath(QFileInfo(folder).path());
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
            *error =
                QStringLiteral("无法创建文件夹：%1（%2）").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("无法打开文件夹：%1（%2）").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
    }
    struct stat st
    {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        *error = QStringLiteral("文件夹不属于当前用户：") + folder;
        return -1;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        *error = QStringLiteral("无法限制文件夹的权限：") + folder;
        return -1;
    }
    return fd;
}

} // namespace

struct InstallerFile::Impl
{
    int fd = -1;
};

InstallerFile::InstallerFile() : d(std::make_unique<Impl>()) {}

InstallerFile::~InstallerFile()
{
    close();
}

bool InstallerFile::create(const QString &name, QString *error)
{
    close();
    const QByteArray file = QFile::encodeName(name);
    if (name.isEmpty() || name.contains(QLatin1Char('/'))) {
        *error = QStringLiteral("文件名不可用");
        return false;
    }
    const int dir = openOwnFolder(true, error);
    if (dir < 0)
        return false;
    // A leftover of the same name goes first; the new file is then made exclusively, so a link
    // put there meanwhile is refused rather than followed.
    if (::unlinkat(dir, file.constData(), 0) != 0 && errno != ENOENT) {
        *error = QStringLiteral("无法删除旧文件：%1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        ::close(dir);
        return false;
    }
    d->fd = ::openat(dir, file.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const int openErrno = errno;
    ::close(dir);
    if (d->fd < 0) {
        *error = QStringLiteral("无法创建文件：%1").arg(QString::fromLocal8Bit(std::strerror(openErrno)));
        return false;
    }
    m_path = QDir(installerFolderPath()).filePath(name);
    return true;
}

bool InstallerFile::write(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(d->fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// The digest of everything in the file at `fd`, read from its start without moving its offset.
template <typename Digest>
QString digestHex(int fd)
{
    if (fd < 0)
        return QString();
    Digest digest;
    char block[kDigestBlock];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, block, kDigestBlock, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QString();
        if (n == 0)
            break;
        digest.add(block, static_cast<std::size_t>(n));
        offset += n;
    }
    return digest.hexDigest();
}

} // namespace

QString InstallerFile::md5Hex()
{
    return digestHex<crypto::Md5>(d->fd);
}

QString InstallerFile::sha256Hex()
{
    return digestHex<crypto::Sha256>(d->fd);
}

void InstallerFile::close()
{
    if (d && d->fd >= 0) {
        ::close(d->fd);
        d->fd = -1;
    }
}

bool InstallerFile::isStillAtItsPath() const
{
    if (d->fd < 0)
        return false;
    QString error;
    const int dir = openOwnFolder(false, &error);
    if (dir < 0)
        return false;
    struct stat held
    {};
    struct stat named
    {};
    // While the file is open its inode cannot be reused, so equal numbers mean the same file.
    const bool ok =
        ::fstat(d->fd, &held) == 0 &&
        ::fstatat(dir, QFile::encodeName(QFileInfo(m_path).fileName()).constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    ::close(dir);
    return ok;
}

#endif
