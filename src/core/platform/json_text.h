#pragma once

#include <QString>
#include <cstdint>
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

// An object of strings as a quality map.
UserInfo::QualityUrls textMap(const nlohmann::json &value);

} // namespace json_text
