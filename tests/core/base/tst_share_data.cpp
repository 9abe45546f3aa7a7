#include <QtTest>
#include <thread>
#include <vector>

#include "base/share_data.h"

class TestShareData : public QObject
{
    Q_OBJECT

private slots:
    void foldersAndNames();
    void fallsBackToHomeWithoutUserProfile();
    void unwritableDataFolderIsReported();
    void soundChoice();
    void counterSignals();
    void decrementAtZeroEmitsNothing();
    void concurrentCounters();
    void clearTempFile();
};

void TestShareData::foldersAndNames()
{
    const QString profile = qEnvironmentVariable("USERPROFILE");
    QCOMPARE(shareData.version, QStringLiteral("1.2"));
    QCOMPARE(shareData.data_dir, profile + QStringLiteral("/Documents/Korvane"));
    QCOMPARE(shareData.avatar_dir, shareData.data_dir + QStringLiteral("/avatar"));
    QCOMPARE(shareData.db_name, shareData.data_dir + QStringLiteral("/data.db"));
    QCOMPARE(shareData.user_table_name, QStringLiteral("users"));
    QCOMPARE(shareData.log_table_name, QStringLiteral("log"));
    QVERIFY(QFileInfo(shareData.data_dir).isDir());
    QVERIFY(QFileInfo(shareData.avatar_dir).isDir());
    QVERIFY(shareData.dataDirReady());
}

void TestShareData::fallsBackToHomeWithoutUserProfile()
{
    const QByteArray saved = qgetenv("USERPROFILE");
    QTemporaryDir home;
    const QByteArray savedHome = qgetenv("HOME");
    qunsetenv("USERPROFILE");
    qputenv("HOME", home.path().toUtf8());
    ShareData local;
    qputenv("USERPROFILE", saved);
    qputenv("HOME", savedHome);
    QCOMPARE(local.data_dir, home.path() + QStringLiteral("/Documents/Korvane"));
    // Folders are made when asked for, not by the construction.
    QVERIFY(!QFileInfo::exists(local.data_dir));
    QVERIFY(local.prepareDataDir());
    QVERIFY(QFileInfo(local.avatar_dir).isDir());
}

void TestShareData::unwritableDataFolderIsReported()
{
    QTemporaryDir dir;
    // A file where the Documents folder should be makes the data folder impossible to create.
    QFile blocker(dir.filePath(QStringLiteral("Documents")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray saved = qgetenv("USERPROFILE");
    qputenv("USERPROFILE", dir.path().toUtf8());
    ShareData local;
    qputenv("USERPROFILE", saved);
    QVERIFY(!local.dataDirReady());
    QVERIFY(local.dataDirError().contains(QStringLiteral("Korvane")));
}

void TestShareData::soundChoice()
{
    QCOMPARE(shareData.media_content, QStringLiteral("res/audio/tip.mp3"));
    QVERIFY(QDir().mkdir(QStringLiteral("_internal")));
    ShareData local;
    QCOMPARE(local.media_content, QStringLiteral("_internal/res/audio/tip.mp3"));
    QVERIFY(QDir().rmdir(QStringLiteral("_internal")));
}

void TestShareData::counterSignals()
{
    ShareData data;
    QSignalSpy spy(&data, &ShareData::signal_runCountChanged);
    data.addRunCount();
    data.addRunCount();
    data.addRecordCount();
    data.decRunCount();
    QCOMPARE(spy.count(), 4);
    // Record count first, run count second.
    QCOMPARE(spy.at(0), (QList<QVariant>{0, 1}));
    QCOMPARE(spy.at(1), (QList<QVariant>{0, 2}));
    QCOMPARE(spy.at(2), (QList<QVariant>{1, 2}));
    QCOMPARE(spy.at(3), (QList<QVariant>{1, 1}));
    QCOMPARE(data.currentRunCount(), 1);
    QCOMPARE(data.currentRecordCount(), 1);
    data.updateUI();
    QCOMPARE(spy.last(), (QList<QVariant>{1, 1}));
}

void TestShareData::decrementAtZeroEmitsNothing()
{
    ShareData data;
    QSignalSpy spy(&data, &ShareData::signal_runCountChanged);
    data.decRunCount();
    data.decRecordCount();
    QCOMPARE(spy.count(), 0);
    QCOMPARE(data.currentRunCount(), 0);
    QCOMPARE(data.currentRecordCount(), 0);
}

void TestShareData::concurrentCounters()
{
    ShareData data;
    std::atomic<int> emitted{0};
    connect(
        &data, &ShareData::signal_runCountChanged, &data, [&](int, int) { ++emitted; }, Qt::DirectConnection);
    constexpr int threads = 16, rounds = 2000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                data.addRecordCount();
                data.addRunCount();
                if (t % 2 == 0) {
                    data.decRecordCount();
                    data.decRunCount();
                }
            }
        });
    }
    for (auto &th : pool)
        th.join();
    const int expected = threads / 2 * rounds;
    QCOMPARE(data.currentRecordCount(), expected);
    QCOMPARE(data.currentRunCount(), expected);
    QCOMPARE(emitted.load(), 2 * threads * rounds + 2 * (threads / 2) * rounds);

    // Draining from many threads, with more decrements than there are counts, ends at 0.
    pool.clear();
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                data.decRecordCount();
                data.decRunCount();
            }
        });
    }
    for (auto &th : pool)
        th.join();
    QCOMPARE(data.currentRecordCount(), 0);
    QCOMPARE(data.currentRunCount(), 0);
}

void TestShareData::clearTempFile()
{
    const QDir temp(QDir::tempPath());
    for (const QString &name :
         {QStringLiteral("KorvaneUpgrade.exe"), QStringLiteral("temp.bat"), QStringLiteral("other.txt")}) {
        QFile f(temp.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    clear_temp_file({QStringLiteral("KorvaneUpgrade.exe"), QStringLiteral("temp.bat"), QStringLiteral("absent")});
    QVERIFY(!temp.exists(QStringLiteral("KorvaneUpgrade.exe")));
    QVERIFY(!temp.exists(QStringLiteral("temp.bat")));
    QVERIFY(temp.exists(QStringLiteral("other.txt")));
}

QTEST_GUILESS_MAIN(TestShareData)
#include "tst_share_data.moc"
