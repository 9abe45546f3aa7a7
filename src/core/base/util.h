#pragma once

#include <cstdint>
#include <optional>

#include <QString>

// Keeps, in order, the ideographs U+4E00..U+9FA5 and the ASCII letters and digits.
QString keep_alphanumeric_and_chinese(const QString &text);

// "0 KB", or the size in KB, MB or GB (powers of 1024) with one decimal, an exact half to even.
QString convert_bytes_to_unit(std::uint64_t size);

// Local wall-clock time as "yyyy-MM-dd HH:mm:ss".
QString getCurrentTime();

// "H:MM:SS", hours not limited; fractions of a second are dropped.
QString convert_time(std::int64_t duration);
QString convert_time(double duration);
inline QString convert_time(int duration) { return convert_time(static_cast<std::int64_t>(duration)); }

// The run of characters after the last "/", or nothing when the text is empty or ends with "/".
std::optional<QString> get_sec_uid_by_url(const QString &url);

// Accent style of the dialogs' OK buttons.
QString get_style_by_okbtn();
