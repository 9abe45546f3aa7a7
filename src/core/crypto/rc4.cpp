#include "rc4.h"

#include <array>
#include <cstdint>
#include <utility>

namespace crypto {

QByteArray rc4(const QByteArray &data, const QByteArray &key)
{
    if (key.isEmpty())
        return {};
    std::array<std::uint8_t, 256> s;
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<std::uint8_t>(i);
    std::uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = static_cast<std::uint8_t>(j + s[i] + static_cast<std::uint8_t>(key.at(i % key.size())));
        std::swap(s[i], s[j]);
    }
    QByteArray out(data.size(), Qt::Uninitialized);
    std::uint8_t i = 0;
    j = 0;
    for (int n = 0; n < data.size(); ++n) {
        i = static_cast<std::uint8_t>(i + 1);
        j = static_cast<std::uint8_t>(j + s[i]);
        std::swap(s[i], s[j]);
        const std::uint8_t k = s[static_cast<std::uint8_t>(s[i] + s[j])];
        out[n] = static_cast<char>(static_cast<std::uint8_t>(data.at(n)) ^ k);
    }
    return out;
}

} // namespace crypto
