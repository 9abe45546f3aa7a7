#include <QtTest>
#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <sqlite3.h>

#include "base/share_data.h"
#include "db/log_table.h"
#include "db/user_table.h"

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

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstStartCreatesTables();
    void createTableLeavesExistingTable();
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
        {QStringLiteral("sort"), QStringLiteral("INTEGER"), QStringLiteral("0"), 0}};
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
        QCOMPARE(raw.exec("CREATE TABLE users (id INTEGER PRIMARY KEY, nickname TEXT);"
                          "INSERT INTO users (nickname) VALUES ('kept')"),
                 SQLITE_OK);
    }
    UserTable users(path);
    users.create_table();
    users.create_table();
    const auto rows = users.query_data("SELECT nickname FROM users");
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toString(), QStringLiteral("kept"));
    QCOMPARE(users.query_data("SELECT count(*) FROM pragma_table_info('users')")[0][0].toLongLong(), 2);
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
        // Held well within the 5-second wait.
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
