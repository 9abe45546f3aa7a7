#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Keeps, in order, the ideographs U+4E00..U+9FA5 and the ASCII letters and digits.
QString keep_alphanumeric_and_chinese(const QString &text);

// "0 KB", or the size in KB, MB or GB (powers of 1024) with one decimal, an exact half to even.
QString convert_bytes_to_unit(std::uint64_t size);

// Local wall-clock time as "yyyy-MM-dd HH:mm:ss".
QString getCurrentTime();

// `at` in a QDateTime pattern with ASCII digits whatever the system locale (Qt 5 writes the
// locale's own digits otherwise). Every date or time that is stored, sent or put into a file
// name goes through here.
QString formatDateTime(const QDateTime &at, const QString &format);

// "H:MM:SS", hours not limited; fractions of a second are dropped.
QString convert_time(std::int64_t duration);
QString convert_time(double duration);
// Any other integer type (int, qint64, quint32, the database's qlonglong) without an ambiguous call.
template <
    typename T,
    std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int64_t>, int> = 0>
QString convert_time(T duration)
{
    if constexpr (std::is_unsigned_v<T>) {
        if (duration > static_cast<std::make_unsigned_t<std::int64_t>>(std::numeric_limits<std::int64_t>::max()))
            return convert_time(std::numeric_limits<std::int64_t>::max());
    }
    return convert_time(static_cast<std::int64_t>(duration));
}

// The run of characters after the last "/", or nothing when the text is empty or ends with "/".
std::optional<QString> get_sec_uid_by_url(const QString &url);

// Accent style of the dialogs' OK buttons, with a visible mark while one has the keyboard's focus.
QString get_style_by_okbtn();

// Outside text for a log line: at most its first 4 KiB (cut at a character boundary), then its
// whole length, so a page of many megabytes never becomes a line of as many. Control characters
// (C0, DEL, C1, the Unicode line and paragraph separators) and bytes that are not UTF-8 are
// written as escapes (\n, \r, \t, \x1b, \u0085), so the text can neither break the line nor steer a
// terminal.
std::string text_for_log(std::string_view text);
// The escaping of text_for_log alone: the whole text, without its length. For short outside
// values (an id) in a log line.
std::string escape_for_log(std::string_view text);

// An address for a log line: its scheme, host and path. The user part and, after "?" or "#", the
// query and fragment (where stream and page addresses carry their signed tokens) are left out; a
// "?…" stands for what was cut. Not escaped: a log line escapes its whole text.
std::string address_for_log(std::string_view url);
// `text` with every address in it (a scheme, then "://", or ":\/\/" as JSON writes it, up to a
// space, a control character, a quote, an escaped quote or "<>") written as address_for_log writes
// it; the rest stands as it is.
std::string without_address_queries(std::string_view text);

// Every occurrence of `from` in `text`, left to right and without overlaps, replaced by `to`, in
// one pass into a new string (time linear in the text's length). An empty `from` changes nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Whether a name taken from a platform can stand as one file or folder name on every system: not
// empty, no "/" or "\\", no ":" (a drive or a stream on Windows), no "..", no control character,
// and not a reserved device name of Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with any
// extension, in any case).
bool is_safe_path_name(const QString &name);

// The name itself when it is safe (or empty); otherwise cleaned as nicknames are, with
// keep_alphanumeric_and_chinese, and a reserved device name that remains gets a "_" after it.
// The result is empty or safe.
QString safe_path_name(const QString &name);
