#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/util.h"
#include "platform/douyin.h"

// Reading pages of escaped quotes: the Douyin un-escaping and the Kuaishou ":undefined," pass over
// N MiB of text, against a plain copy of the same text (the least any reading of it costs) and
// against replacing in place (each occurrence moves the rest of the text), in the same run.
namespace {

using Clock = std::chrono::steady_clock;

double millisecondsOf(const Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

template <typename Fn>
double best(int repeat, Fn &&fn)
{
    double out = 1e300;
    for (int i = 0; i < repeat; ++i) {
        const auto start = Clock::now();
        fn();
        out = std::min(out, millisecondsOf(start));
    }
    return out;
}

// What replacing in place amounts to: std::string::replace at every occurrence.
std::string replaceInPlace(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string repeated(std::string_view unit, std::size_t size)
{
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size)
        out += unit;
    return out;
}

volatile std::size_t g_sink = 0;

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // In-place replacing is quadratic: it is measured up to this size only.
    const std::size_t inPlaceLimit = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1) << 20;
    std::printf("| Text | MiB | one pass (ms) | copy (ms) | ratio to copy | in place (ms) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const std::size_t mib : {1u, 2u, 4u, 8u}) {
        const std::size_t size = mib << 20;
        struct Case
        {
            const char *name;
            std::string text;
            std::string_view from, to;
        };
        const Case cases[] = {
            {"Douyin: escaped quotes", repeated(R"(\")", size), R"(\")", R"(")"},
            {"Kuaishou: \":undefined,\"", repeated(R"("a":undefined,)", size), ":undefined,", ":null,"},
        };
        for (const Case &c : cases) {
            const bool douyin = c.name[0] == 'D';
            const double pass = best(3, [&] {
                // The very calls the adapters make on the extracted text.
                g_sink += douyin ? DouYin::unescape(c.text).size() : replace_all(c.text, c.from, c.to).size();
            });
            const double copy = best(3, [&] {
                std::string copied(c.text);
                g_sink += static_cast<std::size_t>(std::count(copied.begin(), copied.end(), '"'));
            });
            std::string inPlace = "-";
            if (size <= inPlaceLimit) {
                const double ms = best(1, [&] {
                    std::string once = replaceInPlace(c.text, c.from, c.to);
                    if (douyin)
                        once = replaceInPlace(std::move(once), R"(\\")", R"(\\\")");
                    g_sink += once.size();
                });
                inPlace = std::to_string(static_cast<long long>(ms));
            }
            std::printf("| %s | %zu | %.1f | %.1f | %.1f | %s |\n", c.name, mib, pass, copy, pass / copy,
                        inPlace.c_str());
        }
    }
    return 0;
}
