#pragma once

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/user_info.h"

// Reading members of the platforms' answers. Each throws std::runtime_error when the member has
// another type, so that a lookup can end in its failure path with the reason.
namespace json_text {

// Parses text that came from outside. Pages nested deeper than any page of the sites are refused
// (they would only cost memory).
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
