#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json_text.h"

// Parsing pages of n small objects: json_text::parse (the shape pass, then the parser) against the
// parser alone (the least a parse costs) and against the parser with a depth callback (the way that
// rescans the parent at every closing brace), in the same run; then what refusing 16 MiB of them
// costs.
namespace {

using Clock = std::chrono::steady_clock;

template <typename Fn>
double millisecondsOf(Fn &&fn)
{
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string listOf(const char *item, std::size_t count)
{
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            text += ',';
        text += item;
    }
    return text + "]";
}

volatile std::size_t g_sink = 0;

} // namespace

int main()
{
    std::printf("%-10s %12s %12s %14s %10s\n", "objects", "parse ms", "plain ms", "callback ms", "ratio");
    for (const std::size_t count : {25000u, 50000u, 100000u, 200000u}) {
        const std::string text = listOf("{}", count);
        const double ours = millisecondsOf([&] { g_sink = json_text::parse(text).size(); });
        const double plain = millisecondsOf([&] { g_sink = nlohmann::json::parse(text).size(); });
        const double callback = millisecondsOf([&] {
            const nlohmann::json::parser_callback_t limit = [](int depth, nlohmann::json::parse_event_t,
                                                               nlohmann::json &) { return depth <= 256; };
            g_sink = nlohmann::json::parse(text, limit).size();
        });
        std::printf("%-10zu %12.1f %12.1f %14.1f %10.2f\n", count, ours, plain, callback, ours / plain);
    }
    std::string big = "[";
    while (big.size() < 16u * 1024 * 1024)
        big += "{},";
    big += "{}]";
    bool refused = false;
    const double refusal = millisecondsOf([&] {
        try {
            json_text::parse(big);
        } catch (const json_text::Refused &) {
            refused = true;
        }
    });
    std::printf("16 MiB of empty objects: %s in %.1f ms\n", refused ? "refused" : "parsed", refusal);
    return 0;
}
