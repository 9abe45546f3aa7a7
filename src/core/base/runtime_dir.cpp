#include "runtime_dir.h"

#ifdef _WIN32

namespace runtime_dir {

QString folder()
{
    return QString();
}

} // namespace runtime_dir

#else

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/mylog.h"

namespace runtime_dir {

namespace {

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

QString folder()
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
        return QFile::encodeName(dir).size() + 1 + kLongestName < kMaxPathBytes;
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

} // namespace runtime_dir

#endif
