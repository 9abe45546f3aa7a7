#include "util.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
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
                          "QPushButton:pressed{background-color:#07b058;}"
                          // Focus on the green button would otherwise not show at all.
                          "QPushButton:focus{border:2px solid #1296db;}");
}

namespace {

// The length of the valid UTF-8 sequence at the start of `text`, or 0 when its first byte does not
// begin one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8SequenceLength(std::string_view text)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

void appendHex(std::string &out, const char *prefix, unsigned value, int digits)
{
    static const char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

// `text` with its control characters and stray bytes written as escapes.
void appendEscaped(std::string &out, std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = utf8SequenceLength(text.substr(i));
        const auto c = static_cast<unsigned char>(text[i]);
        if (length == 0) {
            appendHex(out, "\\x", c, 2);
            ++i;
            continue;
        }
        if (length == 1) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else if (c < 0x20 || c == 0x7F)
                appendHex(out, "\\x", c, 2);
            else
                out += static_cast<char>(c);
        } else {
            const auto c1 = static_cast<unsigned char>(text[i + 1]);
            const bool c1Control = c == 0xC2 && c1 <= 0x9F;
            const bool separator =
                length == 3 && c == 0xE2 && c1 == 0x80 && (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
            if (c1Control)
                appendHex(out, "\\u", c1, 4);
            else if (separator)
                appendHex(out, "\\u", 0x2000u + (static_cast<unsigned char>(text[i + 2]) - 0x80u), 4);
            else
                out.append(text.substr(i, length));
        }
        i += length;
    }
}

} // namespace

std::string text_for_log(std::string_view text)
{
    constexpr std::size_t kKept = 4096;
    std::string out;
    if (text.size() <= kKept) {
        appendEscaped(out, text);
    } else {
        std::size_t cut = kKept;
        // Back to the first byte of a UTF-8 sequence (at most three steps: binary may be all
        // continuation bytes), so no character is split.
        while (cut > kKept - 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        appendEscaped(out, text.substr(0, cut));
        out += "…";
    }
    out += "（共 " + std::to_string(text.size()) + " 字节）";
    return out;
}

std::string escape_for_log(std::string_view text)
{
    std::string out;
    appendEscaped(out, text);
    return out;
}

std::string address_for_log(std::string_view url)
{
    std::string_view kept = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
    std::string out;
    const std::size_t scheme = kept.find("://");
    const std::size_t jsonScheme = kept.find(":\\/\\/");
    const std::size_t authority = scheme != std::string_view::npos       ? scheme + 3
                                  : jsonScheme != std::string_view::npos ? jsonScheme + 5
                                                                         : std::string_view::npos;
    if (authority != std::string_view::npos) {
        const std::size_t hostEnd = std::min(kept.find('/', authority), kept.size());
        const std::size_t at = kept.substr(0, hostEnd).rfind('@');
        out.append(kept.substr(0, authority));
        out.append(kept.substr(at != std::string_view::npos && at >= authority ? at + 1 : authority));
    } else {
        out.append(kept);
    }
    if (kept.size() < url.size())
        out += "?…";
    return out;
}

namespace {

bool endsAddress(std::string_view text, std::size_t at)
{
    const auto c = static_cast<unsigned char>(text[at]);
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>')
        return true;
    // In JSON text an escaped quote ends the string, and with it the address ("\/" and "\u0026" do not).
    return c == '\\' && at + 1 < text.size() && text[at + 1] == '"';
}

bool inScheme(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

} // namespace

std::string without_address_queries(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    std::size_t colon = text.find(':');
    while (colon != std::string_view::npos) {
        const std::string_view rest = text.substr(colon);
        const bool address = rest.substr(0, 3) == "://" || rest.substr(0, 5) == ":\\/\\/";
        std::size_t start = colon;
        while (address && start > done && inScheme(text[start - 1]))
            --start;
        if (!address || start == colon) {
            colon = text.find(':', colon + 1);
            continue;
        }
        std::size_t end = colon + 1;
        while (end < text.size() && !endsAddress(text, end))
            ++end;
        out.append(text.substr(done, start - done));
        out.append(address_for_log(text.substr(start, end - start)));
        done = end;
        colon = text.find(':', end);
    }
    out.append(text.substr(done));
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
    }
    out.append(text, done, std::string_view::npos);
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
