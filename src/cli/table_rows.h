#pragma once

#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

// The objects that `korvane-cli streamers` and `korvane-cli history` print, one a row. Reading
// creates nothing: without the database file or its tables the list is empty. Database errors are
// thrown as DatabaseError.
namespace table_rows {

// The active streamers: the list's columns and "monitor", 0 or 1.
std::vector<nlohmann::ordered_json> streamers();
// The recording entries of stored streamers, as the window's history shows them.
std::vector<nlohmann::ordered_json> history();
// The same entries one at a time as they are read, never held whole; `visit` returns false to stop.
void forEachHistory(const std::function<bool(const nlohmann::ordered_json &)> &visit);

} // namespace table_rows
