#include <QtTest>

#include <sys/stat.h>

#include "base/data_dir.h"
#include "base/mylog.h"
#include "base/share_data.h"
#include "config/config_manager.h"
#include "db/log_table.h"
#include "db/user_table.h"

namespace {

// Before the application object makes the data folder: the umask most desktops run with.
const mode_t g_startMask = ::umask(022);

int modeOf(const QString &path)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

} // namespace

class TestDataModes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dataFolderIsPrivate();
    void filesArePrivate();
    void widerModesAreTightened_data();
    void widerModesAreTightened();
    void createPrivateFileKeepsWhatIsThere();
};

void TestDataModes::initTestCase()
{
    QCOMPARE(int(g_startMask), int(::umask(022)));
    const QString home = qEnvironmentVariable("KORVANE_TEST_HOME");
    QVERIFY2(!home.isEmpty() && shareData.data_dir.startsWith(home + QLatin1Char('/')),
             "run this test through ctest (it needs a throw-away profile folder)");
    QVERIFY(shareData.dataDirReady());
}

void TestDataModes::dataFolderIsPrivate()
{
    QCOMPARE(modeOf(shareData.data_dir), 0700);
    QCOMPARE(modeOf(shareData.avatar_dir), 0700);
    QCOMPARE(modeOf(shareData.data_dir + QStringLiteral("/logs")), 0700);
}

void TestDataModes::filesArePrivate()
{
    Logout("一条记录");
    QVERIFY(config.save_config());
    {
        UserTable users;
        users.create_table();
        UserInfo info(0);
        info.nickname = QStringLiteral("名字");
        info.user_id = QStringLiteral("1");
        QVERIFY(users.insertStreamer(info));
        LogTable log;
        log.create_table();
        // While the connections are open the write-ahead log and its index exist too.
        for (const char *name : {"data.db", "data.db-wal", "data.db-shm", "config.yml", "logs/korvane.log"}) {
            const QString path = shareData.data_dir + QLatin1Char('/') + QLatin1String(name);
            QVERIFY2(QFileInfo::exists(path), name);
            QCOMPARE(modeOf(path), 0600);
        }
    }
    // A second save replaces the file and keeps the mode.
    QVERIFY(config.save_config());
    QCOMPARE(modeOf(shareData.data_dir + QStringLiteral("/config.yml")), 0600);
}

void TestDataModes::widerModesAreTightened_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::newRow("folder 0755") << true << 0755 << 0700;
    QTest::newRow("folder 0777") << true << 0777 << 0700;
    QTest::newRow("folder 0700") << true << 0700 << 0700;
    QTest::newRow("file 0644") << false << 0644 << 0600;
    QTest::newRow("file 0666") << false << 0666 << 0600;
    QTest::newRow("file 0400 stays read-only") << false << 0440 << 0400;
}

void TestDataModes::widerModesAreTightened()
{
    // What an older version left: the next start leaves it to the user alone.
    QFETCH(bool, folder);
    QFETCH(int, before);
    QFETCH(int, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Korvane"));
    if (folder) {
        QVERIFY(QDir().mkdir(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(before)), 0);
    QVERIFY(folder ? makePrivateDir(path) : keepPrivate(path));
    QCOMPARE(modeOf(path), after);
    if (!folder)
        QVERIFY(!makePrivateDir(path));
}

void TestDataModes::createPrivateFileKeepsWhatIsThere()
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("new.db"));
    QVERIFY(createPrivateFile(fresh));
    QCOMPARE(modeOf(fresh), 0600);
    QCOMPARE(QFileInfo(fresh).size(), 0);
    const QString kept = dir.filePath(QStringLiteral("kept.db"));
    QFile file(kept);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("data"), 4);
    file.close();
    QVERIFY(createPrivateFile(kept));
    QCOMPARE(QFileInfo(kept).size(), 4);
    QVERIFY(!createPrivateFile(dir.filePath(QStringLiteral("missing/x.db"))));
}

QTEST_GUILESS_MAIN(TestDataModes)
#include "tst_data_modes.moc"
