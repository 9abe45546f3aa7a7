#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <limits>
#include <optional>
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

// Accent style of the dialogs' OK buttons.
QString get_style_by_okbtn();
