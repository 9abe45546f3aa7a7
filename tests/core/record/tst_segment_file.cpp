// The segment file written as the stream arrives: what a kill -9 at any moment leaves and what
// recovery makes of it, names reserved while segments run, entries never left open, and links or
// folders others may write never followed by recovery.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/share_data.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "record/recovery.h"
#include "record/save_video.h"
#include "record/segment_file.h"
#include "record/task_codes.h"
#include "record_test_support.h"

using namespace recordtest;

namespace {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QVariantList logRow(qint64 id)
{
    LogTable table;
    for (const QVariantList &row : table.select_all_data())
        if (row.value(0).toLongLong() == id)
            return row;
    return {};
}

qint64 openEntry(qint64 uid, const QString &begin, const QString &path = QString(), const QString &file = QString())
{
    LogTable table;
    ColumnValues row{
        {QStringLiteral("platform"), 0}, {QStringLiteral("uid"), uid}, {QStringLiteral("begin_time"), begin}};
    if (!file.isEmpty()) {
        row.append({QStringLiteral("path"), path});
        row.append({QStringLiteral("filename"), file});
    }
    const auto inserted = table.insert_data(row);
    return inserted ? inserted->second : 0;
}

// Writes the first `bytes` of `flv` into a segment file in a child process that is then killed
// with SIGKILL, the way a crash leaves it; false when the child did not get that far.
bool writeAndKill(const QString &folder, const QString &planned, const QByteArray &flv, int bytes)
{
    const pid_t child = ::fork();
    if (child == 0) {
        QString error;
        std::unique_ptr<SegmentFile> file = SegmentFile::create(folder, planned, &error);
        if (!file)
            ::_exit(3);
        for (int at = 0; at < bytes; at += 4096)
            if (!file->write(flv.constData() + at, static_cast<std::size_t>(std::min(4096, bytes - at))))
                ::_exit(4);
        ::kill(::getpid(), SIGKILL);
        ::_exit(5);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace

class TestSegmentFile final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_media;
    QByteArray m_flv; // 10 s
    qint64 m_uid = 0;

    RecoveryStreamer who() const
    {
        RecoveryStreamer w;
        w.uid = m_uid;
        w.nickname = QStringLiteral("主播 乙");
        return w;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        const QString flv = makeFlv(m_media.path(), 10);
        QVERIFY(!flv.isEmpty());
        m_flv = readFile(flv);
        UserTable users;
        users.create_table();
        const auto row = users.insert_data({{QStringLiteral("platform"), 0},
                                            {QStringLiteral("nickname"), QStringLiteral("主播 乙")},
                                            {QStringLiteral("userid"), QStringLiteral("U7")}});
        QVERIFY(row);
        m_uid = row->second;
        LogTable().create_table();
    }

    // A whole segment: one file in place, nothing beside it, every second of the stream in it.
    void finishedSegmentIsOneCompleteFile_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("mp4") << QStringLiteral("mp4");
        QTest::newRow("flv") << QStringLiteral("flv");
    }
    void finishedSegmentIsOneCompleteFile()
    {
        QFETCH(QString, type);
        QTemporaryDir dir;
        QString error;
        std::unique_ptr<SegmentFile> file = SegmentFile::create(dir.path(), QStringLiteral("a.") + type, &error);
        QVERIFY2(file, qPrintable(error));
        QVERIFY(QFileInfo::exists(file->partPath()));
        QVERIFY(file->write(m_flv.constData(), static_cast<std::size_t>(m_flv.size())));
        const SegmentFile::Result result = file->finish(QStringLiteral("b.") + type);
        QVERIFY2(result.saved, qPrintable(result.error));
        QCOMPARE(result.filename, QStringLiteral("b.") + type);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{result.filename});
        QCOMPARE(result.size, QFileInfo(dir.filePath(result.filename)).size());
        const Probe p = probe(dir.filePath(result.filename));
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        QVERIFY2(qAbs(p.duration - 10.0) < 0.5, qPrintable(QString::number(p.duration)));
    }

    // kill -9 at any point of a segment: recovery makes one playable file that lacks at most the
    // last two seconds of what had arrived, and removes nothing but the index it completed.
    void killedSegmentIsRecoveredToTheLastSeconds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("percent"); // of the stream written before the kill
        QTest::newRow("mp4, a quarter") << QStringLiteral("mp4") << 25;
        QTest::newRow("mp4, most of it") << QStringLiteral("mp4") << 90;
        QTest::newRow("mp4, all of it, not finished") << QStringLiteral("mp4") << 100;
        QTest::newRow("flv, a half") << QStringLiteral("flv") << 50;
    }
    void killedSegmentIsRecoveredToTheLastSeconds()
    {
        QFETCH(QString, type);
        QFETCH(int, percent);
        QTemporaryDir dir;
        const int bytes = static_cast<int>(qint64(m_flv.size()) * percent / 100);
        QVERIFY(writeAndKill(dir.path(), QStringLiteral("seg.") + type, m_flv, bytes));
        const QString part = dir.filePath(QStringLiteral("seg.") + type + QStringLiteral(".part"));
        QVERIFY(QFileInfo::exists(part));
        QVERIFY(writeFile(m_media.filePath(QStringLiteral("head.flv")), m_flv.left(bytes)));
        const double arrived = flvMediaSeconds(m_media.filePath(QStringLiteral("head.flv")));

        const QList<RecoveryEvent> events = recoverFolder(dir.path(), who());
        QCOMPARE(events.size(), 2); // the entry made for it, and finished
        QCOMPARE(events.last().kind, code(DataType::UPDATE));
        const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files, QStringList{QStringLiteral("seg.") + type});
        const Probe p = probe(dir.filePath(files.first()));
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        QVERIFY2(p.duration >= arrived - 2.0 && p.duration <= arrived + 0.5,
                 qPrintable(QStringLiteral("%1 of %2").arg(p.duration).arg(arrived)));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), dir.filePath(files.first()),
                      QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
        QVERIFY(ffmpeg.waitForFinished(waitMs()));
        QCOMPARE(QString::fromUtf8(ffmpeg.readAllStandardError()), QString());
    }

    // Two segments that a crash left, both planned under one name (the first kept running when
    // the second began): each keeps its own file and its own entry; neither is taken for the other.
    void twoLeftSegmentsKeepTheirOwnFiles()
    {
        QTemporaryDir dir;
        QString error;
        // Names are reserved as they are chosen: a second segment of the same name gets another.
        std::unique_ptr<SegmentFile> first = SegmentFile::create(dir.path(), QStringLiteral("同名.mp4"), &error);
        std::unique_ptr<SegmentFile> second = SegmentFile::create(dir.path(), QStringLiteral("同名.mp4"), &error);
        QVERIFY(first && second);
        QVERIFY(first->partPath() != second->partPath());
        QVERIFY(first->write(m_flv.constData(), static_cast<std::size_t>(m_flv.size())));
        QVERIFY(second->write(m_flv.constData(), static_cast<std::size_t>(m_flv.size() / 4)));
        const qint64 ids[2] = {openEntry(m_uid, QStringLiteral("2024-05-01 20:00:00")),
                               openEntry(m_uid, QStringLiteral("2024-05-01 20:12:00"))};
        QVERIFY(writeSidecar(first->partPath(), ids[0], QStringLiteral("2024-05-01 20:00:00"), first->reservedName()));
        QVERIFY(
            writeSidecar(second->partPath(), ids[1], QStringLiteral("2024-05-01 20:12:00"), second->reservedName()));
        // The crash: neither is finished (what the process held in memory is lost with it).
        first.reset();
        second.reset();

        const QList<RecoveryEvent> events = recoverFolder(dir.path(), who());
        QCOMPARE(events.size(), 2);
        const QVariantList rows[2] = {logRow(ids[0]), logRow(ids[1])};
        QCOMPARE(rows[0].value(6).toInt(), 1);
        QCOMPARE(rows[1].value(6).toInt(), 1);
        QVERIFY(rows[0].value(4).toString() != rows[1].value(4).toString());
        const Probe a = probe(dir.filePath(rows[0].value(4).toString()));
        const Probe b = probe(dir.filePath(rows[1].value(4).toString()));
        QVERIFY2(a.duration > 7.5, qPrintable(QString::number(a.duration)));
        QVERIFY2(b.duration < a.duration - 3, qPrintable(QString::number(b.duration)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // An entry at status 0 that no sidecar owns is not left open: finished from the file it names
    // when that is a complete recording, else marked failed.
    void openEntryWithoutSidecarIsFinished_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::newRow("names a complete file") << true;
        QTest::newRow("names nothing") << false;
    }
    void openEntryWithoutSidecarIsFinished()
    {
        QFETCH(bool, withFile);
        QTemporaryDir dir;
        QString name;
        if (withFile) {
            QString error;
            std::unique_ptr<SegmentFile> file = SegmentFile::create(dir.path(), QStringLiteral("x.mp4"), &error);
            QVERIFY(file && file->write(m_flv.constData(), static_cast<std::size_t>(m_flv.size())));
            name = file->finish(QStringLiteral("x.mp4")).filename;
            QCOMPARE(name, QStringLiteral("x.mp4"));
        }
        const qint64 id = openEntry(m_uid, QStringLiteral("2024-05-01 21:00:00"), dir.path(), name);
        // Another streamer's open entry is not this folder's to finish.
        const qint64 other = openEntry(m_uid + 1000, QStringLiteral("2024-05-01 21:00:00"));
        RecoveryStreamer w = who();
        QVERIFY(folderNeedsRecovery(dir.path(), w));
        recoverFolder(dir.path(), w);
        QCOMPARE(logRow(id).value(6).toInt(), withFile ? 1 : 2);
        QCOMPARE(logRow(other).value(6).toInt(), 0);
        if (withFile)
            QCOMPARE(logRow(id).value(5).toLongLong(), QFileInfo(dir.filePath(name)).size());
    }

    // Links planted in a streamer folder are never followed: not the start-up scan's mark, not a
    // cache with a sidecar beside it, not a part file.
    void plantedLinksAreNotFollowed_data()
    {
        QTest::addColumn<QString>("linkName");
        QTest::newRow("scan mark") << QStringLiteral(".recovering");
        QTest::newRow("cache with a sidecar") << QStringLiteral("cache_1.dat");
        QTest::newRow("part file") << QStringLiteral("seg.mp4.part");
    }
    void plantedLinksAreNotFollowed()
    {
        QFETCH(QString, linkName);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim.flv"));
        QVERIFY(writeFile(victim, m_flv));
        QVERIFY(QFile::link(victim, dir.filePath(linkName)));
        if (linkName != QLatin1String(".recovering"))
            QVERIFY(writeSidecar(dir.filePath(linkName), 0, QStringLiteral("2024-05-01 22:00:00"),
                                 QStringLiteral("out.mp4")));
        if (linkName == QLatin1String(".recovering")) {
            StartUpScanMark mark(dir.path());
            QVERIFY(startUpRecoveryHolds(dir.path()));
        } else {
            recoverFolder(dir.path(), who());
        }
        QCOMPARE(readFile(victim), m_flv);
        // Nothing was made from what the link points to.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.mp4")}, QDir::Files), QStringList());
    }

    // A folder others may write (group- or world-writable, no sticky bit) is no recording of ours:
    // recovery leaves it alone.
    void folderOthersMayWriteIsLeftAlone()
    {
        QTemporaryDir dir;
        QVERIFY(writeAndKill(dir.path(), QStringLiteral("seg.mp4"), m_flv, m_flv.size() / 2));
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
        QVERIFY(folderOthersMayWrite(dir.path()));
        QVERIFY(recoverFolder(dir.path(), who()).isEmpty());
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("seg.mp4.part"))));
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
        QVERIFY(!folderOthersMayWrite(dir.path()));
        QCOMPARE(recoverFolder(dir.path(), who()).size(), 2);
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
    }
};

QTEST_GUILESS_MAIN(TestSegmentFile)
#include "tst_segment_file.moc"
