#include <QDateTime>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "platform/endpoints.h"
#include "platform/huya.h"

namespace {

const QDateTime kMoment = QDateTime::fromMSecsSinceEpoch(1712664303007LL);

// Every parse is stamped with the same moment, so every address must carry the same tail.
class FixedClock final : public Clock
{
public:
    QDateTime currentDateTime() const override { return kMoment; }
};

} // namespace

// Input: a room page. The parser gets the stream marker put in front when the text lacks it, so
// that the fuzzer works on what follows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Made once: an adapter holds an HTTP session, which the parser does not use.
    static Huya *const adapter = new Huya(std::make_shared<FixedClock>());
    static const QString tail = Huya::queryTail(kMoment, endpoints::huyaCtsKey());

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
