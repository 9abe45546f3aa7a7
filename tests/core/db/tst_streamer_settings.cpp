// A streamer's own settings: what the row's settings column keeps, what a stored text gives back
// (a bad field is no setting), and the column added to an older file without losing its rows.

#include <QtTest>

#include <sqlite3.h>

#include "config/config_manager.h"
#include "config/streamer_settings.h"
#include "db/user_table.h"

Q_DECLARE_METATYPE(StreamerSettings)

namespace {

StreamerSettings::Split splitOf(int type, int time = 10, int fileSize = 100)
{
    StreamerSettings::Split split;
    split.type = type;
    split.time = time;
    split.fileSize = fileSize;
    return split;
}

bool execRaw(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    const bool done = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

} // namespace

class TestStreamerSettings : public QObject
{
    Q_OBJECT

private slots:
    void storedRowRoundTrips_data();
    void storedRowRoundTrips();
    void storedTextIsChecked_data();
    void storedTextIsChecked();
    void effectiveSettings();
    void olderFileGetsTheColumn_data();
    void olderFileGetsTheColumn();

private:
    QTemporaryDir m_dir;
};

void TestStreamerSettings::storedRowRoundTrips_data()
{
    QTest::addColumn<StreamerSettings>("settings");
    QTest::newRow("nothing") << StreamerSettings();
    StreamerSettings quality;
    quality.resolution = QStringLiteral("高清");
    QTest::newRow("quality") << quality;
    StreamerSettings folder;
    folder.savePath = m_dir.filePath(QStringLiteral("录像 他的"));
    QTest::newRow("folder with space and Chinese") << folder;
    for (const auto &[name, split] :
         {std::pair("none", splitOf(0)), std::pair("time", splitOf(1, 45)), std::pair("size", splitOf(2, 10, 2048))}) {
        StreamerSettings s;
        s.split = split;
        QTest::newRow(name) << s;
    }
    StreamerSettings all;
    all.resolution = QStringLiteral("标清");
    all.savePath = QStringLiteral("/srv/rec");
    all.split = splitOf(1, 600);
    all.maxSplitCount = 0;
    QTest::newRow("everything, limit 0") << all;
}

void TestStreamerSettings::storedRowRoundTrips()
{
    QFETCH(StreamerSettings, settings);
    const QString db = m_dir.filePath(QStringLiteral("round.db"));
    QFile::remove(db);
    UserTable users(db);
    users.create_table();
    UserInfo info(0);
    info.nickname = QStringLiteral("主播");
    info.user_id = QStringLiteral("U1");
    const std::optional<qint64> id = users.insertStreamer(info);
    QVERIFY(id);
    // Something set first, so that storing "nothing" has to clear it.
    StreamerSettings before;
    before.resolution = QStringLiteral("超清");
    QVERIFY(users.setSettings(*id, before));
    QVERIFY(users.setSettings(*id, settings));
    QVERIFY(!users.setSettings(*id + 1, settings));
    const auto stored = users.select_all_data({QStringLiteral("settings")});
    QCOMPARE(stored.size(), 1);
    // Nothing set is no text at all.
    QCOMPARE(stored[0][0].isNull(), settings.isEmpty());
    const QList<UserInfo> read = [&] {
        QList<UserInfo> out;
        for (const QVariantList &row : users.select_all_data(users.record_columns(), UserTable::list_condition))
            out << UserTable::recordOfListRow(row);
        return out;
    }();
    QCOMPARE(read.size(), 1);
    QVERIFY(read[0].settings == settings);
    // The list's own columns stay what they were: the settings are read only where asked for.
    QCOMPARE(UserTable::list_columns().size(), 10);
    QVERIFY(!UserTable::list_columns().contains(QStringLiteral("settings")));
    users.setMonitor(*id, true);
    const QList<UserInfo> monitored = users.monitoredStreamers();
    QCOMPARE(monitored.size(), 1);
    QVERIFY(monitored[0].settings == settings);
}

void TestStreamerSettings::storedTextIsChecked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // toText() of what is read
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("no JSON") << QStringLiteral("{resolution") << QString();
    QTest::newRow("an array") << QStringLiteral("[1,2]") << QString();
    QTest::newRow("unknown quality") << QStringLiteral("{\"resolution\":\"原画\"}") << QString();
    QTest::newRow("quality of another type") << QStringLiteral("{\"resolution\":1}") << QString();
    QTest::newRow("relative folder") << QStringLiteral("{\"savePath\":\"rec\"}") << QString();
    QTest::newRow("empty folder") << QStringLiteral("{\"savePath\":\"\"}") << QString();
    QTest::newRow("folder made clean") << QStringLiteral("{\"savePath\":\"/srv//rec/\"}")
                                       << QStringLiteral("{\"savePath\":\"/srv/rec\"}");
    QTest::newRow("unknown split type") << QStringLiteral("{\"videoSplitType\":3,\"videoSplitTime\":5}") << QString();
    QTest::newRow("time split without minutes") << QStringLiteral("{\"videoSplitType\":1}") << QString();
    QTest::newRow("time split too long") << QStringLiteral("{\"videoSplitType\":1,\"videoSplitTime\":601}")
                                         << QString();
    QTest::newRow("size split of 0 MB") << QStringLiteral("{\"videoSplitType\":2,\"videoSplitFileSize\":0}")
                                        << QString();
    QTest::newRow("size split, the time left out")
        << QStringLiteral("{\"videoSplitType\":2,\"videoSplitTime\":5,\"videoSplitFileSize\":102400}")
        << QStringLiteral("{\"videoSplitType\":2,\"videoSplitFileSize\":102400}");
    QTest::newRow("split count below 0") << QStringLiteral("{\"maxSplitCount\":-1}") << QString();
    QTest::newRow("split count past 9999") << QStringLiteral("{\"maxSplitCount\":10000}") << QString();
    QTest::newRow("split count as text") << QStringLiteral("{\"maxSplitCount\":\"5\"}") << QString();
    QTest::newRow("split count as fraction") << QStringLiteral("{\"maxSplitCount\":2.5}") << QString();
    QTest::newRow("a bad field leaves the good ones")
        << QStringLiteral("{\"resolution\":\"超清\",\"savePath\":\"x\",\"maxSplitCount\":9999}")
        << QStringLiteral("{\"resolution\":\"超清\",\"maxSplitCount\":9999}");
}

void TestStreamerSettings::storedTextIsChecked()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(StreamerSettings::fromText(text).toText(), expected);
}

void TestStreamerSettings::effectiveSettings()
{
    VideoSplit global;
    global.videoSplitType = 2;
    global.videoSplitTime = 30;
    global.videoSplitFileSize = 500;
    global.maxSplitCount = 4;
    StreamerSettings none;
    QCOMPARE(none.resolutionOver(QStringLiteral("蓝光")), QStringLiteral("蓝光"));
    QCOMPARE(none.saveRootOver(QStringLiteral("/g")), QStringLiteral("/g"));
    const VideoSplit same = none.splitOver(global);
    QCOMPARE(std::make_tuple(same.videoSplitType, same.videoSplitFileSize, same.maxSplitCount),
             std::make_tuple(2, 500, 4));

    StreamerSettings own;
    own.resolution = QStringLiteral("标清");
    own.savePath = QStringLiteral("/own");
    own.split = splitOf(1, 5);
    QCOMPARE(own.resolutionOver(QStringLiteral("蓝光")), QStringLiteral("标清"));
    QCOMPARE(own.saveRootOver(QStringLiteral("/g")), QStringLiteral("/own"));
    VideoSplit mine = own.splitOver(global);
    // The limit is not part of the rule: it still follows the global one.
    QCOMPARE(std::make_tuple(mine.videoSplitType, mine.videoSplitTime, mine.maxSplitCount), std::make_tuple(1, 5, 4));
    own.maxSplitCount = 0;
    own.split = splitOf(0);
    mine = own.splitOver(global);
    QCOMPARE(std::make_tuple(mine.videoSplitType, mine.maxSplitCount), std::make_tuple(0, 0));
}

void TestStreamerSettings::olderFileGetsTheColumn_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::newRow("before the monitoring flag")
        << QByteArray("CREATE TABLE users (id INTEGER PRIMARY KEY, platform INTEGER DEFAULT 0, nickname VARCHAR(30), "
                      "userid VARCHAR(30), sec_uid VARCHAR(100), web_rid VARCHAR(20), unique_id VARCHAR(20), "
                      "avatar_url VARCHAR(250), remark VARCHAR(50), create_time TIMESTAMP, status INTEGER DEFAULT 0, "
                      "sort INTEGER DEFAULT 0);");
    QTest::newRow("with the pin, before the settings")
        << QByteArray("CREATE TABLE users (id INTEGER PRIMARY KEY, platform INTEGER DEFAULT 0, nickname VARCHAR(30), "
                      "userid VARCHAR(30), sec_uid VARCHAR(100), web_rid VARCHAR(20), unique_id VARCHAR(20), "
                      "avatar_url VARCHAR(250), remark VARCHAR(50), create_time TIMESTAMP, status INTEGER DEFAULT 0, "
                      "sort INTEGER DEFAULT 0, monitor INTEGER DEFAULT 0, pinned INTEGER DEFAULT 0);");
}

void TestStreamerSettings::olderFileGetsTheColumn()
{
    QFETCH(QByteArray, schema);
    const QString db = m_dir.filePath(QStringLiteral("older.db"));
    QFile::remove(db);
    QVERIFY(execRaw(db, (schema + "INSERT INTO users (nickname, userid, remark, sort) VALUES ('老主播', '77', "
                                  "'备注', 5)")
                            .constData()));
    // Read-only, the file cannot be given the column: it is read without the settings.
    QVERIFY(QFile::setPermissions(db, QFileDevice::ReadOwner));
    if (QFileInfo(db).isWritable()) {
        qInfo("running as root: the read-only case is not seen");
    } else {
        UserTable users(db);
        const auto rows = users.select_all_data(users.record_columns(), UserTable::list_condition);
        QCOMPARE(rows.size(), 1);
        const UserInfo info = UserTable::recordOfListRow(rows[0]);
        QCOMPARE(info.nickname, QStringLiteral("老主播"));
        QVERIFY(info.settings.isEmpty());
    }
    QVERIFY(QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    UserTable users(db);
    users.create_table();
    const auto rows = users.select_all_data(users.record_columns(), UserTable::list_condition);
    QCOMPARE(rows.size(), 1);
    UserInfo info = UserTable::recordOfListRow(rows[0]);
    QCOMPARE(std::make_tuple(info.nickname, info.user_id, info.remark, qint64(info.sort)),
             std::make_tuple(QStringLiteral("老主播"), QStringLiteral("77"), QStringLiteral("备注"), qint64(5)));
    QVERIFY(info.settings.isEmpty());
    StreamerSettings own;
    own.savePath = QStringLiteral("/srv/老主播");
    QVERIFY(users.setSettings(info.id, own));
    info = UserTable::recordOfListRow(users.select_all_data(users.record_columns(), UserTable::list_condition)[0]);
    QCOMPARE(info.settings.savePath.value_or(QString()), QStringLiteral("/srv/老主播"));
}

QTEST_GUILESS_MAIN(TestStreamerSettings)
#include "tst_streamer_settings.moc"
