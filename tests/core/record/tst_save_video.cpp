// The file-name rule, free names, the remux and the keeping of left-over cache files.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "record/recovery.h"
#include "record/save_video.h"
#include "record/segment_naming.h"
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

    // Folder and file names a shell would act on are only names: the remux runs in the program.
    void namesAShellWouldActOnAreJustNames()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a b;touch pwned;$(touch pwned2)"));
        QVERIFY(QDir().mkpath(folder));
        const QString cache = QDir(folder).filePath(QStringLiteral("cache.dat"));
        const QString out = QDir(folder).filePath(QStringLiteral("主播 `x` & $y.mp4"));
        QVERIFY(QFile::copy(m_flv, cache));
        QCOMPARE(saveVideo(cache, out), RemuxResult::Saved);
        QCOMPARE(probe(out).video, 1);
        QVERIFY(!QFile::exists(cache));
        QVERIFY(!QFile::exists(QStringLiteral("pwned")) && !QFile::exists(QStringLiteral("pwned2")));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("pwned"))));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QFileInfo(out).fileName()});
    }

    void failedRemuxKeepsTheCache()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        writeFile(cache, QByteArray(4096, '\x5a'));
        QCOMPARE(saveVideo(cache, dir.filePath(QStringLiteral("out.mp4"))), RemuxResult::Failed);
        QCOMPARE(readFile(cache), QByteArray(4096, '\x5a'));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("cache.dat")});
    }

    // No ffmpeg program is needed, or started, for a remux.
    void remuxNeedsNoFfmpegProgram()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        QVERIFY(QFile::copy(m_flv, cache));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", pathWithoutFfmpeg());
        const RemuxResult result = saveVideo(cache, dir.filePath(QStringLiteral("out.mp4")));
        qputenv("PATH", path);
        QCOMPARE(result, RemuxResult::Saved);
        const Probe p = probe(dir.filePath(QStringLiteral("out.mp4")));
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
    }

    // A remux that fails after writing part of its output (a full disk, tags broken halfway): the
    // result is a failure, the partial output is gone and the cache is untouched.
    void partialOutputKeepsTheCache_data()
    {
        QTest::addColumn<bool>("fullDisk");
        QTest::newRow("the disk fills up mid-output") << true;
        QTest::newRow("the tags break halfway") << false;
    }
    void partialOutputKeepsTheCache()
    {
        QFETCH(bool, fullDisk);
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        QByteArray bytes = readFile(m_flv);
        if (!fullDisk)
            bytes.insert(bytes.size() / 2, QByteArray(64, '\x1f'));
        writeFile(cache, bytes);
        const QString out = dir.filePath(QStringLiteral("out.mp4"));
        RemuxResult result;
        if (fullDisk) {
            const FileSizeLimit full(static_cast<rlim_t>(bytes.size() / 3));
            QVERIFY(full.ok());
            result = saveVideo(cache, out);
        } else {
            result = saveVideo(cache, out);
        }
        QCOMPARE(result, RemuxResult::Failed);
        QCOMPARE(readFile(cache), bytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("cache.dat")});
    }

    // The output must hold what the capture received: a cache that holds less (cut short on the
    // disk) is no complete recording. The margin is relative to the segment.
    void outputMustCoverTheReceivedMedia_data()
    {
        QTest::addColumn<double>("received"); // what the capture's timestamps said
        QTest::addColumn<int>("result");
        QTest::newRow("all of it") << 10.0 << int(RemuxResult::Saved);
        QTest::newRow("unknown") << -1.0 << int(RemuxResult::Saved);
        QTest::newRow("0.1 s more: within the margin") << 10.1 << int(RemuxResult::Saved);
        QTest::newRow("1 s more") << 11.0 << int(RemuxResult::Short);
        QTest::newRow("twice as much") << 20.0 << int(RemuxResult::Short);
    }
    void outputMustCoverTheReceivedMedia()
    {
        QFETCH(double, received);
        QFETCH(int, result);
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        const QString sample = makeFlv(m_dir.path(), 10, QStringLiteral("ten.flv"));
        QVERIFY(QFile::copy(sample, cache));
        // The sample is 10 s: its last tags are stamped a frame short of that.
        QVERIFY2(qAbs(flvMediaSeconds(cache) - 10.0) < 0.1, qPrintable(QString::number(flvMediaSeconds(cache))));
        const QString out = dir.filePath(QStringLiteral("out.mp4"));
        const RemuxReport report = remuxFile(cache, out, received);
        QCOMPARE(int(report.result), result);
        QCOMPARE(readFile(cache), readFile(sample));
        if (report.result == RemuxResult::Saved) {
            QCOMPARE(probe(out).video, 1);
            QVERIFY2(qAbs(report.output_seconds - 10.0) < 0.1, qPrintable(QString::number(report.output_seconds)));
        } else {
            QVERIFY(!QFile::exists(out));
        }
        QVERIFY(!QFile::exists(partPath(out)));
    }

    void timeLimitGrowsWithTheInput()
    {
        const RemuxLimit limit = remuxLimit();
        setRemuxLimit(RemuxLimit());
        QCOMPARE(remuxTimeLimit(0), std::chrono::milliseconds(60000));
        QCOMPARE(remuxTimeLimit(1000000000), std::chrono::milliseconds(80000));
        QCOMPARE(remuxTimeLimit(5000000000LL), std::chrono::milliseconds(160000));
        setRemuxLimit(limit);
    }

    void longNamesAreCut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("tail");
        QTest::addColumn<QString>("expected");
        const QString nick90 = QString(90, QChar(0x4e3b)); // 270 bytes
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("short name unchanged") << QStringLiteral("主播_1001") << 5 << QStringLiteral("主播_1001");
        QTest::newRow("exactly 255 bytes unchanged") << QString(85, QChar(0x4e3b)) << 0 << QString(85, QChar(0x4e3b));
        QTest::newRow("90 Chinese characters and the id") << nick90 + QStringLiteral("_1234567890") << 11
                                                          << QString(81, QChar(0x4e3b)) + QStringLiteral("_1234567890");
        QTest::newRow("a 4-byte character is not split")
            << QString(252, QLatin1Char('a')) + emoji + QStringLiteral(".mp4") << 4
            << QString(251, QLatin1Char('a')) + QStringLiteral(".mp4");
        QTest::newRow("ASCII cut to the byte") << QString(300, QLatin1Char('b')) + QStringLiteral("_2.flv") << 6
                                               << QString(249, QLatin1Char('b')) + QStringLiteral("_2.flv");
    }
    void longNamesAreCut()
    {
        QFETCH(QString, name);
        QFETCH(int, tail);
        QFETCH(QString, expected);
        const QString got = fitName(name, tail);
        QCOMPARE(got, expected);
        QVERIFY(got.toUtf8().size() <= 255);
        QCOMPARE(QString::fromUtf8(got.toUtf8()), got);
    }

    // A long rule's name, then its counters: each fits, keeps its extension and its counter, and
    // can really be made.
    void longFileNamesGetCountersThatFit()
    {
        QTemporaryDir dir;
        const QString base = QString(120, QChar(0x95f4)); // 360 bytes
        QStringList made;
        for (int i = 0; i < 3; ++i) {
            const QString path = uniqueFilePath(dir.path(), base + QStringLiteral(".mp4"));
            const QString name = QFileInfo(path).fileName();
            QVERIFY2(name.toUtf8().size() <= 255, qPrintable(QString::number(name.toUtf8().size())));
            QVERIFY(name.endsWith(i == 0 ? QStringLiteral(".mp4") : QStringLiteral("_%1.mp4").arg(i)));
            QVERIFY(base.startsWith(name.left(80)));
            writeFile(path, "x");
            QVERIFY(QFile::exists(path));
            made << name;
        }
        made.removeDuplicates();
        QCOMPARE(made.size(), 3);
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
