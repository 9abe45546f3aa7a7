#include "flv_reader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kReadBlock = 1 << 16;
// An FLV header's data offset is 9 in every stream seen; anything far larger is not a header.
constexpr std::uint32_t kMaxHeaderOffset = 1 << 16;

std::uint32_t be24(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

std::uint32_t be32(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | be24(p + 1);
}

std::int32_t si24(const unsigned char *p)
{
    std::uint32_t v = be24(p);
    if (v & 0x800000)
        v |= 0xff000000u;
    return static_cast<std::int32_t>(v);
}

bool isFourCc(const unsigned char *p, const char *cc)
{
    return std::memcmp(p, cc, 4) == 0;
}

// `d` and `size`: the tag's data, at least one byte.
bool unpackVideo(FlvUnit &unit, const unsigned char *d, std::size_t size)
{
    unit.track = kFlvVideo;
    const unsigned char b0 = d[0];
    if (b0 & 0x80) {
        // Enhanced FLV: frame type, packet type, FourCC.
        const int frame = (b0 >> 4) & 0x07;
        const int packet = b0 & 0x0f;
        if (size < 5 || frame == 5)
            return false;
        if (isFourCc(d + 1, "avc1"))
            unit.codec = FlvCodec::H264;
        else if (isFourCc(d + 1, "hvc1"))
            unit.codec = FlvCodec::Hevc;
        else if (isFourCc(d + 1, "av01"))
            unit.codec = FlvCodec::Av1;
        else
            unit.codec = FlvCodec::Other;
        unit.keyframe = frame == 1;
        switch (packet) {
        case 0: // SequenceStart
            unit.kind = FlvUnit::Kind::Config;
            unit.payload_offset = 11 + 5;
            return true;
        case 1: // CodedFrames: AVC and HEVC carry a composition time first
            unit.kind = FlvUnit::Kind::Frame;
            if (unit.codec == FlvCodec::H264 || unit.codec == FlvCodec::Hevc) {
                if (size < 8)
                    return false;
                unit.cts = si24(d + 5);
                unit.payload_offset = 11 + 8;
            } else {
                unit.payload_offset = 11 + 5;
            }
            return unit.payload_size() > 0;
        case 3: // CodedFramesX: composition time 0
            unit.kind = FlvUnit::Kind::Frame;
            unit.payload_offset = 11 + 5;
            return unit.payload_size() > 0;
        default: // SequenceEnd, Metadata, MPEG-2 TS sequence start, multitrack, ModEx
            return false;
        }
    }
    const int frame = b0 >> 4;
    const int codec = b0 & 0x0f;
    if (frame == 5)
        return false;
    unit.keyframe = frame == 1;
    if (codec == 7 || codec == 12) {
        unit.codec = codec == 7 ? FlvCodec::H264 : FlvCodec::Hevc;
        if (size < 5)
            return false;
        const int packet = d[1];
        unit.cts = si24(d + 2);
        unit.payload_offset = 11 + 5;
        if (packet == 0) {
            unit.kind = FlvUnit::Kind::Config;
            unit.cts = 0;
            return unit.payload_size() > 0;
        }
        if (packet == 1) {
            unit.kind = FlvUnit::Kind::Frame;
            return unit.payload_size() > 0;
        }
        return false;
    }
    unit.codec = FlvCodec::Other;
    unit.kind = FlvUnit::Kind::Frame;
    unit.payload_offset = 11 + 1;
    return true;
}

bool unpackAudio(FlvUnit &unit, const unsigned char *d, std::size_t size)
{
    unit.track = kFlvAudio;
    unit.keyframe = true;
    const int format = d[0] >> 4;
    static const int kRates[4] = {5512, 11025, 22050, 44100};
    unit.sample_rate = format == 14 ? 8000 : kRates[(d[0] >> 2) & 0x03];
    unit.channels = (d[0] & 0x01) + 1;
    if (format == 10) {
        unit.codec = FlvCodec::Aac;
        if (size < 3)
            return false;
        unit.kind = d[1] == 0 ? FlvUnit::Kind::Config : FlvUnit::Kind::Frame;
        unit.payload_offset = 11 + 2;
        return true;
    }
    unit.codec = format == 2 || format == 14 ? FlvCodec::Mp3 : FlvCodec::Other;
    unit.kind = FlvUnit::Kind::Frame;
    unit.payload_offset = 11 + 1;
    return unit.payload_size() > 0;
}

class BitReader
{
public:
    BitReader(const unsigned char *p, std::size_t n) : m_p(p), m_n(n) {}
    std::uint32_t bits(int count)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i) {
            const std::size_t byte = m_bit >> 3;
            const int bit = byte < m_n ? (m_p[byte] >> (7 - (m_bit & 7))) & 1 : 0;
            v = (v << 1) | static_cast<std::uint32_t>(bit);
            ++m_bit;
        }
        return v;
    }
    bool ok() const { return (m_bit + 7) / 8 <= m_n; }

private:
    const unsigned char *m_p;
    std::size_t m_n;
    std::size_t m_bit = 0;
};

} // namespace

void FlvTagParser::append(const char *data, std::size_t len)
{
    if (len > 0)
        std::memcpy(reserve(len), data, len);
    commit(len);
}

char *FlvTagParser::reserve(std::size_t max)
{
    // What was taken goes once it outweighs what is held, so that appending stays linear.
    if (m_pos > 0 && m_pos >= held()) {
        std::memmove(m_buf.data(), m_buf.data() + m_pos, held());
        m_end -= m_pos;
        m_pos = 0;
    }
    if (m_buf.size() < m_end + max)
        m_buf.resize(std::max(m_end + max, m_buf.size() + m_buf.size() / 2));
    return m_buf.data() + m_end;
}

void FlvTagParser::commit(std::size_t len)
{
    m_end += std::min(len, m_buf.size() - m_end);
}

bool FlvTagParser::have(std::size_t n)
{
    if (held() >= n) {
        m_missing = 0;
        return true;
    }
    m_missing = n - held();
    return false;
}

void FlvTagParser::take(std::size_t n)
{
    m_pos += n;
    m_consumed += n;
}

FlvTagParser::Step FlvTagParser::readFileHeader(bool first)
{
    if (!have(9))
        return !m_final ? Step::NeedMore : first ? Step::NotFlv : Step::Truncated;
    const auto *h = reinterpret_cast<const unsigned char *>(m_buf.data() + m_pos);
    const std::uint32_t offset = be32(h + 5);
    if (std::memcmp(h, "FLV", 3) != 0 || h[3] != 1 || offset < 9 || offset > kMaxHeaderOffset)
        return first ? Step::NotFlv : Step::Broken;
    // The header, its padding and the first "previous tag size".
    if (!have(offset + 4))
        return m_final ? Step::Truncated : Step::NeedMore;
    m_headerFlags = h[4] & 0x05;
    take(offset + 4);
    m_lastTs = -1;
    return Step::Unit;
}

void FlvTagParser::startResync()
{
    m_syncing = true;
    m_scan = 1;
}

bool FlvTagParser::plausibleHeader(const unsigned char *h) const
{
    if (std::memcmp(h, "FLV", 3) == 0)
        return h[3] == 1 && be32(h + 5) >= 9 && be32(h + 5) <= kMaxHeaderOffset;
    const int type = h[0] & 0x1f;
    if ((h[0] & 0xc0) != 0 || (type != 8 && type != 9 && type != 18) || be24(h + 8) != 0 ||
        be24(h + 1) > kFlvMaxTagBytes)
        return false;
    if (m_lastTs < 0)
        return true;
    const std::int64_t ts = be24(h + 4) | (std::int64_t(h[7]) << 24);
    return ts >= m_lastTs - kResyncMs && ts <= m_lastTs + kResyncMs;
}

void FlvTagParser::noteLost()
{
    // What is stepped over began as a media tag: a frame is lost, not only garbage.
    const auto *p = reinterpret_cast<const unsigned char *>(m_buf.data() + m_pos);
    const int type = p[0] & 0x1f;
    if (held() >= 11 && (type == 8 || type == 9) && (p[0] & 0xc0) == 0 && be24(p + 8) == 0)
        ++m_lost;
}

FlvTagParser::Step FlvTagParser::resync()
{
    for (;;) {
        // Nothing at the sync point can be a tag that reaches this far: those bytes are lost.
        if (m_scan > kFlvMaxTagBytes + 15) {
            noteLost();
            m_skippedBytes += m_scan;
            take(m_scan);
            m_scan = 0;
        }
        if (!have(m_scan + 11)) {
            if (!m_final)
                return Step::NeedMore;
            m_skippedBytes += held();
            take(held());
            m_syncing = false;
            return Step::Truncated;
        }
        const auto *q = reinterpret_cast<const unsigned char *>(m_buf.data() + m_pos + m_scan);
        if (!plausibleHeader(q)) {
            ++m_scan;
            continue;
        }
        if (std::memcmp(q, "FLV", 3) != 0) {
            // A tag is where its own trailing size agrees with its DataSize.
            const std::size_t size = be24(q + 1);
            if (!have(m_scan + 11 + size + 4)) {
                if (!m_final)
                    return Step::NeedMore;
                ++m_scan;
                continue;
            }
            q = reinterpret_cast<const unsigned char *>(m_buf.data() + m_pos + m_scan);
            if (be32(q + 11 + size) != 11 + size) {
                ++m_scan;
                continue;
            }
        }
        m_syncing = false;
        auto *p = reinterpret_cast<unsigned char *>(m_buf.data() + m_pos);
        const int type = p[0] & 0x1f;
        if (m_scan >= 15 && (type == 8 || type == 9 || type == 18) && be24(p + 8) == 0 &&
            be32(p + m_scan - 4) == m_scan - 4) {
            // The tag where the reading lost step ends just before the one found, as the size
            // after it says: only its DataSize was wrong.
            const std::size_t size = m_scan - 15;
            p[1] = static_cast<unsigned char>((size >> 16) & 0xff);
            p[2] = static_cast<unsigned char>((size >> 8) & 0xff);
            p[3] = static_cast<unsigned char>(size & 0xff);
            ++m_repaired;
        } else {
            noteLost();
            m_skippedBytes += m_scan;
            take(m_scan);
        }
        m_scan = 0;
        return Step::Unit;
    }
}

FlvTagParser::Step FlvTagParser::next(FlvUnit &unit)
{
    if (!m_started) {
        const Step s = readFileHeader(true);
        if (s != Step::Unit)
            return s;
        m_started = true;
    }
    for (;;) {
        if (m_syncing) {
            const Step s = resync();
            if (s != Step::Unit)
                return s;
        }
        if (!have(11)) {
            if (!m_final)
                return Step::NeedMore;
            if (held() == 0)
                return Step::End;
            startResync();
            continue;
        }
        const auto *h = reinterpret_cast<const unsigned char *>(m_buf.data() + m_pos);
        if (std::memcmp(h, "FLV", 3) == 0) {
            const Step s = readFileHeader(false);
            if (s == Step::Broken) {
                startResync();
                continue;
            }
            if (s != Step::Unit)
                return s;
            m_afterHeader = true;
            continue;
        }
        const int type = h[0] & 0x1f;
        const std::size_t size = be24(h + 1);
        // The stream id is always 0: anything else means the reading is out of step with the tags.
        // So does a tag larger than any frame, or one that runs past the end of the stream.
        if ((type != 8 && type != 9 && type != 18) || be24(h + 8) != 0 || size > kFlvMaxTagBytes) {
            startResync();
            continue;
        }
        const bool encrypted = (h[0] & 0x20) != 0;
        if (!have(11 + size + 4)) {
            if (!m_final)
                return Step::NeedMore;
            startResync();
            continue;
        }
        h = reinterpret_cast<const unsigned char *>(m_buf.data() + m_pos);
        // And a wrong "previous tag size" (some servers write 0 there).
        const std::uint32_t previous = be32(h + 11 + size);
        if (previous != 0 && previous != 11 + size) {
            startResync();
            continue;
        }
        std::string tag(m_buf.data() + m_pos, 11 + size);
        take(11 + size + 4);
        unit = FlvUnit();
        if (type != 18)
            m_lastTs = be24(h + 4) | (std::int64_t(h[7]) << 24);
        if (encrypted || !FlvReader::unpack(std::move(tag), unit)) {
            ++m_skipped;
            continue;
        }
        unit.after_header = m_afterHeader;
        m_afterHeader = false;
        return Step::Unit;
    }
}

FlvReader::FlvReader(Source source) : m_source(std::move(source)) {}

namespace {

FlvReader::Status statusOf(FlvTagParser::Step step)
{
    switch (step) {
    case FlvTagParser::Step::Unit:
    case FlvTagParser::Step::NeedMore:
        return FlvReader::Status::Unit;
    case FlvTagParser::Step::End:
        return FlvReader::Status::End;
    case FlvTagParser::Step::Truncated:
        return FlvReader::Status::Truncated;
    case FlvTagParser::Step::NotFlv:
        return FlvReader::Status::NotFlv;
    case FlvTagParser::Step::Broken:
        break;
    }
    return FlvReader::Status::Broken;
}

} // namespace

FlvReader::Status FlvReader::next(FlvUnit &unit)
{
    for (;;) {
        const FlvTagParser::Step step = m_parser.next(unit);
        if (step != FlvTagParser::Step::NeedMore)
            return statusOf(step);
        // The buffer grows with what arrives, not with what a tag header claims.
        const std::size_t block = std::max(kReadBlock, std::min(m_parser.missing(), kReadBlock * 16));
        char *room = m_parser.reserve(block);
        const std::size_t got = m_source(room, block);
        if (got == 0)
            m_parser.setFinal();
        else
            m_parser.commit(std::min(got, block));
    }
}

FlvTagFeeder::FlvTagFeeder(std::function<void(FlvUnit &&)> sink) : m_sink(std::move(sink)) {}

void FlvTagFeeder::feed(const char *data, std::size_t len)
{
    if (len == 0 || m_status != FlvReader::Status::Unit)
        return;
    m_parser.append(data, len);
    drain();
}

FlvReader::Status FlvTagFeeder::finish()
{
    if (m_status == FlvReader::Status::Unit) {
        m_parser.setFinal();
        drain();
    }
    return m_status;
}

void FlvTagFeeder::drain()
{
    for (;;) {
        FlvUnit unit;
        const FlvTagParser::Step step = m_parser.next(unit);
        if (step == FlvTagParser::Step::NeedMore)
            return;
        if (step != FlvTagParser::Step::Unit) {
            m_status = statusOf(step);
            return;
        }
        m_sink(std::move(unit));
    }
}

bool FlvReader::unpack(std::string &&tag, FlvUnit &unit)
{
    if (tag.size() < 11)
        return false;
    unit.tag = std::move(tag);
    const auto *h = reinterpret_cast<const unsigned char *>(unit.tag.data());
    unit.ts = be24(h + 4) | (std::uint32_t(h[7]) << 24);
    const std::size_t size = unit.tag.size() - 11;
    switch (h[0] & 0x1f) {
    case 9:
        return size > 0 && unpackVideo(unit, h + 11, size);
    case 8:
        return size > 0 && unpackAudio(unit, h + 11, size);
    case 18:
        unit.kind = FlvUnit::Kind::Meta;
        unit.payload_offset = 11;
        return true;
    default:
        return false;
    }
}

// Sample rate and channels of an AudioSpecificConfig.
bool parseAudioSpecificConfig(const std::string &asc, int &rate, int &channels)
{
    static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
    BitReader r(reinterpret_cast<const unsigned char *>(asc.data()), asc.size());
    std::uint32_t object = r.bits(5);
    if (object == 31)
        object = 32 + r.bits(6);
    const std::uint32_t index = r.bits(4);
    if (index == 15)
        rate = static_cast<int>(r.bits(24));
    else if (index < 13)
        rate = kRates[index];
    else
        return false;
    const std::uint32_t config = r.bits(4);
    channels = config == 7 ? 8 : static_cast<int>(config);
    return r.ok() && object != 0 && rate > 0;
}

// Sample rate, channels and samples per frame of an MP3 frame header.
bool parseMp3Header(const char *p, std::size_t n, int &rate, int &channels, int &samples)
{
    if (n < 4)
        return false;
    const auto *h = reinterpret_cast<const unsigned char *>(p);
    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0)
        return false;
    const int version = (h[1] >> 3) & 0x03; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (h[1] >> 1) & 0x03;   // 1: layer III
    const int index = (h[2] >> 2) & 0x03;
    if (version == 1 || layer == 0 || index == 3)
        return false;
    static const int kRates[3] = {44100, 48000, 32000};
    rate = kRates[index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    channels = ((h[3] >> 6) & 0x03) == 3 ? 1 : 2;
    samples = layer == 3 ? 384 : (layer == 1 && version != 3) ? 576 : 1152;
    return true;
}
