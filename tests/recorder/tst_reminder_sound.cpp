#include <QDir>
#include <QFile>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QtTest>

#include "base/share_data.h"
#include "reminder_sound.h"

class TestReminderSound : public QObject
{
    Q_OBJECT

private slots:
    void foundBesideTheProgramWithoutWorkingFolderCopy()
    {
        QVERIFY(!QFileInfo::exists(shareData.media_content));
        QCOMPARE(reminderSoundPath(),
                 QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("res/audio/tip.mp3")));
    }

    void workingFolderCopyComesFirst()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("res/audio")));
        QVERIFY(
            QFile::copy(QStringLiteral(KORVANE_SOURCE_DIR "/res/audio/tip.mp3"), QStringLiteral("res/audio/tip.mp3")));
        QCOMPARE(reminderSoundPath(), QDir::current().absoluteFilePath(QStringLiteral("res/audio/tip.mp3")));
        QCOMPARE(reminderSound().request().url(), QUrl::fromLocalFile(reminderSoundPath()));
    }

    // The sound is decoded and played to its end (GStreamer with its MP3 decoder behind QMediaPlayer).
    void playsToTheEnd()
    {
        QVERIFY(QFileInfo::exists(reminderSoundPath()));
        QMediaPlayer player;
        QList<QMediaPlayer::MediaStatus> statuses;
        connect(&player, &QMediaPlayer::mediaStatusChanged, this,
                [&statuses](QMediaPlayer::MediaStatus s) { statuses.append(s); });
        QSignalSpy errors(&player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error));
        player.setMedia(reminderSound());
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(QMediaPlayer::EndOfMedia) || !errors.isEmpty(), 120000);
        QVERIFY2(errors.isEmpty(), qPrintable(player.errorString()));
        QVERIFY(player.duration() > 0);
        QVERIFY(statuses.contains(QMediaPlayer::BufferedMedia));
    }
};

QTEST_MAIN(TestReminderSound)
#include "tst_reminder_sound.moc"
