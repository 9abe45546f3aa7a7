#include <QDateTime>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/endpoints.h"
#include "platform/huya.h"

// Input: a room page. The parser gets the stream marker put in front when the text lacks it, so
// that the fuzzer works on what follows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QDateTime moment = QDateTime::fromMSecsSinceEpoch(1712664303007LL);
    // Made once: an adapter holds an HTTP session, which the parser does not use.
    static Huya *const adapter = new Huya([] { return moment; });
    static const QString tail = Huya::queryTail(moment, endpoints::huyaCtsKey());

    std::string page(reinterpret_cast<const char *>(data), size);
    constexpr std::string_view marker = "stream: ";
    if (page.find(marker) == std::string::npos)
        page.insert(0, marker);

    const std::optional<UserInfo> info = adapter->extractUserInfo(page);
    if (!info)
        return 0;
    // A parsed page always has a map, and every address carries this parse's tail.
    if (!info->flv_pull_url || info->platform != 2)
        __builtin_trap();
    for (const auto &entry : *info->flv_pull_url) {
        if (!entry.second.endsWith(tail))
            __builtin_trap();
    }
    return 0;
}
