#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kuaishou.h"

// Input: a live-room page, which is also tried as a profile API answer. The page parser gets the
// play-list marker put in front when the text lacks it, so that the fuzzer works on what follows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string page(text);
    constexpr std::string_view marker = R"(playList":[{)";
    if (page.find(marker) == std::string::npos)
        page.insert(0, marker);

    const LookupResult fromPage = KuaiShou::extractUserInfo(page);
    // A refusal's title comes without a record, never with one.
    if (fromPage.first && !fromPage.second.isEmpty())
        __builtin_trap();
    if (fromPage.first && (fromPage.first->platform != 1 || fromPage.first->web_rid != fromPage.first->sec_uid))
        __builtin_trap();

    const LookupResult fromProfile = KuaiShou::parseProfile(text);
    if (!fromProfile.second.isEmpty())
        __builtin_trap();
    if (fromProfile.first && fromProfile.first->user_id != fromProfile.first->unique_id)
        __builtin_trap();
    return 0;
}
