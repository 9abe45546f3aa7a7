#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "cookies/cookie_manager.h"

// Input: the cookie pool as the service's answer deciphers to (JSON text). What is accepted must
// have the written shape, and everything the program later does with a pool (the ids written to
// the log and by `korvane-cli pool`, the whole pool as text) must run on it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    nlohmann::json pool;
    try {
        pool = CookieManager::parsePool(text);
    } catch (const std::exception &) {
        return 0;
    }
    if (!pool.is_array())
        __builtin_trap();
    std::size_t ids = 0;
    for (const nlohmann::json &list : pool) {
        if (!list.is_array())
            __builtin_trap();
        for (const nlohmann::json &entry : list) {
            if (!entry.is_object())
                __builtin_trap();
            if (entry.empty())
                continue;
            const auto id = entry.find("id");
            const auto cookie = entry.find("cookie");
            if (id == entry.end() || cookie == entry.end() || !cookie->is_string())
                __builtin_trap();
            if (!id->is_string() && !id->is_number_integer())
                __builtin_trap();
            ids += id->dump().size();
        }
    }
    const std::string whole = pool.dump();
    if (whole.empty() || ids > whole.size())
        __builtin_trap();
    return 0;
}
