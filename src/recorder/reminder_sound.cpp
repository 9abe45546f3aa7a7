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
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(shareData.media_content);
}

QMediaContent reminderSound()
{
    return QMediaContent(QUrl::fromLocalFile(reminderSoundPath()));
}
