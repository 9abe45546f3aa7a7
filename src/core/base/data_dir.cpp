#include "data_dir.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>

#ifndef _WIN32
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// Qt takes an unset HOME for "/" (and so would find the user-dirs file in /.config).
void homeFromUserDatabase()
{
    if (!qEnvironmentVariableIsEmpty("HOME"))
        return;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        qputenv("HOME", QByteArray(found->pw_dir));
}
#endif

} // namespace

QString korvaneDataDir()
{
    const QString chosen = qEnvironmentVariable("KORVANE_DATA_DIR");
    if (!chosen.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(chosen));
    const QString profile = qEnvironmentVariable("USERPROFILE");
    if (!profile.isEmpty())
        return QDir::cleanPath(profile + QStringLiteral("/Documents/Korvane"));
#ifdef _WIN32
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/Documents/Korvane"));
#else
    homeFromUserDatabase();
    const QString home = QDir::homePath();
    const QString kept = home + QStringLiteral("/Documents/Korvane");
    if (QFileInfo(kept).isDir())
        return QDir::cleanPath(kept);
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = home + QStringLiteral("/Documents");
    return QDir::cleanPath(documents + QStringLiteral("/Korvane"));
#endif
}

bool takeDataDirOption(int &argc, char **argv, QString *error)
{
    static const char kOption[] = "--data-dir";
    const std::size_t optionLength = sizeof kOption - 1;
    QString dir;
    bool given = false;
    int kept = 1;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            for (; i < argc; ++i)
                argv[kept++] = argv[i];
            break;
        }
        const bool separate = std::strcmp(arg, kOption) == 0;
        const bool joined = std::strncmp(arg, kOption, optionLength) == 0 && arg[optionLength] == '=';
        if (!separate && !joined) {
            argv[kept++] = argv[i];
            continue;
        }
        if (given) {
            *error = QStringLiteral("--data-dir is given twice");
            ok = false;
        }
        given = true;
        if (separate && i + 1 >= argc) {
            *error = QStringLiteral("--data-dir needs a folder");
            ok = false;
            break;
        }
        dir = QFile::decodeName(separate ? argv[++i] : arg + optionLength + 1);
        if (dir.isEmpty()) {
            *error = QStringLiteral("--data-dir needs a folder");
            ok = false;
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    if (ok && given)
        qputenv("KORVANE_DATA_DIR", QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(dir))));
    return ok;
}

#ifndef _WIN32

bool keepPrivate(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {};
    // A data folder may be a link to another disk: its target is what is kept private.
    if (::stat(native.constData(), &st) != 0)
        return false;
    if ((st.st_mode & 077) == 0)
        return true;
    return ::chmod(native.constData(), st.st_mode & 07700) == 0;
}

bool makePrivateDir(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (!QFileInfo(clean).isDir()) {
        const QString parent = QFileInfo(clean).path();
        if (!QDir().mkpath(parent))
            return false;
        if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(clean).isDir() && keepPrivate(clean);
}

bool keepPrivate(QFileDevice &file)
{
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool createPrivateFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    ::close(fd);
    return true;
}

#else

bool keepPrivate(const QString &path)
{
    return QFileInfo::exists(path);
}

bool makePrivateDir(const QString &path)
{
    return QDir().mkpath(path) && QFileInfo(path).isDir();
}

bool keepPrivate(QFileDevice &)
{
    return true;
}

bool createPrivateFile(const QString &path)
{
    if (QFileInfo::exists(path))
        return true;
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

#endif
