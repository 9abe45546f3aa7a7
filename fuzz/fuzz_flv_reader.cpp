#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "record/flv_cutter.h"
#include "record/flv_reader.h"
#include "record/remuxer.h"

// Input: one byte choosing the size of the reads (so that tags straddle the reader's refills and
// the cutter's feeds), then the stream's bytes as a CDN would send them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t step = std::size_t(data[0]) * 7 + 1;
    const char *body = reinterpret_cast<const char *>(data) + 1;
    const std::size_t length = size - 1;

    std::size_t at = 0;
    FlvReader reader([&](char *buffer, std::size_t max) {
        const std::size_t n = std::min({max, step, length - at});
        std::memcpy(buffer, body + at, n);
        at += n;
        return n;
    });
    std::int64_t last = -1;
    TimestampRepair repair([&](FlvUnit &unit, std::int64_t dts) {
        // The repaired times of a track never go back.
        // ...and presentation never precedes decoding.
        if (unit.track == kFlvVideo) {
            if (dts <= last || unit.cts < 0)
                std::abort();
            last = dts;
        }
    });
    FlvUnit unit;
    std::vector<std::string> tags;
    FlvReader::Status status;
    while ((status = reader.next(unit)) == FlvReader::Status::Unit) {
        if (unit.payload_offset > unit.tag.size() || unit.tag.size() < 11)
            std::abort();
        tags.push_back(unit.tag);
        if (unit.after_header)
            repair.breakHere();
        if (unit.kind == FlvUnit::Kind::Frame)
            repair.push(std::move(unit));
        else
            repair.config(unit);
    }
    repair.finish();
    if (reader.offset() > length)
        std::abort();

    // Pushed in pieces, the same bytes give the same tags and the same ending.
    std::size_t fed = 0;
    FlvTagFeeder feeder([&](FlvUnit &&u) {
        if (fed >= tags.size() || u.tag != tags[fed])
            std::abort();
        ++fed;
    });
    for (std::size_t pos = 0; pos < length; pos += step)
        feeder.feed(body + pos, std::min(step, length - pos));
    if (feeder.finish() != status || fed != tags.size())
        std::abort();

    // The cutter passes the bytes on in order: with every cut refused, what it writes is the
    // input's beginning.
    FlvCutter cutter;
    std::size_t written = 0;
    const auto write = [&](const char *p, std::size_t n) {
        if (written + n > length || std::memcmp(p, body + written, n) != 0)
            std::abort();
        written += n;
        return true;
    };
    bool more = true;
    for (std::size_t pos = 0; more && pos < length; pos += step)
        more = cutter.feed(body + pos, std::min(step, length - pos), write, [](FlvCutter::Cut) { return false; });
    if (more) {
        cutter.flushHeld(write);
        if (written != length)
            std::abort();
    }
    return 0;
}
