#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/douyin.h"

// Input: one byte choosing the parser, then its text. The page parsers get their marker put in
// front when the text lacks it, so that the fuzzer works on what follows it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    auto withMarker = [&text](std::string_view marker) {
        std::string page(text);
        if (page.find(marker) == std::string::npos)
            page.insert(0, marker);
        return page;
    };
    switch (data[0] % 5) {
    case 0: {
        const LookupResult result = DouYin::extractUserInfo(withMarker(R"(roomInfo\":{)"));
        if (!result.second.isEmpty())
            __builtin_trap();
        if (result.first && !result.first->web_rid.isEmpty() && !result.first->flv_pull_url)
            __builtin_trap();
        break;
    }
    case 1:
        DouYin::extractUserInfoBySecUid(withMarker(R"(,null,{\"user\":{)"));
        break;
    case 2: {
        const LookupResult result = DouYin::parseReflowInfo(text);
        if (result.first && !result.first->flv_pull_url)
            __builtin_trap();
        break;
    }
    case 3:
        DouYin::parseShareLocation(std::string(text));
        break;
    default: {
        const std::string once = DouYin::unescape(std::string(text));
        if (once.size() > text.size() * 2 + 1)
            __builtin_trap();
        break;
    }
    }
    return 0;
}
