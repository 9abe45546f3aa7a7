#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace SQLite {
class Database;
}

// Every database failure (locked after the wait, full disk, damaged file, unknown column, use of a
// closed accessor) reaches the caller as this exception.
class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const std::string &what, int code = 0) : std::runtime_error(what), m_code(code) {}
    explicit DatabaseError(const QString &what, int code = 0) : DatabaseError(what.toStdString(), code) {}
    // SQLite's extended result code, 0 when the error is not SQLite's own.
    int code() const { return m_code; }

private:
    int m_code;
};

// A condition or query that is pasted into SQL as it stands. It can only be made from a string
// literal (or another constant char array) of the caller's source: a text built at run time, and
// with it any outside data, cannot become one. Values always travel as bound parameters.
class SqlText final
{
public:
    template <std::size_t N>
    constexpr SqlText(const char (&text)[N]) : m_text(text)
    {}
    template <std::size_t N>
    SqlText(char (&text)[N]) = delete;

    const char *c_str() const { return m_text; }

private:
    const char *m_text;
};

using ColumnValues = QList<QPair<QString, QVariant>>;
using ColumnKey = QPair<QString, QVariant>;

// One column of a table this program defines: its name and its definition as ALTER TABLE ADD
// COLUMN takes it (the default of the table's own definition where SQLite allows one there).
struct ColumnDefinition
{
    QString name;
    const char *definition;
};

// Accessor of one table over its own connections. It lives for one piece of work and is used
// only on the thread that made it; a lock held by another connection is waited for up to
// 30 seconds. Column names are checked against the table's columns and never taken as SQL, and a
// double-quoted name that matches no column is an error, never a text.
//
// Reads go through a read-only connection, so they work wherever the file can be read (a full
// disk, a read-only folder or file); the read-write connection is opened at the first change. A
// file this accessor creates is switched to WAL mode once (the mode is kept in the file). A table
// of the program's own that lacks columns (an older or foreign file) gets them added, with their
// defaults, at the first use. A full disk is reported as "database or disk is full".
class DatabaseManager
{
public:
    DatabaseManager(const QString &dbPath, const QString &table);
    virtual ~DatabaseManager();
    DatabaseManager(const DatabaseManager &) = delete;
    DatabaseManager &operator=(const DatabaseManager &) = delete;

    const QString &table() const { return m_table; }

    bool table_exists(const QString &tableName);

    // One row; values are bound as their text (a null QVariant as NULL). Commits and gives
    // (1, new row id) when a row was inserted, nothing otherwise.
    std::optional<QPair<int, qint64>> insert_data(const ColumnValues &data);

    // The listed columns (all when empty) of every row, each row in column order. `condition`
    // follows the table name: "WHERE ... ORDER BY ...".
    QList<QVariantList> select_all_data(const QStringList &columns = {});
    QList<QVariantList> select_all_data(const QStringList &columns, SqlText condition);

    QList<QVariantList> query_data(SqlText query);
    // The rows of the query handed to `visit` one at a time as they are read, so that a result of
    // millions of rows is never held whole; `visit` returns false to stop. Gives the rows visited.
    qint64 for_each_row(SqlText query, const std::function<bool(const QVariantList &)> &visit);

    // Values bound with their own types. Commits only when a row changed; gives the rows changed.
    int update_data(const ColumnValues &data, const ColumnKey &key);
    // Removes the rows whose key column equals the key value; gives the rows removed.
    virtual int delete_data(const ColumnKey &key);

    void close();

protected:
    // What is stored for `value` in `column` by insert_data and update_data; the value itself here.
    virtual QVariant storedValue(const QString &column, const QVariant &value) const;

    // The table's own columns; empty means: ask the database for the table's columns.
    DatabaseManager(const QString &dbPath, const QString &table, QList<ColumnDefinition> columns);

    // The connection for reading (the read-write one once it is open) and the one for changes.
    SQLite::Database &reader();
    SQLite::Database &writer();
    // Throws DatabaseError unless `column` is one of the table's columns; gives it quoted for SQL.
    QString checkedColumn(const QString &column);
    int changeRows(const QString &sql, const QVariantList &values);
    // Creates the table with `createSql` unless it exists; switches an older file to WAL mode.
    void createTable(const char *createSql);

private:
    void checkUsable();
    QStringList knownColumns();
    void openReader();
    void openWriter();
    void addMissingColumns();
    [[noreturn]] void fail(const std::exception &e);

    QString m_path;
    QString m_table;
    QList<ColumnDefinition> m_definitions;
    QStringList m_columns;
    std::unique_ptr<SQLite::Database> m_reader;
    std::unique_ptr<SQLite::Database> m_writer;
    bool m_closed = false;
    bool m_schemaChecked = false;
    std::thread::id m_thread;
};

// While one lives on a thread, the lock waits of that thread's accessors (opened then or before)
// end as soon as `giveUp` returns true, as a lock still held at the end of the wait would end
// them (DatabaseError, "database is locked"). Asked every few milliseconds of a wait. Scopes nest;
// the innermost counts.
class LockWaitLimit final
{
public:
    explicit LockWaitLimit(std::function<bool()> giveUp);
    ~LockWaitLimit();
    LockWaitLimit(const LockWaitLimit &) = delete;
    LockWaitLimit &operator=(const LockWaitLimit &) = delete;

    // Whether the innermost limit of this thread says to stop waiting.
    static bool reached();

private:
    std::function<bool()> m_giveUp;
    const LockWaitLimit *m_outer;
};

// Whether the database file at `path` is in WAL mode, read from its header (false for a missing,
// empty or foreign file).
bool database_file_is_wal(const QString &path);
