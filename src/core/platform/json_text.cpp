#include "json_text.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace json_text {

namespace {

[[noreturn]] void wrongType(const nlohmann::json &value, const char *wanted)
{
    throw std::runtime_error(std::string("expected ") + wanted + ", found " + value.type_name());
}

// What the parser builds, in bytes, counted from the characters that make it: every value is a
// 16-byte slot in its parent (twice that while a list grows), a list or object a heap block of its
// own, an object member a tree node with its key, a string a heap block and its text. A page of
// empty lists costs about 90 bytes per 3 bytes of text, so a 16 MiB page of them would take 500 MB.
constexpr std::size_t kSlotCost = 32;
constexpr std::size_t kContainerCost = 64;
constexpr std::size_t kMemberCost = 64;
constexpr std::size_t kStringCost = 32;

} // namespace

std::size_t checkShape(std::string_view text, std::size_t budget)
{
    std::size_t cost = kSlotCost;
    int depth = 0;
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const char c = text[i++];
        switch (c) {
        case '"': {
            // A string: on to its closing quote, a backslash taking the character after it along.
            const std::size_t start = i;
            while (i < size && text[i] != '"')
                i += text[i] == '\\' ? 2 : 1;
            i = std::min(i, size);
            cost += kStringCost + (i - start);
            ++i;
            break;
        }
        case '[':
        case '{':
            if (++depth > kMaxDepth)
                throw Refused("JSON nested too deep");
            cost += kContainerCost;
            break;
        case ']':
        case '}':
            --depth;
            break;
        case ',':
            cost += kSlotCost;
            break;
        case ':':
            cost += kMemberCost;
            break;
        default:
            continue;
        }
        if (cost > budget)
            throw Refused("JSON too large");
    }
    return cost;
}

nlohmann::json parse(std::string_view text)
{
    checkShape(text);
    return nlohmann::json::parse(text.begin(), text.end());
}

QString string(const nlohmann::json &value)
{
    if (!value.is_string())
        wrongType(value, "string");
    return QString::fromStdString(value.get_ref<const std::string &>());
}

const nlohmann::json &array(const nlohmann::json &value)
{
    if (!value.is_array())
        wrongType(value, "list");
    return value;
}

QString text(const nlohmann::json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    if (value.is_number_unsigned())
        return QString::number(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return QString::number(value.get<std::int64_t>());
    wrongType(value, "string or integer");
}

std::int64_t integer(const nlohmann::json &value)
{
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(INT64_MAX))
            wrongType(value, "64-bit integer");
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e18)
            return static_cast<std::int64_t>(d);
    }
    wrongType(value, "integer");
}

const nlohmann::json &object(const nlohmann::json &value)
{
    if (!value.is_object())
        wrongType(value, "object");
    return value;
}

const nlohmann::json *find(const nlohmann::json &value, Path path)
{
    const nlohmann::json *at = &value;
    for (const char *name : path) {
        if (!at->is_object())
            return nullptr;
        const auto it = at->find(name);
        if (it == at->end())
            return nullptr;
        at = &*it;
    }
    return at->is_null() ? nullptr : at;
}

const nlohmann::json *objectAt(const nlohmann::json &value, Path path)
{
    const nlohmann::json *at = find(value, path);
    return at && at->is_object() ? at : nullptr;
}

const nlohmann::json *arrayAt(const nlohmann::json &value, Path path)
{
    const nlohmann::json *at = find(value, path);
    return at && at->is_array() ? at : nullptr;
}

namespace {

QString textOrEmpty(const nlohmann::json *value)
{
    if (!value || !(value->is_string() || value->is_number_integer()))
        return QString();
    return text(*value);
}

} // namespace

QString textAt(const nlohmann::json &value, Path path)
{
    return textOrEmpty(find(value, path));
}

QString stringAt(const nlohmann::json &value, Path path)
{
    const nlohmann::json *at = find(value, path);
    return at && at->is_string() ? string(*at) : QString();
}

std::optional<std::int64_t> integerAt(const nlohmann::json &value, Path path)
{
    const nlohmann::json *at = find(value, path);
    if (!at || !at->is_number())
        return std::nullopt;
    try {
        return integer(*at);
    } catch (const std::runtime_error &) {
        return std::nullopt;
    }
}

QString firstTextAt(const nlohmann::json &value, Path path)
{
    const nlohmann::json *list = arrayAt(value, path);
    return list && !list->empty() ? textOrEmpty(&list->front()) : QString();
}

const nlohmann::json &required(const nlohmann::json *member, const char *what)
{
    if (!member)
        throw std::runtime_error(std::string(what) + " missing");
    return *member;
}

UserInfo::QualityUrls textMembers(const nlohmann::json &object)
{
    UserInfo::QualityUrls out;
    if (!object.is_object())
        return out;
    for (const auto &[key, url] : object.items()) {
        if (url.is_string())
            out[QString::fromStdString(key)] = QString::fromStdString(url.get_ref<const std::string &>());
    }
    return out;
}

} // namespace json_text
