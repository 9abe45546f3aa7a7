#pragma once

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <exception>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Logout(message, args...): one information-level record. Each "{}" in the message takes the
// text of the next argument; everything else, braces in the arguments included, is written as
// it stands. A lone argument of any kind is written as its text.
namespace logdetail {

std::string text(const std::string &v);
std::string text(std::string_view v);
std::string text(const char *v);
std::string text(const QString &v);
std::string text(const QByteArray &v);
std::string text(const QStringList &v);
std::string text(const QVariant &v);
std::string text(const QVariantMap &v);
std::string text(const QVariantList &v);
std::string text(const std::exception &e);
std::string text(bool v);
std::string text(char v);

template <typename T, typename = void>
struct is_ostreamable : std::false_type
{};
template <typename T>
struct is_ostreamable<T, std::void_t<decltype(std::declval<std::ostream &>() << std::declval<const T &>())>>
    : std::true_type
{};

template <typename T>
std::string text(const T &v)
{
    if constexpr (std::is_base_of_v<std::exception, T>) {
        return text(static_cast<const std::exception &>(v));
    } else if constexpr (std::is_arithmetic_v<T>) {
        std::ostringstream out;
        out << v;
        return out.str();
    } else if constexpr (is_ostreamable<T>::value) {
        std::ostringstream out;
        out << v;
        return out.str();
    } else {
        QString s;
        QDebug(&s).noquote().nospace() << v;
        return s.toStdString();
    }
}

// Fills the placeholders of `message` in order; extra arguments are dropped, missing ones
// leave their "{}" as it stands.
std::string fill(std::string_view message, const std::vector<std::string> &args);

// How grave a record is; the values are the journal's priorities (syslog's).
enum class Severity
{
    Error = 3,
    Warning = 4,
    Info = 6,
};

// True when the file descriptor is the journal's stream: systemd sets JOURNAL_STREAM to the device
// and inode of the stream it connected standard output and standard error to. Lines written there
// carry their priority as a "<N>" prefix, and no time stamp of their own (the journal keeps one).
bool isJournalStream(int fd);

// One record as its line is written: the addresses in it without their queries (address_for_log),
// then every control character and stray byte escaped (escape_for_log), so that no text from outside
// can end the line, forge another or steer a terminal, nor leave a stream's signed token in the log;
// a record past 64 KiB is cut there, with its whole length after it.
std::string lineOf(std::string_view record);

// Writes one finished record, as lineOf gives it: standard error and the rotating file in the data
// folder's logs/.
// A record made before the program's application object exists (while the program loads) goes to
// the file only: a program's standard error is its own from its first line. Until the file is
// open, the last records are held and written to it when it opens.
void write(const std::string &record, Severity severity = Severity::Info);

// Opens the log file in the data folder's logs/ (making that folder when `create`, the data
// folder itself never) and writes the records held back so far. False while there is no folder.
bool openLogFile(bool create);

} // namespace logdetail

template <typename Message, typename... Args>
void LogAt(logdetail::Severity severity, const Message &message, const Args &...args)
{
    if constexpr (sizeof...(Args) == 0) {
        logdetail::write(logdetail::text(message), severity);
    } else {
        logdetail::write(logdetail::fill(logdetail::text(message), {logdetail::text(args)...}), severity);
    }
}

template <typename Message, typename... Args>
void Logout(const Message &message, const Args &...args)
{
    LogAt(logdetail::Severity::Info, message, args...);
}

// Logout at the warning and the error level.
template <typename Message, typename... Args>
void LogWarning(const Message &message, const Args &...args)
{
    LogAt(logdetail::Severity::Warning, message, args...);
}
template <typename Message, typename... Args>
void LogError(const Message &message, const Args &...args)
{
    LogAt(logdetail::Severity::Error, message, args...);
}
