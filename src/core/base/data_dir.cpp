#include "data_dir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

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
