#include "reminder_sound.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "base/share_data.h"

QString reminderSoundPath()
{
    const QFileInfo inWorkingFolder(shareData.media_content);
    if (inWorkingFolder.isFile())
        return inWorkingFolder.absoluteFilePath();
    const QDir programDir(QCoreApplication::applicationDirPath());
    // Installed: the program in PREFIX/lib/korvane, its sound in PREFIX/share/korvane.
    const QFileInfo installed(programDir.absoluteFilePath(QStringLiteral("../../share/korvane/tip.mp3")));
    if (!QFileInfo(programDir.absoluteFilePath(shareData.media_content)).isFile() && installed.isFile())
        return installed.canonicalFilePath();
    return programDir.absoluteFilePath(shareData.media_content);
}

QMediaContent reminderSound()
{
    return QMediaContent(QUrl::fromLocalFile(reminderSoundPath()));
}
