// The file-name rule, free names, the remux and the keeping of left-over cache files.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "record/save_video.h"
#include "record_test_support.h"

using namespace recordtest;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestSaveVideo final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_flv;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_flv = makeFlv(m_dir.path(), 3);
        QVERIFY(!m_flv.isEmpty());
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("name");
        QTest::newRow("default rule") << "$date_$time"
                                      << ""
                                      << "mp4"
                                      << "2024-05-01_203015.mp4";
        QTest::newRow("nickname and cleaned title") << "$nickname_$title" << QStringLiteral("今晚 8:00 开播!") << "flv"
                                                    << QStringLiteral("主播_今晚800开播.flv");
        QTest::newRow("other characters kept, every occurrence") << "[$time] $time-$date"
                                                                 << ""
                                                                 << "mp4"
                                                                 << "[203015] 203015-2024-05-01.mp4";
        QTest::newRow("a title cannot bring a placeholder in") << "$title"
                                                               << "$date"
                                                               << "mp4"
                                                               << "date.mp4";
    }
    void fileName()
    {
        QFETCH(QString, rule);
        QFETCH(QString, title);
        QFETCH(QString, extension);
        QFETCH(QString, name);
        const QDateTime at(QDate(2024, 5, 1), QTime(20, 30, 15));
        QCOMPARE(makeSaveFileName(rule, QStringLiteral("主播"), title, extension, at), name);
    }

    void uniquePath()
    {
        QTemporaryDir dir;
        QCOMPARE(uniqueFilePath(dir.path(), QStringLiteral("a.mp4")), dir.filePath(QStringLiteral("a.mp4")));
        writeFile(dir.filePath(QStringLiteral("a.mp4")), "1");
        QCOMPARE(uniqueFilePath(dir.path(), QStringLiteral("a.mp4")), dir.filePath(QStringLiteral("a_1.mp4")));
        writeFile(dir.filePath(QStringLiteral("a_1.mp4")), "1");
        QCOMPARE(uniqueFilePath(dir.path(), QStringLiteral("a.mp4")), dir.filePath(QStringLiteral("a_2.mp4")));
    }

    void remux_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("format");
        QTest::newRow("mp4") << "mp4"
                             << "mp4";
        QTest::newRow("flv") << "flv"
                             << "flv";
    }
    void remux()
    {
        QFETCH(QString, extension);
        QFETCH(QString, format);
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        QVERIFY(QFile::copy(m_flv, cache));
        const QString out = dir.filePath(QStringLiteral("out.") + extension);
        QCOMPARE(saveVideo(cache, out), RemuxResult::Saved);
        QVERIFY(!QFile::exists(cache));
        const Probe p = probe(out);
        QVERIFY(p.format.contains(format));
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
    }

    void ffmpegGetsItsArgumentsAsTheyAre()
    {
        // An ffmpeg of our own first on PATH notes its arguments, one per line, and its input.
        QTemporaryDir bin;
        const QString notes = bin.filePath(QStringLiteral("args.txt"));
        const QString script = bin.filePath(QStringLiteral("ffmpeg"));
        writeFile(script, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n"
                                         "read line; printf '%s' \"$line\" >> '%1'\ncp \"$2\" \"$5\"\n")
                              .arg(notes)
                              .toUtf8());
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Folder and file names a shell would act on.
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a b;touch pwned;$(touch pwned2)"));
        QVERIFY(QDir().mkpath(folder));
        const QString cache = QDir(folder).filePath(QStringLiteral("cache.dat"));
        const QString out = QDir(folder).filePath(QStringLiteral("主播 `x` & $y.mp4"));
        writeFile(cache, "segment bytes");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);
        const RemuxResult result = saveVideo(cache, out);
        qputenv("PATH", path);
        QCOMPARE(result, RemuxResult::Saved);
        // The five arguments exactly; standard input is empty, so the script read nothing.
        QCOMPARE(QString::fromUtf8(readFile(notes)), QStringList({QStringLiteral("-i"), cache, QStringLiteral("-c"),
                                                                  QStringLiteral("copy"), out, QString()})
                                                         .join(QLatin1Char('\n')));
        QCOMPARE(readFile(out), QByteArray("segment bytes"));
        QVERIFY(!QFile::exists(cache));
        QVERIFY(!QFile::exists(QStringLiteral("pwned")) && !QFile::exists(QStringLiteral("pwned2")));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));
    }

    void failedRemuxKeepsTheCache()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        writeFile(cache, QByteArray(4096, '\x5a'));
        QCOMPARE(saveVideo(cache, dir.filePath(QStringLiteral("out.mp4"))), RemuxResult::Failed);
        QCOMPARE(readFile(cache), QByteArray(4096, '\x5a'));
    }

    void missingFfmpegKeepsTheCache()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        QVERIFY(QFile::copy(m_flv, cache));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", pathWithoutFfmpeg());
        const RemuxResult result = saveVideo(cache, dir.filePath(QStringLiteral("out.mp4")));
        qputenv("PATH", path);
        QCOMPARE(result, RemuxResult::NotStarted);
        QCOMPARE(readFile(cache), readFile(m_flv));
    }

    void leftoverCacheIsKeptUnderItsTime()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        const QDateTime mtime(QDate(2024, 5, 1), QTime(20, 30, 15));
        writeFile(dir.filePath(QStringLiteral("2024-05-01_203015.flv")), "older");
        writeFile(cache, "left behind");
        {
            QFile f(cache);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(mtime, QFileDevice::FileModificationTime));
        }
        QCOMPARE(keepLeftoverCache(cache), dir.filePath(QStringLiteral("2024-05-01_203015_1.flv")));
        QVERIFY(!QFile::exists(cache));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("2024-05-01_203015_1.flv"))), QByteArray("left behind"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("2024-05-01_203015.flv"))), QByteArray("older"));

        writeFile(cache, "");
        QCOMPARE(keepLeftoverCache(cache), QString());
        QVERIFY(QFile::exists(cache));
        QCOMPARE(keepLeftoverCache(dir.filePath(QStringLiteral("none.dat"))), QString());
    }
};

QTEST_GUILESS_MAIN(TestSaveVideo)
#include "tst_save_video.moc"
