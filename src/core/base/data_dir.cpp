#include "data_dir.h"

#include <QDir>

QString korvaneDataDir()
{
    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty())
        profile = QDir::homePath();
    return QDir::cleanPath(profile + QStringLiteral("/Documents/Korvane"));
}
