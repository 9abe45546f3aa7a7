#include "database_manager.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "base/mylog.h"

namespace {

constexpr int busyTimeoutMs = 5000;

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

[[noreturn]] void rethrow(const SQLite::Exception &e)
{
    throw DatabaseError(std::string(e.what()), e.getExtendedErrorCode());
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

DatabaseManager::DatabaseManager(const QString &dbPath, const QString &table) : DatabaseManager(dbPath, table, {}) {}

DatabaseManager::DatabaseManager(const QString &dbPath, const QString &table, QStringList columns)
    : m_table(table), m_columns(std::move(columns)), m_thread(std::this_thread::get_id())
{
    try {
        m_db = std::make_unique<SQLite::Database>(utf8(dbPath), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                  busyTimeoutMs);
    } catch (const SQLite::Exception &e) {
        rethrow(e);
    }
    // With a write-ahead log, readers (the history view) never wait for writers and a commit is
    // one short append, so twenty recording tasks and the window stay well inside the lock wait.
    // The mode is kept in the file; once set, this is a read of it.
    try {
        bool wal = false;
        {
            SQLite::Statement mode(*m_db, "PRAGMA journal_mode");
            wal = mode.executeStep() && mode.getColumn(0).getString() == "wal";
        }
        if (!wal)
            m_db->exec("PRAGMA journal_mode = WAL");
    } catch (const SQLite::Exception &e) {
        // A damaged file shows itself at the first real operation; a busy one stays in its mode.
        if (e.getErrorCode() != SQLITE_NOTADB)
            Logout("数据库无法切换到 WAL 模式：{}", e.what());
    }
}

DatabaseManager::~DatabaseManager() = default;

SQLite::Database &DatabaseManager::db()
{
    if (!m_db)
        throw DatabaseError(std::string("database connection is closed"));
    // A connection belongs to the thread that opened it.
    if (std::this_thread::get_id() != m_thread)
        throw DatabaseError(std::string("database accessor used on another thread"));
    return *m_db;
}

void DatabaseManager::close()
{
    m_db.reset();
}

void DatabaseManager::exec(const char *sql)
{
    try {
        db().exec(sql);
    } catch (const SQLite::Exception &e) {
        rethrow(e);
    }
}

bool DatabaseManager::table_exists(const QString &tableName)
{
    try {
        SQLite::Statement query(db(), "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
        query.bind(1, utf8(tableName));
        return query.executeStep();
    } catch (const SQLite::Exception &e) {
        rethrow(e);
    }
}

QStringList DatabaseManager::knownColumns()
{
    if (!m_columns.isEmpty())
        return m_columns;
    QStringList columns;
    try {
        SQLite::Statement query(db(), "SELECT name FROM pragma_table_info(?)");
        query.bind(1, utf8(m_table));
        while (query.executeStep())
            columns.append(QString::fromUtf8(query.getColumn(0).getText()));
    } catch (const SQLite::Exception &e) {
        rethrow(e);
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
        SQLite::Database &connection = db();
        SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement insert(connection, utf8(sql));
        for (int i = 0; i < data.size(); ++i)
            bindAsText(insert, i + 1, data.at(i).second);
        if (insert.exec() < 1)
            return std::nullopt;
        const qint64 id = connection.getLastInsertRowid();
        transaction.commit();
        return QPair<int, qint64>(1, id);
    } catch (const SQLite::Exception &e) {
        rethrow(e);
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
        SQLite::Statement query(db(), utf8(sql));
        return allRows(query);
    } catch (const SQLite::Exception &e) {
        rethrow(e);
    }
}

QList<QVariantList> DatabaseManager::query_data(SqlText query)
{
    try {
        SQLite::Statement statement(db(), query.c_str());
        return allRows(statement);
    } catch (const SQLite::Exception &e) {
        rethrow(e);
    }
}

int DatabaseManager::changeRows(const QString &sql, const QVariantList &values)
{
    try {
        SQLite::Database &connection = db();
        SQLite::Transaction transaction(connection, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement statement(connection, utf8(sql));
        for (int i = 0; i < values.size(); ++i)
            bindTyped(statement, i + 1, values.at(i));
        const int changed = statement.exec();
        if (changed > 0)
            transaction.commit();
        return changed;
    } catch (const SQLite::Exception &e) {
        rethrow(e);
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
        values.append(item.second);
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
