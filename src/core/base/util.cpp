#include "util.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>

QString keep_alphanumeric_and_chinese(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FA5) || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
            (u >= u'0' && u <= u'9'))
            out.append(c);
    }
    return out;
}

QString convert_bytes_to_unit(std::uint64_t size)
{
    if (size == 0)
        return QStringLiteral("0 KB");
    constexpr std::uint64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
    const std::uint64_t unit = size < MB ? KB : size < GB ? MB : GB;
    const char *name = size < MB ? "KB" : size < GB ? "MB" : "GB";
    // Tenths of the unit, rounded exactly in integers: the remainder times ten stays small.
    const std::uint64_t rem10 = (size % unit) * 10;
    std::uint64_t tenths = (size / unit) * 10 + rem10 / unit;
    const std::uint64_t rest = rem10 % unit;
    if (rest * 2 > unit || (rest * 2 == unit && (tenths % 2) == 1))
        ++tenths;
    const std::uint64_t whole = tenths / 10;
    const auto decimal = static_cast<unsigned>(tenths % 10);
    return QStringLiteral("%1.%2 %3").arg(whole).arg(decimal).arg(QLatin1String(name));
}

QString getCurrentTime()
{
    return formatDateTime(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString formatDateTime(const QDateTime &at, const QString &format)
{
    return QLocale::c().toString(at, format);
}

QString convert_time(std::int64_t duration)
{
    if (duration < 0)
        duration = 0;
    const std::int64_t hours = duration / 3600;
    const std::int64_t minutes = (duration / 60) % 60;
    const std::int64_t seconds = duration % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

QString convert_time(double duration)
{
    if (!std::isfinite(duration) || duration < 0)
        return convert_time(std::int64_t{0});
    if (duration >= 9.0e18)
        duration = 9.0e18;
    return convert_time(static_cast<std::int64_t>(std::floor(duration)));
}

std::optional<QString> get_sec_uid_by_url(const QString &url)
{
    if (url.isEmpty() || url.endsWith(QLatin1Char('/')))
        return std::nullopt;
    return url.mid(url.lastIndexOf(QLatin1Char('/')) + 1);
}

QString get_style_by_okbtn()
{
    return QStringLiteral("QPushButton{background-color:#07c160;color:#ffffff;}"
                          "QPushButton:hover{background-color:#09d66c;}"
                          "QPushButton:pressed{background-color:#07b058;}");
}

std::string text_for_log(std::string_view text)
{
    constexpr std::size_t kKept = 4096;
    std::string out;
    if (text.size() <= kKept) {
        out.assign(text);
    } else {
        std::size_t cut = kKept;
        // Back to the first byte of a UTF-8 sequence, so the line stays valid text.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        out.assign(text.substr(0, cut));
        out += "…";
    }
    out += "（共 " + std::to_string(text.size()) + " 字节）";
    return out;
}

bool is_safe_path_name(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1String("..")))
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u == u':' || u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return false;
    }
    // Windows opens the device for these whatever the extension: "CON.jpg" is the console.
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|COM[0-9\\x{B9}\\x{B2}\\x{B3}]|"
                                                            "LPT[0-9\\x{B9}\\x{B2}\\x{B3}])[ ]*(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return !reserved.match(name).hasMatch();
}

QString safe_path_name(const QString &name)
{
    if (name.isEmpty() || is_safe_path_name(name))
        return name;
    QString cleaned = keep_alphanumeric_and_chinese(name);
    if (!cleaned.isEmpty() && !is_safe_path_name(cleaned))
        cleaned += QLatin1Char('_');
    return cleaned;
}
