#include "quality_choice.h"

#include <array>

namespace {

// From the highest to the lowest.
const std::array<const QString *, 5> kLadder{&quality::BLU_RAY_8M, &quality::BLU_RAY, &quality::SUPER_HD, &quality::HD,
                                             &quality::SD};

int rankOf(const QString &name)
{
    for (std::size_t i = 0; i < kLadder.size(); ++i)
        if (*kLadder[i] == name)
            return static_cast<int>(i);
    return -1;
}

} // namespace

std::optional<QString> pickQualityUrl(const UserInfo::QualityUrls &urls, const QString &wanted)
{
    const auto exact = urls.find(wanted);
    if (exact != urls.end())
        return exact->second;
    const int asked = rankOf(wanted);
    auto offered = [&](int rank) -> std::optional<QString> {
        const auto it = urls.find(*kLadder[static_cast<std::size_t>(rank)]);
        return it != urls.end() ? std::optional<QString>(it->second) : std::nullopt;
    };
    const int size = static_cast<int>(kLadder.size());
    if (asked < 0) {
        // A name of a platform's own that this room lacks: the best of the four common names,
        // then whatever the ladder holds.
        for (int rank = 1; rank < size; ++rank)
            if (const auto url = offered(rank))
                return url;
        return offered(0);
    }
    for (int rank = asked + 1; rank < size; ++rank)
        if (const auto url = offered(rank))
            return url;
    for (int rank = asked - 1; rank >= 0; --rank)
        if (const auto url = offered(rank))
            return url;
    return std::nullopt;
}
