#include "data_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>

#ifndef _WIN32
#include <vector>

#include <pwd.h>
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
