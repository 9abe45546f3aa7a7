#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/live_platform.h"

// Input: one byte choosing the key (one of the pages' markers, or the next bytes as a key of their
// own), then the page text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const std::string_view markers[] = {R"(roomInfo\":{)", R"(,null,{\"user\":{)", "{", "key"};
    std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::string_view key;
    if (data[0] < 4) {
        key = markers[data[0]];
    } else {
        const std::size_t length = data[0] % 16 + 1;
        if (input.size() < length)
            return 0;
        key = input.substr(0, length);
        input.remove_prefix(length);
    }
    // A missing key logs the whole page; that path is one line and not worth the noise.
    if (input.rfind(key) == std::string_view::npos)
        return 0;

    const std::optional<std::string> found = LivePlatform::extractJsonStr(input, key);
    if (!found)
        __builtin_trap();
    if (found->empty())
        return 0;
    // The result is one span of the page from a "{" after the last key.
    const std::size_t at = input.find(*found, input.rfind(key));
    if (at == std::string_view::npos || found->front() != '{')
        __builtin_trap();
    long depth = 0;
    for (std::size_t i = 0; i < found->size(); ++i) {
        depth += (*found)[i] == '{' ? 1 : (*found)[i] == '}' ? -1 : 0;
        // Balanced only at its very end, and only when it was closed.
        if (depth <= 0 && i + 1 != found->size())
            __builtin_trap();
    }
    if (depth < 0)
        __builtin_trap();
    return 0;
}
