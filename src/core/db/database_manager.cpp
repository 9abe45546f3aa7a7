#include "database_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <cerrno>
#include <chrono>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/data_dir.h"
#include "base/mylog.h"

namespace {

// How long a connection waits for another's write lock. Writes are short and rare (one entry per
// segment and task), but SQLite's lock wait is not fair: on a loaded machine one writer among
// twenty busy ones was seen to wait past 5 s, and a recording entry must not be lost to that.
constexpr int busyTimeoutMs = 30000;

QString quoted(const QString &identifier)
{
    QString text = identifier;
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

// Insert values travel as their text; SQLite's column affinity turns numeric texts of INTEGER
// columns back into integers.
void bindAsText(SQLite::Statement &statement, int index, const QVariant &value)
{
    if (value.isNull() && value.userType() != QMetaType::QString) {
        statement.bind(index);
        return;
    }
    if (value.userType() == QMetaType::Bool) {
        statement.bind(index, value.toBool() ? "1" : "0");
        return;
    }
    if (value.userType() == QMetaType::Double) {
        statement.bind(index, utf8(QString::number(value.toDouble(), 'g', 17)));
        return;
    }
    statement.bind(index, utf8(value.toString()));
}

void bindTyped(SQLite::Statement &statement, int index, const QVariant &value)
{
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::UnknownType:
        statement.bind(index);
        return;
    case QMetaType::Bool:
        statement.bind(index, value.toBool() ? 1 : 0);
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        statement.bind(index, static_cast<int64_t>(value.toLongLong()));
        return;
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<int64_t>::max()))
            throw DatabaseError(QStringLiteral("整数超出范围：%1").arg(value.toULongLong()));
        statement.bind(index, static_cast<int64_t>(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        statement.bind(index, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        statement.bind(index, bytes.constData(), bytes.size());
        return;
    }
    default:
        statement.bind(index, utf8(value.toString()));
        return;
    }
}

QVariant columnValue(const SQLite::Column &column)
{
    switch (column.getType()) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(column.getInt64()));
    case SQLITE_FLOAT:
        return column.getDouble();
    case SQLITE_TEXT:
        return QString::fromUtf8(column.getText(), column.getBytes());
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(column.getBlob()), column.getBytes());
    default:
        return {};
    }
}

QList<QVariantList> allRows(SQLite::Statement &statement)
{
    QList<QVariantList> rows;
    while (statement.executeStep()) {
        QVariantList row;
        const int count = statement.getColumnCount();
        row.reserve(count);
        for (int i = 0; i < count; ++i)
            row.append(columnValue(statement.getColumn(i)));
        rows.append(row);
    }
    return rows;
}

} // namespace

bool database_file_is_wal(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Bytes 18 and 19 of the header are the file format's write and read versions: 2 for WAL.
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.startsWith("SQLite format 3") && header.at(18) == 2 && header.at(19) == 2;
}

namespace {

// Whether this process may write `path`, checked with the ids file access uses.
bool writable(const QString &path)
{
#ifdef _WIN32
    return QFileInfo(path).isWritable();
#else
    return ::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), W_OK, AT_EACCESS) == 0;
#endif
}

QString uri(const QString &path, const char *query)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) + QLatin1Char('?') +
           QLatin1String(query);
}

thread_local const LockWaitLimit *t_lockWaitLimit = nullptr;

// SQLite's own wait for a lock (its busy timeout: the same steps, the same total), cut short when
// the thread's LockWaitLimit says so. Runs on the thread that uses the connection.
int waitForLock(void *, int count)
{
    static const int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static const int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    constexpr int kSteps = int(sizeof kDelays / sizeof kDelays[0]);
    int delay = 0;
    int prior = 0;
    if (count < kSteps) {
        delay = kDelays[count];
        prior = kTotals[count];
    } else {
        delay = kDelays[kSteps - 1];
        prior = kTotals[kSteps - 1] + delay * (count - (kSteps - 1));
    }
    if (prior + delay > busyTimeoutMs) {
        delay = busyTimeoutMs - prior;
        if (delay <= 0)
            return 0;
    }
    if (LockWaitLimit::reached())
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    return 1;
}

std::unique_ptr<SQLite::Database> openConnection(const QString &name, int flags)
{
    auto connection = std::make_unique<SQLite::Database>(utf8(name), flags, busyTimeoutMs);
    sqlite3_busy_handler(connection->getHandle(), &waitForLock, nullptr);
    // A double-quoted name that matches no column is an error instead of a text.
    sqlite3_db_config(connection->getHandle(), SQLITE_DBCONFIG_DQS_DML, 0, static_cast<int *>(nullptr));
    sqlite3_db_config(connection->getHandle(), SQLITE_DBCONFIG_DQS_DDL, 0, static_cast<int *>(nullptr));
    return connection;
}

// Reads the schema, which is where a connection first needs the file, its WAL and its -shm. While
// another connection rebuilds the WAL index, "busy" can come back here at once instead of after
// the lock wait; it is waited for here as a lock would be.
void probe(SQLite::Database &connection)
{
    for (int waited = 0;; waited += 10) {
        try {
            connection.execAndGet("PRAGMA schema_version");
            return;
        } catch (const SQLite::Exception &e) {
            if ((e.getErrorCode() != SQLITE_BUSY && e.getErrorCode() != SQLITE_LOCKED) || waited >= busyTimeoutMs ||
                LockWaitLimit::reached())
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// What a read-only connection meets where it may not or cannot make its -shm or WAL.
bool cannotMakeIndex(const SQLite::Exception &e)
{
    const int code = e.getErrorCode();
    return code == SQLITE_READONLY || code == SQLITE_IOERR || code == SQLITE_CANTOPEN || code == SQLITE_FULL;
}

bool walHoldsData(const QString &path)
{
    return QFileInfo(path + QStringLiteral("-wal")).size() > 0;
}

} // namespace

LockWaitLimit::LockWaitLimit(std::function<bool()> giveUp) : m_giveUp(std::move(giveUp)), m_outer(t_lockWaitLimit)
{
    t_lockWaitLimit = this;
}

LockWaitLimit::~LockWaitLimit()
{
    t_lockWaitLimit = m_outer;
}

bool LockWaitLimit::reached()
{
    const LockWaitLimit *limit = t_lockWaitLimit;
    return limit && limit->m_giveUp && limit->m_giveUp();
}

DatabaseManager::DatabaseManager(const QString &dbPath, const QString &table) : DatabaseManager(dbPath, table, {}) {}

DatabaseManager::DatabaseManager(const QString &dbPath, const QString &table, QList<ColumnDefinition> columns)
    : m_path(dbPath), m_table(table), m_definitions(std::move(columns)), m_thread(std::this_thread::get_id())
{
    for (const ColumnDefinition &column : m_definitions)
        m_columns.append(column.name);
}

DatabaseManager::~DatabaseManager() = default;

[[noreturn]] void DatabaseManager::fail(const std::exception &e)
{
    const auto *sqlite = dynamic_cast<const SQLite::Exception *>(&e);
    if (!sqlite)
        throw DatabaseError(std::string(e.what()));
    // A full disk met while SQLite sizes its shared-memory index or a journal is an I/O error to
    // SQLite; it is the disk that is full.
    if ((sqlite->getErrorCode() == SQLITE_IOERR || sqlite->getErrorCode() == SQLITE_CANTOPEN)) {
        for (const auto *connection : {m_writer.get(), m_reader.get()}) {
            const int error = connection ? sqlite3_system_errno(connection->getHandle()) : 0;
            if (error == ENOSPC || error == EFBIG
#ifdef EDQUOT
                || error == EDQUOT
#endif
            )
                throw DatabaseError(std::string(sqlite3_errstr(SQLITE_FULL)), SQLITE_FULL);
        }
    }
    throw DatabaseError(std::string(e.what()), sqlite->getExtendedErrorCode());
}

void DatabaseManager::checkUsable()
{
    if (m_closed)
        throw DatabaseError(std::string("database connection is closed"));
    // A connection belongs to the thread that opened it.
    if (std::this_thread::get_id() != m_thread)
        throw DatabaseError(std::string("database accessor used on another thread"));
}

void DatabaseManager::openReader()
{
    const bool walData = walHoldsData(m_path);
    try {
        if (!writable(m_path) && !walData) {
            // A file nobody may change (nor its folder hold a -shm for it) is read as it stands:
            // a -shm made now would carry the file's read-only mode and block every later writer.
            m_reader = openConnection(uri(m_path, "immutable=1"), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
            probe(*m_reader);
            return;
        }
        m_reader = openConnection(uri(m_path, writable(m_path) ? "mode=ro" : "mode=ro&readonly_shm=1"),
                                  SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        try {
            probe(*m_reader);
            return;
        } catch (const SQLite::Exception &e) {
            // No room or no right for the -shm (a full disk, a read-only folder): with nothing
            // waiting in a WAL the file alone holds everything.
            if (walData || !cannotMakeIndex(e))
                throw;
            Logout("数据库以只读方式打开失败（{}），按原样读取", e.what());
        }
        m_reader = openConnection(uri(m_path, "immutable=1"), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
        probe(*m_reader);
    } catch (const SQLite::Exception &e) {
        // A connection that could not read is not kept for the next operation.
        try {
            fail(e);
        } catch (...) {
            m_reader.reset();
            throw;
        }
    }
}

void DatabaseManager::openWriter()
{
    const QFileInfo file(m_path);
    // SQLite would quietly open a read-only file read-only, and its -shm with it.
    if (file.exists() && !writable(m_path))
        throw DatabaseError(std::string(sqlite3_errstr(SQLITE_READONLY)), SQLITE_READONLY);
    const bool fresh = !file.exists() || file.size() == 0;
    // The file is the user's alone whatever the umask; SQLite gives its -wal and -shm the file's
    // mode. A file that could not be made here is left for SQLite to report.
    if (!file.exists())
        createPrivateFile(m_path);
    for (const char *suffix : {"", "-wal", "-shm"}) {
        if (QFileInfo::exists(m_path + QLatin1String(suffix)))
            keepPrivate(m_path + QLatin1String(suffix));
    }
    try {
        m_writer = openConnection(m_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    } catch (const SQLite::Exception &e) {
        fail(e);
    }
    // From here the writer reads too. A read-only connection left open would often be the last
    // to close, and it cannot write the log back into the file: what was written would stay in
    // data.db-wal after the program ended, missing from a copy of data.db.
    m_reader.reset();
    if (!fresh)
        return;
    // With a write-ahead log, readers (the history view) never wait for writers and a commit is
    // one short append, so twenty recording tasks and the window stay well inside the lock wait.
    // The mode is kept in the file, so it is set once, here.
    try {
        m_writer->exec("PRAGMA journal_mode = WAL");
    } catch (const SQLite::Exception &e) {
        Logout("数据库无法切换到 WAL 模式：{}", e.what());
    }
}

SQLite::Database &DatabaseManager::reader()
{
    checkUsable();
    if (!m_writer && !m_reader) {
        // A missing file is made, as a first start expects.
        if (!QFileInfo::exists(m_path))
            openWriter();
        else
            openReader();
    }
    if (!m_schemaChecked)
        addMissingColumns();
    return m_writer ? *m_writer : *m_reader;
}

SQLite::Database &DatabaseManager::writer()
{
    checkUsable();
    if (!m_writer)
        openWriter();
    if (!m_schemaChecked)
        addMissingColumns();
    return *m_writer;
}

void DatabaseManager::addMissingColumns()
{
    m_schemaChecked = true;
    if (m_definitions.isEmpty())
        return;
    auto missing = [this](SQLite::Database &connection) {
        SQLite::Statement query(connection, "SELECT name FROM pragma_table_info(?)");
        query.bind(1, utf8(m_table));
        QStringList present;
        while (query.executeStep())
            present.append(QString::fromUtf8(query.getColumn(0).getText()));
        QList<ColumnDefinition> absent;
        // No table at all: create_table makes it whole.
        if (present.isEmpty())
            return absent;
        for (const ColumnDefinition &column : m_definitions) {
            if (!present.contains(column.name, Qt::CaseInsensitive))
                absent.append(column);
        }
        return absent;
    };
    try {
        if (missing(m_writer ? *m_writer : *m_reader).isEmpty())
            return;
        SQLite::Database &connection = writer();
        SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
        // Another connection may have added them meanwhile.
        const QList<ColumnDefinition> absent = missing(connection);
        for (const ColumnDefinition &column : absent) {
            connection.exec(utf8(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                                     .arg(quoted(m_table), QString::fromUtf8(column.definition))));
            Logout("数据库表 {} 缺少列 {}，已补上", m_table, column.name);
        }
        transaction.commit();
    } catch (const std::exception &e) {
        // Reading what the file has still works (a read-only file, a full disk); a statement
        // that names a missing column fails on its own.
        Logout("数据库表 {} 无法补上缺少的列：{}", m_table, e.what());
    }
}

void DatabaseManager::close()
{
    m_reader.reset();
    m_writer.reset();
    m_closed = true;
}

void DatabaseManager::createTable(const char *createSql)
{
    if (table_exists(table())) {
        // A file made elsewhere in another journal mode gets WAL once.
        if (!database_file_is_wal(m_path)) {
            try {
                writer().exec("PRAGMA journal_mode = WAL");
            } catch (const std::exception &e) {
                Logout("数据库无法切换到 WAL 模式：{}", e.what());
            }
        }
        return;
    }
    try {
        writer().exec(createSql);
    } catch (const SQLite::Exception &e) {
        fail(e);
    }
}

bool DatabaseManager::table_exists(const QString &tableName)
{
    try {
        SQLite::Statement query(reader(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        query.bind(1, utf8(tableName));
        return query.executeStep();
    } catch (const SQLite::Exception &e) {
        fail(e);
    }
}

QStringList DatabaseManager::knownColumns()
{
    if (!m_columns.isEmpty())
        return m_columns;
    QStringList columns;
    try {
        SQLite::Statement query(reader(), "SELECT name FROM pragma_table_info(?)");
        query.bind(1, utf8(m_table));
        while (query.executeStep())
            columns.append(QString::fromUtf8(query.getColumn(0).getText()));
    } catch (const SQLite::Exception &e) {
        fail(e);
    }
    return columns;
}

QString DatabaseManager::checkedColumn(const QString &column)
{
    if (!knownColumns().contains(column))
        throw DatabaseError(QStringLiteral("表 %1 没有列 %2").arg(m_table, column));
    return quoted(column);
}

std::optional<QPair<int, qint64>> DatabaseManager::insert_data(const ColumnValues &data)
{
    QStringList names;
    QStringList marks;
    for (const auto &item : data) {
        names.append(checkedColumn(item.first));
        marks.append(QStringLiteral("?"));
    }
    const QString sql =
        names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(m_table))
                        : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                              .arg(quoted(m_table), names.join(QLatin1String(", ")), marks.join(QLatin1String(", ")));
    try {
        SQLite::Database &connection = writer();
        SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement insert(connection, utf8(sql));
        for (int i = 0; i < data.size(); ++i)
            bindAsText(insert, i + 1, storedValue(data.at(i).first, data.at(i).second));
        if (insert.exec() < 1)
            return std::nullopt;
        const qint64 id = connection.getLastInsertRowid();
        transaction.commit();
        return QPair<int, qint64>(1, id);
    } catch (const SQLite::Exception &e) {
        fail(e);
    }
}

QList<QVariantList> DatabaseManager::select_all_data(const QStringList &columns)
{
    return select_all_data(columns, "");
}

QList<QVariantList> DatabaseManager::select_all_data(const QStringList &columns, SqlText condition)
{
    QStringList names;
    for (const QString &column : columns)
        names.append(checkedColumn(column));
    QString sql = QStringLiteral("SELECT %1 FROM %2")
                      .arg(names.isEmpty() ? QStringLiteral("*") : names.join(QLatin1String(", ")), quoted(m_table));
    if (*condition.c_str() != '\0')
        sql += QLatin1Char(' ') + QString::fromUtf8(condition.c_str());
    try {
        SQLite::Statement query(reader(), utf8(sql));
        return allRows(query);
    } catch (const SQLite::Exception &e) {
        fail(e);
    }
}

QList<QVariantList> DatabaseManager::query_data(SqlText query)
{
    try {
        SQLite::Statement statement(reader(), query.c_str());
        return allRows(statement);
    } catch (const SQLite::Exception &e) {
        fail(e);
    }
}

QVariant DatabaseManager::storedValue(const QString &, const QVariant &value) const
{
    return value;
}

qint64 DatabaseManager::for_each_row(SqlText query, const std::function<bool(const QVariantList &)> &visit)
{
    qint64 visited = 0;
    try {
        SQLite::Statement statement(reader(), query.c_str());
        const int count = statement.getColumnCount();
        QVariantList row;
        row.reserve(count);
        while (statement.executeStep()) {
            row.clear();
            for (int i = 0; i < count; ++i)
                row.append(columnValue(statement.getColumn(i)));
            ++visited;
            if (!visit(row))
                break;
        }
    } catch (const SQLite::Exception &e) {
        fail(e);
    }
    return visited;
}

int DatabaseManager::changeRows(const QString &sql, const QVariantList &values)
{
    try {
        SQLite::Database &connection = writer();
        SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement statement(connection, utf8(sql));
        for (int i = 0; i < values.size(); ++i)
            bindTyped(statement, i + 1, values.at(i));
        const int changed = statement.exec();
        if (changed > 0)
            transaction.commit();
        return changed;
    } catch (const SQLite::Exception &e) {
        fail(e);
    }
}

int DatabaseManager::update_data(const ColumnValues &data, const ColumnKey &key)
{
    if (data.isEmpty())
        return 0;
    QStringList sets;
    QVariantList values;
    for (const auto &item : data) {
        sets.append(checkedColumn(item.first) + QStringLiteral(" = ?"));
        values.append(storedValue(item.first, item.second));
    }
    values.append(key.second);
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                            .arg(quoted(m_table), sets.join(QLatin1String(", ")), checkedColumn(key.first));
    return changeRows(sql, values);
}

int DatabaseManager::delete_data(const ColumnKey &key)
{
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(quoted(m_table), checkedColumn(key.first));
    return changeRows(sql, {key.second});
}
