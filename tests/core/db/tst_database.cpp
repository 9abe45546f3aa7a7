#include <QtTest>
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <sched.h>
#include <sqlite3.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/share_data.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "traversable_dir.h"

// Conditions and queries are pasted into SQL, so only constant texts of the source may become one.
static_assert(std::is_constructible_v<SqlText, const char (&)[4]>);
static_assert(!std::is_constructible_v<SqlText, char (&)[4]>);
static_assert(!std::is_constructible_v<SqlText, const char *>);
static_assert(!std::is_constructible_v<SqlText, std::string>);
static_assert(!std::is_constructible_v<SqlText, QString>);
static_assert(!std::is_constructible_v<SqlText, QByteArray>);

namespace {

struct ColumnInfo
{
    QString name;
    QString type;
    QVariant defaultValue;
    qlonglong pk;
};

ColumnValues streamer(const QString &userid, qlonglong sort = 1)
{
    return {{QStringLiteral("platform"), 1},
            {QStringLiteral("nickname"), QStringLiteral("主播") + userid},
            {QStringLiteral("userid"), userid},
            {QStringLiteral("sec_uid"), QStringLiteral("MS4w") + userid},
            {QStringLiteral("web_rid"), QStringLiteral("8000")},
            {QStringLiteral("unique_id"), QStringLiteral("u_") + userid},
            {QStringLiteral("avatar_url"), QStringLiteral("https://p3.example/a.jpg")},
            {QStringLiteral("sort"), sort}};
}

qint64 addEntry(LogTable &log, qint64 uid, const QString &begin = QStringLiteral("2024-05-01 10:00:00"))
{
    const auto result = log.insert_data(
        {{QStringLiteral("platform"), 0}, {QStringLiteral("uid"), uid}, {QStringLiteral("begin_time"), begin}});
    if (!result)
        return -1;
    return result->second;
}

// The list load of the streamer list.
QList<QVariantList> listLoad(UserTable &users)
{
    return users.select_all_data(UserTable::list_columns(), UserTable::list_condition);
}

// A second connection of the test's own, through the C interface, for locks and schema checks.
class RawConnection
{
public:
    explicit RawConnection(const QString &path) { sqlite3_open(path.toUtf8().constData(), &m_db); }
    ~RawConnection() { sqlite3_close(m_db); }
    int exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3 *m_db = nullptr;
};

// Runs `body` with file access checked as an ordinary user when the test runs as root (root
// ignores permissions; a file-system uid other than 0 also drops the capability to override
// them). Gives false when the uid could not be changed.
template <typename Body>
bool asOrdinaryUser(Body body)
{
    if (geteuid() != 0) {
        body();
        return true;
    }
    setfsgid(65534);
    setfsuid(65534);
    const bool dropped = setfsuid(static_cast<uid_t>(-1)) == 65534 && setfsgid(static_cast<gid_t>(-1)) == 65534;
    if (dropped)
        body();
    setfsuid(0);
    setfsgid(0);
    return dropped;
}

// The file names in `dir`, sorted.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A data.db with both tables, one streamer and one finished entry, closed cleanly (no -wal or
// -shm left beside it).
void makeFilledDatabase(const QString &path)
{
    UserTable users(path);
    users.create_table();
    LogTable log(path);
    log.create_table();
    const qint64 uid = users.insert_data(streamer(QStringLiteral("7")))->second;
    addEntry(log, uid);
}

// A data.db made by makeFilledDatabase in the folder `name` of `base`.
QString filledDatabaseIn(const QTemporaryDir &base, const QString &name)
{
    const QString folder = base.filePath(name);
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/data.db");
    makeFilledDatabase(path);
    return path;
}

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstStartCreatesTables();
    void createTableLeavesExistingTable();
    void fileHoldsEverythingOnceClosed();
    void olderSchemaGetsItsColumns_data();
    void olderSchemaGetsItsColumns();
    void monitorFlag_data();
    void monitorFlag();
    void quotedUnknownNameIsError();
    void readsInReadOnlyFolder();
    void readOnlyFileLeavesNoReadOnlyShm();
    void readOnlyFileShowsRowsStillInWal_data();
    void readOnlyFileShowsRowsStillInWal();
    void fullDisk_data();
    void fullDisk();
    void insertReturnsCountAndId();
    void softDeleteKeepsHistory();
    void readdingMakesNewRow();
    void integerSortRoundTrips();
    void keyValueMatchesExactly_data();
    void keyValueMatchesExactly();
    void updateTypes();
    void missingKeyChangesNothing();
    void logEntriesAreRemoved();
    void historyLeavesOutOrphans();
    void unknownColumnIsError_data();
    void unknownColumnIsError();
    void genericAccessorUsesTableColumns();
    void damagedFileIsError();
    void closedAccessorIsError();
    void otherThreadIsError();
    void waitsForLock();
    void lockHeldTooLongIsError();
    void concurrentWriters();

private:
    QTemporaryDir m_dir;
    QString m_db;
};

void TestDatabase::init()
{
    m_dir.~QTemporaryDir();
    new (&m_dir) QTemporaryDir();
    QVERIFY(m_dir.isValid());
    m_db = m_dir.filePath(QStringLiteral("data.db"));
    UserTable users(m_db);
    users.create_table();
    LogTable log(m_db);
    log.create_table();
}

void TestDatabase::firstStartCreatesTables()
{
    // The default accessors use the data folder's data.db.
    QVERIFY(!QFileInfo::exists(shareData.db_name));
    {
        UserTable users;
        users.create_table();
        LogTable log;
        log.create_table();
        QVERIFY(users.table_exists(QStringLiteral("users")));
        QVERIFY(users.table_exists(QStringLiteral("log")));
        QVERIFY(!users.table_exists(QStringLiteral("user")));
        QVERIFY(listLoad(users).isEmpty());
        QVERIFY(log.query_data(LogTable::history_query).isEmpty());
    }
    QVERIFY(QFileInfo::exists(shareData.db_name));

    const QString now = QStringLiteral("datetime('now','localtime')");
    const QList<ColumnInfo> usersExpected = {
        {QStringLiteral("id"), QStringLiteral("INTEGER"), {}, 1},
        {QStringLiteral("platform"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0},
        {QStringLiteral("nickname"), QStringLiteral("VARCHAR(30)"), {}, 0},
        {QStringLiteral("userid"), QStringLiteral("VARCHAR(30)"), {}, 0},
        {QStringLiteral("sec_uid"), QStringLiteral("VARCHAR(100)"), {}, 0},
        {QStringLiteral("web_rid"), QStringLiteral("VARCHAR(20)"), {}, 0},
        {QStringLiteral("unique_id"), QStringLiteral("VARCHAR(20)"), {}, 0},
        {QStringLiteral("avatar_url"), QStringLiteral("VARCHAR(250)"), {}, 0},
        {QStringLiteral("remark"), QStringLiteral("VARCHAR(50)"), {}, 0},
        {QStringLiteral("create_time"), QStringLiteral("TIMESTAMP"), now, 0},
        {QStringLiteral("status"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0},
        {QStringLiteral("sort"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0},
        {QStringLiteral("monitor"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0},
        {QStringLiteral("pinned"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0},
        {QStringLiteral("settings"), QStringLiteral("TEXT"), {}, 0}};
    const QList<ColumnInfo> logExpected = {
        {QStringLiteral("id"), QStringLiteral("INTEGER"), {}, 1},
        {QStringLiteral("platform"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0},
        {QStringLiteral("uid"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0},
        {QStringLiteral("path"), QStringLiteral("VARCHAR(256)"), {}, 0},
        {QStringLiteral("filename"), QStringLiteral("VARCHAR(100)"), {}, 0},
        {QStringLiteral("filesize"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0},
        {QStringLiteral("status"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0},
        {QStringLiteral("begin_time"), QStringLiteral("TIMESTAMP"), now, 0},
        {QStringLiteral("end_time"), QStringLiteral("TIMESTAMP"), {}, 0},
        {QStringLiteral("duration"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0}};

    UserTable users;
    const auto usersInfo = users.query_data("SELECT name, type, dflt_value, pk FROM pragma_table_info('users')");
    const auto logInfo = users.query_data("SELECT name, type, dflt_value, pk FROM pragma_table_info('log')");
    for (const auto &[actual, expected] : {std::pair(usersInfo, usersExpected), std::pair(logInfo, logExpected)}) {
        QCOMPARE(actual.size(), expected.size());
        for (int i = 0; i < actual.size(); ++i) {
            QCOMPARE(actual[i][0].toString(), expected[i].name);
            QCOMPARE(actual[i][1].toString(), expected[i].type);
            QCOMPARE(actual[i][2], expected[i].defaultValue);
            QCOMPARE(actual[i][3].toLongLong(), expected[i].pk);
        }
    }
    // Readers do not wait for writers.
    QCOMPARE(users.query_data("PRAGMA journal_mode")[0][0].toString(), QStringLiteral("wal"));
    QCOMPARE(UserTable::columns().size(), usersExpected.size());
    QCOMPARE(LogTable::columns().size(), logExpected.size());

    // The column default fills create_time with local time in the stored form.
    QVERIFY(users.insert_data(streamer(QStringLiteral("1"))));
    const auto rows = users.select_all_data({QStringLiteral("create_time"), QStringLiteral("status")});
    QCOMPARE(rows.size(), 1);
    const QDateTime created = QDateTime::fromString(rows[0][0].toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY2(created.isValid(), qPrintable(rows[0][0].toString()));
    QVERIFY(qAbs(created.secsTo(QDateTime::currentDateTime())) < 3600);
    QCOMPARE(rows[0][1], QVariant(qlonglong(0)));
}

void TestDatabase::createTableLeavesExistingTable()
{
    const QString path = m_dir.filePath(QStringLiteral("old.db"));
    {
        RawConnection raw(path);
        QCOMPARE(raw.exec("CREATE TABLE users (id INTEGER PRIMARY KEY, nickname TEXT, userid TEXT);"
                          "INSERT INTO users (nickname, userid) VALUES ('kept', '1')"),
                 SQLITE_OK);
    }
    UserTable users(path);
    users.create_table();
    users.create_table();
    const auto rows = users.query_data("SELECT nickname, userid FROM users");
    QCOMPARE(rows, (QList<QVariantList>{{QStringLiteral("kept"), QStringLiteral("1")}}));
    // The columns it lacked are added behind its own; nothing else changes.
    QCOMPARE(users.query_data("SELECT name, type FROM pragma_table_info('users') LIMIT 3"),
             (QList<QVariantList>{{QStringLiteral("id"), QStringLiteral("INTEGER")},
                                  {QStringLiteral("nickname"), QStringLiteral("TEXT")},
                                  {QStringLiteral("userid"), QStringLiteral("TEXT")}}));
}

// A program that has ended leaves everything in data.db itself (the file a user copies), not in a
// write-ahead log beside it: the last connection to close must be one that can write it back.
void TestDatabase::fileHoldsEverythingOnceClosed()
{
    const QString folder = m_dir.filePath(QStringLiteral("whole"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/data.db");
    {
        UserTable users(path);
        users.create_table();
    }
    {
        // As korvane-cli record does on a first run: reads, then creates the table and writes,
        // and is dropped without close().
        LogTable log(path);
        log.create_table();
        QVERIFY(log.insert_data({{QStringLiteral("uid"), 1}, {QStringLiteral("begin_time"), QStringLiteral("x")}}));
    }
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("data.db")});
    const QString copy = m_dir.filePath(QStringLiteral("copy.db"));
    QVERIFY(QFile::copy(path, copy));
    LogTable log(copy);
    QCOMPARE(log.select_all_data({QStringLiteral("uid")}).size(), 1);
}

void TestDatabase::olderSchemaGetsItsColumns_data()
{
    QTest::addColumn<QByteArray>("schema");
    QTest::addColumn<bool>("older");
    // Before remark, create_time, status and sort (users) and filesize, status and duration (log),
    // in the rollback-journal mode of its time.
    QTest::newRow("older schema")
        << QByteArray("CREATE TABLE users (id INTEGER PRIMARY KEY, platform INTEGER DEFAULT 0, nickname VARCHAR(30), "
                      "userid VARCHAR(30), sec_uid VARCHAR(100), web_rid VARCHAR(20), unique_id VARCHAR(20), "
                      "avatar_url VARCHAR(250));"
                      "CREATE TABLE log (id INTEGER PRIMARY KEY, platform INTEGER DEFAULT 0, uid INTEGER DEFAULT 0, "
                      "path VARCHAR(256), filename VARCHAR(100), begin_time TIMESTAMP, end_time TIMESTAMP);")
        << true;
    QTest::newRow("written schema") << QByteArray() << false;
}

void TestDatabase::olderSchemaGetsItsColumns()
{
    QFETCH(QByteArray, schema);
    QFETCH(bool, older);
    const QString path = m_dir.filePath(QStringLiteral("made.db"));
    if (older) {
        RawConnection raw(path);
        QCOMPARE(raw.exec(schema.constData()), SQLITE_OK);
    } else {
        UserTable users(path);
        users.create_table();
        LogTable log(path);
        log.create_table();
    }
    {
        RawConnection raw(path);
        QCOMPARE(raw.exec("INSERT INTO users (platform, nickname, userid, sec_uid) VALUES (1, '老主播', '77', 'S77');"
                          "INSERT INTO log (platform, uid, path, filename, begin_time, end_time) "
                          "VALUES (1, 1, '/rec', 'a.mp4', '2024-05-01 10:00:00', '2024-05-01 10:10:00')"),
                 SQLITE_OK);
    }

    // The start-up loads of the window.
    UserTable users(path);
    users.create_table();
    QCOMPARE(listLoad(users), (QList<QVariantList>{{qlonglong(1), qlonglong(1), QStringLiteral("老主播"),
                                                    QStringLiteral("77"), QStringLiteral("S77"), QVariant(), QVariant(),
                                                    QVariant(), QVariant(), qlonglong(0)}}));
    LogTable log(path);
    log.create_table();
    QCOMPARE(log.query_data(LogTable::history_query),
             (QList<QVariantList>{{QStringLiteral("老主播"), QStringLiteral("77"), qlonglong(1), qlonglong(1),
                                   qlonglong(1), QStringLiteral("/rec"), QStringLiteral("a.mp4"), qlonglong(0),
                                   qlonglong(0), QStringLiteral("2024-05-01 10:00:00"),
                                   QStringLiteral("2024-05-01 10:10:00"), qlonglong(0)}}));
    QCOMPARE(users.query_data("SELECT count(*) FROM pragma_table_info('users')")[0][0].toLongLong(),
             qlonglong(UserTable::columns().size()));
    QCOMPARE(users.query_data("SELECT count(*) FROM pragma_table_info('log')")[0][0].toLongLong(),
             qlonglong(LogTable::columns().size()));
    QVERIFY(database_file_is_wal(path));

    // The added columns work like the written ones.
    QCOMPARE(users.update_data({{QStringLiteral("sort"), qlonglong(1714550400123LL)}}, {QStringLiteral("id"), 1}), 1);
    QCOMPARE(users.delete_data({QStringLiteral("userid"), QStringLiteral("77")}), 1);
    QVERIFY(listLoad(users).isEmpty());
    QCOMPARE(users.select_all_data({QStringLiteral("sort"), QStringLiteral("status")}),
             (QList<QVariantList>{{qlonglong(1714550400123LL), qlonglong(1)}}));
    QCOMPARE(log.update_data(
                 {{QStringLiteral("filesize"), 5}, {QStringLiteral("duration"), 9}, {QStringLiteral("status"), 1}},
                 {QStringLiteral("id"), 1}),
             1);
    QCOMPARE(log.select_all_data({QStringLiteral("filesize"), QStringLiteral("status"), QStringLiteral("duration")}),
             (QList<QVariantList>{{qlonglong(5), qlonglong(1), qlonglong(9)}}));
}

void TestDatabase::monitorFlag_data()
{
    QTest::addColumn<QByteArray>("schema");
    // A file of the release before the flag: the column is added, off for every streamer.
    QTest::newRow("file without the flag")
        << QByteArray("CREATE TABLE users (id INTEGER PRIMARY KEY, platform INTEGER DEFAULT 0, nickname VARCHAR(30), "
                      "userid VARCHAR(30), sec_uid VARCHAR(100), web_rid VARCHAR(20), unique_id VARCHAR(20), "
                      "avatar_url VARCHAR(250), remark VARCHAR(50), create_time TIMESTAMP DEFAULT "
                      "(datetime('now','localtime')), status INTEGER DEFAULT 0, sort INTEGER DEFAULT 0);");
    QTest::newRow("written schema") << QByteArray();
}

void TestDatabase::monitorFlag()
{
    QFETCH(QByteArray, schema);
    const QString path = m_dir.filePath(QStringLiteral("flag.db"));
    if (!schema.isEmpty()) {
        RawConnection raw(path);
        QCOMPARE(raw.exec(schema.constData()), SQLITE_OK);
    } else {
        UserTable users(path);
        users.create_table();
    }
    {
        RawConnection raw(path);
        QCOMPARE(raw.exec("INSERT INTO users (platform, nickname, userid, sec_uid, web_rid) VALUES "
                          "(0, 'a', 'u1', 'S1', 'R1'), (1, 'b', 'u2', 'S2', 'R2'), (2, 'c', 'u3', 'S3', 'R3')"),
                 SQLITE_OK);
    }
    UserTable users(path);
    users.create_table();
    QCOMPARE(users.select_all_data({QStringLiteral("monitor")}),
             (QList<QVariantList>{{qlonglong(0)}, {qlonglong(0)}, {qlonglong(0)}}));
    QVERIFY(users.monitoredStreamers().isEmpty());

    QVERIFY(users.setMonitor(3, true));
    QVERIFY(users.setMonitor(1, true));
    QVERIFY(users.setMonitor(1, true)); // already on: still the streamer's row
    const QList<UserInfo> on = users.monitoredStreamers();
    QCOMPARE(on.size(), 2);
    QCOMPARE(on[0].id, qint64(1));
    QCOMPARE(on[0].web_rid, QStringLiteral("R1"));
    QCOMPARE(on[1].id, qint64(3));
    QCOMPARE(on[1].platform, 2);

    QVERIFY(users.setMonitor(3, false));
    QCOMPARE(users.monitoredStreamers().size(), 1);
    // A deleted or unknown streamer has no flag to set, and a deleted one is not monitored.
    QCOMPARE(users.delete_data({QStringLiteral("userid"), QStringLiteral("u1")}), 1);
    QVERIFY(users.monitoredStreamers().isEmpty());
    QVERIFY(!users.setMonitor(1, false));
    QVERIFY(!users.setMonitor(99, true));
    QCOMPARE(users.select_all_data({QStringLiteral("monitor")}),
             (QList<QVariantList>{{qlonglong(1)}, {qlonglong(0)}, {qlonglong(0)}}));
}

void TestDatabase::quotedUnknownNameIsError()
{
    UserTable users(m_db);
    users.insert_data(streamer(QStringLiteral("1")));
    // In SQLite's default a double-quoted name that matches no column is a text: "sort" would read
    // as 'sort' from a table without it and a condition on "nosuch" would hold for every row.
    QVERIFY_EXCEPTION_THROWN(users.query_data("SELECT \"nosuch\" FROM users"), DatabaseError);
    QVERIFY_EXCEPTION_THROWN(users.select_all_data({QStringLiteral("id")}, "WHERE \"nosuch\" = 'nosuch'"),
                             DatabaseError);
    DatabaseManager generic(m_db, QStringLiteral("users"));
    QVERIFY_EXCEPTION_THROWN(
        generic.update_data({{QStringLiteral("status"), 1}}, {QStringLiteral("nosuch"), QStringLiteral("nosuch")}),
        DatabaseError);
    QCOMPARE(listLoad(users).size(), 1);
}

void TestDatabase::readsInReadOnlyFolder()
{
    const auto base = traversableTempDir();
    QVERIFY(base);
    const QString path = filledDatabaseIn(*base, QStringLiteral("ro"));
    const QString folder = QFileInfo(path).path();
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("data.db")});
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                          QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // The file is made for its owner alone; this reader is one it was shared with.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther));
    QVERIFY(QFile::setPermissions(base->path(), readOnly | QFileDevice::WriteOwner));
    QVERIFY(QFile::setPermissions(folder, readOnly));

    QList<QVariantList> streamers;
    QList<QVariantList> history;
    QString readError;
    QString writeError;
    const bool asUser = asOrdinaryUser([&] {
        try {
            // What the window's loads and korvane-cli's read commands do.
            UserTable users(path);
            users.create_table();
            streamers = listLoad(users);
            LogTable log(path);
            log.create_table();
            history = log.query_data(LogTable::history_query);
        } catch (const DatabaseError &e) {
            readError = QString::fromUtf8(e.what());
        }
        try {
            UserTable users(path);
            users.insert_data(streamer(QStringLiteral("8")));
        } catch (const DatabaseError &e) {
            writeError = QString::fromUtf8(e.what());
        }
    });
    QVERIFY(QFile::setPermissions(folder, readOnly | QFileDevice::WriteOwner));
    QVERIFY(asUser);
    QCOMPARE(readError, QString());
    QCOMPARE(streamers.size(), 1);
    QCOMPARE(streamers[0][3], QVariant(QStringLiteral("7")));
    QCOMPARE(history.size(), 1);
    QCOMPARE(writeError, QStringLiteral("attempt to write a readonly database"));
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("data.db")});
}

void TestDatabase::readOnlyFileLeavesNoReadOnlyShm()
{
    const auto base = traversableTempDir();
    QVERIFY(base);
    const QString path = filledDatabaseIn(*base, QStringLiteral("rofile"));
    const QString folder = QFileInfo(path).path();
    // The user's own folder and file; only the file is read-only.
    if (geteuid() == 0) {
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    }
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));

    int listed = -1;
    QString error;
    std::optional<QPair<int, qint64>> inserted;
    QStringList afterRead;
    const bool asUser = asOrdinaryUser([&] {
        try {
            UserTable users(path);
            users.create_table();
            listed = listLoad(users).size();
        } catch (const DatabaseError &e) {
            error = QStringLiteral("read: ") + QString::fromUtf8(e.what());
        }
        afterRead = filesIn(folder);
        // The user makes the file writable again: the next write must go through.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ReadOther);
        try {
            UserTable users(path);
            inserted = users.insert_data(streamer(QStringLiteral("8")));
        } catch (const DatabaseError &e) {
            error += QStringLiteral("write: ") + QString::fromUtf8(e.what());
        }
    });
    QVERIFY(asUser);
    QCOMPARE(error, QString());
    QCOMPARE(listed, 1);
    QCOMPARE(afterRead, QStringList{QStringLiteral("data.db")});
    QVERIFY(inserted);
    UserTable users(path);
    QCOMPARE(listLoad(users).size(), 2);
}

void TestDatabase::readOnlyFileShowsRowsStillInWal_data()
{
    QTest::addColumn<bool>("folderReadOnly");
    QTest::newRow("read-only file") << false;
    QTest::newRow("read-only file in a read-only folder") << true;
}

// The window has data.db open, so what it wrote last is still in data.db-wal; a reader that may
// not write the file (korvane-cli as another user, a copy on a read-only mount) shows those rows.
void TestDatabase::readOnlyFileShowsRowsStillInWal()
{
    QFETCH(bool, folderReadOnly);
    const auto base = traversableTempDir();
    QVERIFY(base);
    const QString path = filledDatabaseIn(*base, QStringLiteral("wal"));
    const QString folder = QFileInfo(path).path();
    const auto readable = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const auto traversable = readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(folder, traversable | QFileDevice::WriteOwner));

    // The other process's connection stays open, so neither its writes nor ours are checkpointed
    // into the file when a connection closes.
    RawConnection other(path);
    QCOMPARE(other.exec("PRAGMA wal_autocheckpoint = 0; SELECT count(*) FROM users"), SQLITE_OK);
    qint64 entryOfNewStreamer = -1;
    {
        UserTable users(path);
        const qint64 uid = users.insert_data(streamer(QStringLiteral("8")))->second;
        users.insert_data(streamer(QStringLiteral("9")));
        LogTable log(path);
        entryOfNewStreamer = addEntry(log, uid, QStringLiteral("2024-05-02 10:00:00"));
    }
    QVERIFY(entryOfNewStreamer > 0);
    QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
    const QStringList beside = filesIn(folder);

    QVERIFY(QFile::setPermissions(path, readable));
    // The write-ahead log and its index take the file's mode, its owner's alone; this reader is one
    // they were shared with.
    for (const char *suffix : {"-wal", "-shm"})
        QVERIFY(QFile::setPermissions(path + QLatin1String(suffix), readable | QFileDevice::WriteOwner));
    if (folderReadOnly)
        QVERIFY(QFile::setPermissions(folder, traversable));
    QStringList userids;
    int historyRows = -1;
    QString error;
    const bool asUser = asOrdinaryUser([&] {
        try {
            UserTable users(path);
            users.create_table();
            for (const QVariantList &row : listLoad(users))
                userids << row.value(3).toString();
            LogTable log(path);
            log.create_table();
            historyRows = log.query_data(LogTable::history_query).size();
        } catch (const DatabaseError &e) {
            error = QString::fromUtf8(e.what());
        }
    });
    QVERIFY(QFile::setPermissions(folder, traversable | QFileDevice::WriteOwner));
    QVERIFY(QFile::setPermissions(path, readable | QFileDevice::WriteOwner));
    QVERIFY(asUser);
    QCOMPARE(error, QString());
    userids.sort();
    QCOMPARE(userids, (QStringList{QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")}));
    QCOMPARE(historyRows, 2);
    // Reading left the other process's files as they were.
    QCOMPARE(filesIn(folder), beside);
}

void TestDatabase::fullDisk_data()
{
    QTest::addColumn<QString>("how");
    // A file size limit makes every write that grows a file fail as on a full disk (EFBIG);
    // a small tmpfs that is filled up is the real thing (ENOSPC), where mounting is allowed.
    QTest::newRow("file size limit") << QStringLiteral("rlimit");
    QTest::newRow("full tmpfs") << QStringLiteral("tmpfs");
}

void TestDatabase::fullDisk()
{
    QFETCH(QString, how);
    QString folder = m_dir.filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(folder));
    if (how == QLatin1String("tmpfs")) {
        // A mount of this process's own, gone with it.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("mounting a tmpfs is not allowed here");
    }
    const QString path = folder + QStringLiteral("/data.db");
    makeFilledDatabase(path);
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("data.db")});

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto *previous = std::signal(SIGXFSZ, SIG_IGN);
    if (how == QLatin1String("rlimit")) {
        rlimit small = saved;
        small.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size());
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    } else {
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }

    QList<QVariantList> streamers;
    QList<QVariantList> history;
    QString readError;
    QString writeError;
    int writeCode = 0;
    try {
        UserTable users(path);
        users.create_table();
        streamers = listLoad(users);
        LogTable log(path);
        log.create_table();
        history = log.query_data(LogTable::history_query);
    } catch (const DatabaseError &e) {
        readError = QString::fromUtf8(e.what());
    }
    try {
        UserTable users(path);
        users.insert_data(streamer(QStringLiteral("8")));
    } catch (const DatabaseError &e) {
        writeError = QString::fromUtf8(e.what());
        writeCode = e.code();
    }
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);
    QFile::remove(folder + QStringLiteral("/filler"));

    QCOMPARE(readError, QString());
    QCOMPARE(streamers.size(), 1);
    QCOMPARE(history.size(), 1);
    QCOMPARE(writeError, QStringLiteral("database or disk is full"));
    QCOMPARE(writeCode & 0xff, SQLITE_FULL);
    // With room again, writing works and nothing was lost.
    UserTable users(path);
    QVERIFY(users.insert_data(streamer(QStringLiteral("9"))));
    QCOMPARE(listLoad(users).size(), 2);
    if (how == QLatin1String("tmpfs")) {
        users.close();
        umount(QFile::encodeName(folder).constData());
    }
}

void TestDatabase::insertReturnsCountAndId()
{
    UserTable users(m_db);
    const auto first = users.insert_data(streamer(QStringLiteral("a")));
    QVERIFY(first);
    QCOMPARE(first->first, 1);
    const auto second = users.insert_data(streamer(QStringLiteral("b")));
    QVERIFY(second);
    QCOMPARE(second->second, first->second + 1);

    LogTable log(m_db);
    // An empty text stays an empty text, not NULL.
    const auto entry =
        log.insert_data({{QStringLiteral("uid"), first->second}, {QStringLiteral("filename"), QString()}});
    QVERIFY(entry);
    const auto rows = log.query_data("SELECT filename, typeof(filename), typeof(uid) FROM log");
    QCOMPARE(rows[0][0], QVariant(QStringLiteral("")));
    QCOMPARE(rows[0][1], QVariant(QStringLiteral("text")));
    QCOMPARE(rows[0][2], QVariant(QStringLiteral("integer")));
}

void TestDatabase::softDeleteKeepsHistory()
{
    UserTable users(m_db);
    const qint64 gone = users.insert_data(streamer(QStringLiteral("gone")))->second;
    const qint64 kept = users.insert_data(streamer(QStringLiteral("kept")))->second;
    LogTable log(m_db);
    addEntry(log, gone);
    addEntry(log, kept);

    QCOMPARE(users.delete_data({QStringLiteral("userid"), QStringLiteral("gone")}), 1);

    const auto list = listLoad(users);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0][0].toLongLong(), kept);
    // The row is still there, marked deleted.
    const auto all = users.select_all_data({QStringLiteral("id"), QStringLiteral("status")});
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0][1].toLongLong(), 1);

    const auto history = log.query_data(LogTable::history_query);
    QCOMPARE(history.size(), 2);
    QStringList userids;
    for (const auto &row : history) {
        QCOMPARE(row.size(), 12);
        userids << row[1].toString();
    }
    userids.sort();
    QCOMPARE(userids, (QStringList{QStringLiteral("gone"), QStringLiteral("kept")}));
}

void TestDatabase::readdingMakesNewRow()
{
    UserTable users(m_db);
    const qint64 old = users.insert_data(streamer(QStringLiteral("x")))->second;
    QCOMPARE(users.delete_data({QStringLiteral("userid"), QStringLiteral("x")}), 1);
    const qint64 again = users.insert_data(streamer(QStringLiteral("x")))->second;
    QVERIFY(again > old);
    const auto list = listLoad(users);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0][0].toLongLong(), again);
    const auto oldRow = users.query_data("SELECT id, status FROM users ORDER BY id");
    QCOMPARE(oldRow.size(), 2);
    QCOMPARE(oldRow[0][0].toLongLong(), old);
    QCOMPARE(oldRow[0][1].toLongLong(), 1);
}

void TestDatabase::integerSortRoundTrips()
{
    UserTable users(m_db);
    const qlonglong sort = 1714550400123LL;
    users.insert_data(streamer(QStringLiteral("s"), sort));
    users.insert_data(streamer(QStringLiteral("t"), 5));
    const auto list = listLoad(users);
    QCOMPARE(list.size(), 2);
    // Newest id first; sort and platform come back as integers.
    QCOMPARE(list[0][2].toString(), QStringLiteral("主播t"));
    const QVariant value = list[1][9];
    QCOMPARE(value.userType(), int(QMetaType::LongLong));
    QCOMPARE(value.toLongLong(), sort);
    QCOMPARE(list[1][1].userType(), int(QMetaType::LongLong));
    QCOMPARE(list[1][1].toLongLong(), 1);
    QCOMPARE(users.query_data("SELECT typeof(sort) FROM users WHERE userid = 's'")[0][0].toString(),
             QStringLiteral("integer"));

    QCOMPARE(users.update_data({{QStringLiteral("sort"), sort + 1}}, {QStringLiteral("id"), list[0][0]}), 1);
    QCOMPARE(listLoad(users)[0][9].toLongLong(), sort + 1);
}

void TestDatabase::keyValueMatchesExactly_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("quotes and spaces") << QStringLiteral("a\"b 'c' d");
    QTest::newRow("injection text") << QStringLiteral("x' OR '1'='1");
    QTest::newRow("letters") << QStringLiteral("MS4wLjABAAAA");
    QTest::newRow("digits with space") << QStringLiteral("12 34");
    QTest::newRow("trailing space") << QStringLiteral("abc ");
    QTest::newRow("percent") << QStringLiteral("%");
}

void TestDatabase::keyValueMatchesExactly()
{
    QFETCH(QString, key);
    UserTable users(m_db);
    const QStringList others = {QStringLiteral("a\"b"), QStringLiteral("x"),   QStringLiteral("MS4wLjABAAAa"),
                                QStringLiteral("1234"), QStringLiteral("abc"), QStringLiteral("12")};
    for (const QString &other : others)
        users.insert_data(streamer(other));
    users.insert_data(streamer(key));

    QCOMPARE(
        users.update_data({{QStringLiteral("nickname"), QStringLiteral("新名字")}}, {QStringLiteral("userid"), key}),
        1);
    QCOMPARE(users.delete_data({QStringLiteral("userid"), key}), 1);
    const auto rows =
        users.select_all_data({QStringLiteral("userid"), QStringLiteral("nickname"), QStringLiteral("status")});
    QCOMPARE(rows.size(), others.size() + 1);
    for (const auto &row : rows) {
        const bool target = row[0].toString() == key;
        QCOMPARE(row[2].toLongLong(), target ? 1 : 0);
        QCOMPARE(row[1].toString() == QStringLiteral("新名字"), target);
    }
}

void TestDatabase::updateTypes()
{
    UserTable users(m_db);
    const qint64 id = users.insert_data(streamer(QStringLiteral("u")))->second;
    LogTable log(m_db);
    const qint64 entry = addEntry(log, id);
    const int changed = log.update_data({{QStringLiteral("path"), QStringLiteral("/rec/抖音/主播_u")},
                                         {QStringLiteral("filename"), QStringLiteral("2024-05-01_10-00-00.mp4")},
                                         {QStringLiteral("filesize"), qlonglong(5000000000LL)},
                                         {QStringLiteral("status"), 1},
                                         {QStringLiteral("end_time"), QStringLiteral("2024-05-01 10:10:00")},
                                         {QStringLiteral("duration"), 600}},
                                        {QStringLiteral("id"), entry});
    QCOMPARE(changed, 1);
    const auto history = log.query_data(LogTable::history_query);
    QCOMPARE(history.size(), 1);
    const QVariantList expected = {QStringLiteral("主播u"),
                                   QStringLiteral("u"),
                                   qlonglong(entry),
                                   qlonglong(0),
                                   qlonglong(id),
                                   QStringLiteral("/rec/抖音/主播_u"),
                                   QStringLiteral("2024-05-01_10-00-00.mp4"),
                                   qlonglong(5000000000LL),
                                   qlonglong(1),
                                   QStringLiteral("2024-05-01 10:00:00"),
                                   QStringLiteral("2024-05-01 10:10:00"),
                                   qlonglong(600)};
    QCOMPARE(history[0], expected);
    QCOMPARE(LogTable::history_columns().size(), 12);
}

void TestDatabase::missingKeyChangesNothing()
{
    UserTable users(m_db);
    users.insert_data(streamer(QStringLiteral("1")));
    LogTable log(m_db);
    addEntry(log, 1);
    QCOMPARE(users.update_data({{QStringLiteral("sort"), 9}}, {QStringLiteral("id"), 999}), 0);
    QCOMPARE(log.update_data({{QStringLiteral("status"), 2}}, {QStringLiteral("id"), 999}), 0);
    QCOMPARE(users.delete_data({QStringLiteral("userid"), QStringLiteral("nobody")}), 0);
    QCOMPARE(log.delete_data({QStringLiteral("id"), 999}), 0);
    QCOMPARE(users.query_data("SELECT sort, status FROM users")[0], (QVariantList{qlonglong(1), qlonglong(0)}));
    QCOMPARE(log.query_data("SELECT status FROM log")[0][0].toLongLong(), 0);
    // No transaction was left open: another connection can write at once.
    RawConnection raw(m_db);
    QCOMPARE(raw.exec("BEGIN IMMEDIATE; COMMIT"), SQLITE_OK);
}

void TestDatabase::logEntriesAreRemoved()
{
    UserTable users(m_db);
    users.insert_data(streamer(QStringLiteral("1")));
    LogTable log(m_db);
    const qint64 a = addEntry(log, 1);
    const qint64 b = addEntry(log, 1);
    QCOMPARE(log.delete_data({QStringLiteral("id"), a}), 1);
    const auto rows = log.select_all_data({QStringLiteral("id")});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toLongLong(), b);
}

void TestDatabase::historyLeavesOutOrphans()
{
    UserTable users(m_db);
    users.insert_data(streamer(QStringLiteral("1")));
    LogTable log(m_db);
    addEntry(log, 1);
    addEntry(log, 42);
    const auto history = log.query_data(LogTable::history_query);
    QCOMPARE(history.size(), 1);
    QCOMPARE(history[0][4].toLongLong(), 1);
}

void TestDatabase::unknownColumnIsError_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("operation");
    const QString evil = QStringLiteral("status = 1; DROP TABLE users; --");
    for (const QString &op : {QStringLiteral("insert"), QStringLiteral("select"), QStringLiteral("update"),
                              QStringLiteral("update key"), QStringLiteral("delete")}) {
        QTest::newRow(qPrintable(op + QStringLiteral(": unknown"))) << QStringLiteral("nick") << op;
        QTest::newRow(qPrintable(op + QStringLiteral(": SQL text"))) << evil << op;
        QTest::newRow(qPrintable(op + QStringLiteral(": log column"))) << QStringLiteral("filesize") << op;
    }
}

void TestDatabase::unknownColumnIsError()
{
    QFETCH(QString, column);
    QFETCH(QString, operation);
    UserTable users(m_db);
    users.insert_data(streamer(QStringLiteral("1")));
    const QVariant one = 1;
    if (operation == QLatin1String("insert"))
        QVERIFY_EXCEPTION_THROWN(users.insert_data({{QStringLiteral("nickname"), one}, {column, one}}), DatabaseError);
    else if (operation == QLatin1String("select"))
        QVERIFY_EXCEPTION_THROWN(users.select_all_data({QStringLiteral("id"), column}), DatabaseError);
    else if (operation == QLatin1String("update"))
        QVERIFY_EXCEPTION_THROWN(users.update_data({{column, one}}, {QStringLiteral("id"), one}), DatabaseError);
    else if (operation == QLatin1String("update key"))
        QVERIFY_EXCEPTION_THROWN(users.update_data({{QStringLiteral("sort"), one}}, {column, one}), DatabaseError);
    else
        QVERIFY_EXCEPTION_THROWN(users.delete_data({column, one}), DatabaseError);
    const auto rows =
        users.select_all_data({QStringLiteral("nickname"), QStringLiteral("status"), QStringLiteral("sort")});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0], (QVariantList{QStringLiteral("主播1"), qlonglong(0), qlonglong(1)}));
}

void TestDatabase::genericAccessorUsesTableColumns()
{
    // Without a fixed list, the accessor takes the columns the database reports for its table.
    DatabaseManager users(m_db, QStringLiteral("users"));
    QVERIFY(users.insert_data({{QStringLiteral("userid"), QStringLiteral("g")}}));
    QVERIFY_EXCEPTION_THROWN(users.insert_data({{QStringLiteral("uid"), 1}}), DatabaseError);
    DatabaseManager missing(m_db, QStringLiteral("nothing"));
    QVERIFY_EXCEPTION_THROWN(missing.select_all_data({QStringLiteral("id")}), DatabaseError);
    QCOMPARE(users.select_all_data({QStringLiteral("userid")}), (QList<QVariantList>{{QStringLiteral("g")}}));
}

void TestDatabase::damagedFileIsError()
{
    const QString path = m_dir.filePath(QStringLiteral("damaged.db"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'x'));
    f.close();
    try {
        UserTable users(path);
        users.create_table();
        QFAIL("a damaged file was used as a database");
    } catch (const DatabaseError &e) {
        QCOMPARE(e.code() & 0xff, SQLITE_NOTADB);
    }
    // A folder where the file should be.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder.db")));
    QVERIFY_EXCEPTION_THROWN(
        {
            LogTable log(m_dir.filePath(QStringLiteral("folder.db")));
            log.create_table();
        },
        DatabaseError);
}

void TestDatabase::closedAccessorIsError()
{
    UserTable users(m_db);
    users.close();
    QVERIFY_EXCEPTION_THROWN(listLoad(users), DatabaseError);
    users.close();
}

void TestDatabase::otherThreadIsError()
{
    UserTable users(m_db);
    bool thrown = false;
    std::thread other([&] {
        try {
            listLoad(users);
        } catch (const DatabaseError &) {
            thrown = true;
        }
    });
    other.join();
    QVERIFY(thrown);
    QVERIFY(listLoad(users).isEmpty());
}

void TestDatabase::waitsForLock()
{
    RawConnection raw(m_db);
    QCOMPARE(raw.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    std::atomic<bool> started{false};
    std::thread releaser([&] {
        while (!started.load())
            std::this_thread::yield();
        // Held well within the lock wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        raw.exec("COMMIT");
    });
    UserTable users(m_db);
    started = true;
    std::optional<QPair<int, qint64>> result;
    try {
        result = users.insert_data(streamer(QStringLiteral("late")));
    } catch (const DatabaseError &e) {
        releaser.join();
        QFAIL(e.what());
    }
    releaser.join();
    QVERIFY(result);
    QCOMPARE(listLoad(users).size(), 1);
}

void TestDatabase::lockHeldTooLongIsError()
{
    RawConnection raw(m_db);
    QCOMPARE(raw.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    UserTable users(m_db);
    try {
        users.insert_data(streamer(QStringLiteral("never")));
        QFAIL("insert went through a held lock");
    } catch (const DatabaseError &e) {
        QCOMPARE(e.code() & 0xff, SQLITE_BUSY);
    }
    QCOMPARE(raw.exec("COMMIT"), SQLITE_OK);
    QVERIFY(listLoad(users).isEmpty());
}

void TestDatabase::concurrentWriters()
{
    constexpr int threads = 20;
    constexpr int perThread = 200;
    QList<qint64> uids;
    {
        UserTable users(m_db);
        for (int t = 0; t < threads; ++t)
            uids << users.insert_data(streamer(QString::number(t)))->second;
    }

    std::atomic<int> writersLeft{threads};
    std::atomic<int> errors{0};
    QStringList errorTexts;
    std::mutex errorLock;
    auto fail = [&](const std::exception &e) {
        ++errors;
        std::lock_guard<std::mutex> guard(errorLock);
        errorTexts << QString::fromStdString(e.what());
    };

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                try {
                    // As a recording task does it: one accessor to create, one to finish.
                    qint64 id = -1;
                    {
                        LogTable log(m_db);
                        id = addEntry(log, uids[t]);
                    }
                    LogTable log(m_db);
                    const int changed =
                        log.update_data({{QStringLiteral("path"), QStringLiteral("/rec")},
                                         {QStringLiteral("filename"), QStringLiteral("%1_%2.mp4").arg(t).arg(i)},
                                         {QStringLiteral("filesize"), 1000 + i},
                                         {QStringLiteral("status"), 1},
                                         {QStringLiteral("end_time"), QStringLiteral("2024-05-01 10:10:00")},
                                         {QStringLiteral("duration"), 600}},
                                        {QStringLiteral("id"), id});
                    if (changed != 1)
                        throw DatabaseError(std::string("entry not finished"));
                    log.close();
                } catch (const std::exception &e) {
                    fail(e);
                }
            }
            --writersLeft;
        });
    }
    int historyReads = 0;
    std::thread reader([&] {
        while (writersLeft.load() > 0 || historyReads == 0) {
            try {
                LogTable log(m_db);
                log.query_data(LogTable::history_query);
                ++historyReads;
            } catch (const std::exception &e) {
                fail(e);
            }
        }
    });
    for (auto &w : workers)
        w.join();
    reader.join();

    QVERIFY2(errors.load() == 0, qPrintable(errorTexts.mid(0, 5).join(QLatin1String("; "))));
    LogTable log(m_db);
    const auto history = log.query_data(LogTable::history_query);
    QCOMPARE(history.size(), threads * perThread);
    QSet<QString> names;
    for (const auto &row : history) {
        QCOMPARE(row[8].toLongLong(), 1);
        names.insert(row[6].toString());
        // Each entry points at the streamer of the thread that wrote it.
        QCOMPARE(row[1].toString(), row[6].toString().section(QLatin1Char('_'), 0, 0));
    }
    QCOMPARE(names.size(), threads * perThread);
    QVERIFY(historyReads > 0);
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
