#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/user_info.h"

// Reading members of the platforms' answers. Each throws std::runtime_error when the member has
// another type, so that a lookup can end in its failure path with the reason.
namespace json_text {

// Why parse() refused a text before building anything: nested deeper than any page of the sites,
// or more values than one answer may build (they would only cost memory).
class Refused : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The most nesting a page may have, and what the values of one text may cost in memory (an
// estimate of the parser's own objects, counted before it builds any).
constexpr int kMaxDepth = 256;
constexpr std::size_t kMaxCost = 64 * 1024 * 1024;

// The estimated memory the parsed values of `text` take, or Refused when the text nests deeper
// than kMaxDepth or the estimate passes `budget`. One pass over the text, nothing allocated; it
// does not check the grammar (the parser does).
std::size_t checkShape(std::string_view text, std::size_t budget = kMaxCost);

// Parses text that came from outside: checkShape first (Refused), then the parser (its
// parse_error). Time and memory grow linearly with the text.
nlohmann::json parse(std::string_view text);

// A string as it stands, or an integer as decimal text: ids above 2^53 stay exact because the
// parser keeps integers as 64-bit integers. Anything else (null, bool, float, object) throws.
QString text(const nlohmann::json &value);

// A string member as it stands.
QString string(const nlohmann::json &value);

// The value itself when it is a list.
const nlohmann::json &array(const nlohmann::json &value);

// An integer member (a float with an integral value is accepted, as JSON does not tell them apart).
std::int64_t integer(const nlohmann::json &value);

// The value itself when it is an object.
const nlohmann::json &object(const nlohmann::json &value);

// Tolerant reading. `path` is a chain of member names from `value`; a member that is missing, null
// or of another type than asked counts as absent, for that member alone. None of these throws.
using Path = std::initializer_list<const char *>;

// The member at the end of the path, or null when a step is missing, null or not an object.
const nlohmann::json *find(const nlohmann::json &value, Path path);
const nlohmann::json *objectAt(const nlohmann::json &value, Path path);
const nlohmann::json *arrayAt(const nlohmann::json &value, Path path);
// A string as it stands or an integer in decimal (as text()); empty text when absent.
QString textAt(const nlohmann::json &value, Path path);
// A string only; empty text when absent.
QString stringAt(const nlohmann::json &value, Path path);
// An integer (as integer()); nothing when absent.
std::optional<std::int64_t> integerAt(const nlohmann::json &value, Path path);
// The first element of the list at the path, as textAt reads it; empty text when absent.
QString firstTextAt(const nlohmann::json &value, Path path);
// What a record cannot do without: the member itself, or std::runtime_error naming `what`.
const nlohmann::json &required(const nlohmann::json *member, const char *what);
// The members of an object that are strings, as a quality map; the others are left out.
UserInfo::QualityUrls textMembers(const nlohmann::json &object);

} // namespace json_text
