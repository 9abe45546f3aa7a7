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

} // namespace

FlvReader::FlvReader(Source source) : m_source(std::move(source)) {}

bool FlvReader::want(std::size_t n)
{
    if (m_end - m_pos >= n)
        return true;
    if (m_pos > 0) {
        std::memmove(m_buf.data(), m_buf.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    while (m_end < n) {
        // The buffer grows with what arrives, not with what a tag header claims.
        if (m_buf.size() - m_end < kReadBlock / 4)
            m_buf.resize(std::min(std::max(m_buf.size() * 2, kReadBlock), n + kReadBlock));
        const std::size_t got = m_source(m_buf.data() + m_end, m_buf.size() - m_end);
        if (got == 0)
            return false;
        m_end += std::min(got, m_buf.size() - m_end);
    }
    return true;
}

FlvReader::Status FlvReader::readFileHeader(bool first)
{
    if (!want(9))
        return first ? Status::NotFlv : Status::Truncated;
    const auto *h = reinterpret_cast<const unsigned char *>(m_buf.data() + m_pos);
    const std::uint32_t offset = be32(h + 5);
    if (std::memcmp(h, "FLV", 3) != 0 || h[3] != 1 || offset < 9 || offset > kMaxHeaderOffset)
        return first ? Status::NotFlv : Status::Broken;
    m_headerFlags = h[4] & 0x05;
    // The header, its padding and the first "previous tag size".
    if (!want(offset + 4))
        return Status::Truncated;
    m_pos += offset + 4;
    m_consumed += offset + 4;
    return Status::Unit;
}

FlvReader::Status FlvReader::next(FlvUnit &unit)
{
    if (!m_started) {
        m_started = true;
        const Status s = readFileHeader(true);
        if (s != Status::Unit)
            return s;
    }
    for (;;) {
        if (!want(11))
            return m_end == m_pos ? Status::End : Status::Truncated;
        const auto *h = reinterpret_cast<const unsigned char *>(m_buf.data() + m_pos);
        if (std::memcmp(h, "FLV", 3) == 0) {
            const Status s = readFileHeader(false);
            if (s != Status::Unit)
                return s;
            m_afterHeader = true;
            continue;
        }
        const int type = h[0] & 0x1f;
        if (type != 8 && type != 9 && type != 18)
            return Status::Broken;
        // The stream id is always 0: anything else means the reading is out of step with the tags.
        if (be24(h + 8) != 0)
            return Status::Broken;
        const bool encrypted = (h[0] & 0x20) != 0;
        const std::size_t size = be24(h + 1);
        if (!want(11 + size + 4))
            return Status::Truncated;
        // So does a wrong "previous tag size" (some servers write 0 there).
        const std::uint32_t previous = be32(reinterpret_cast<const unsigned char *>(m_buf.data() + m_pos + 11 + size));
        if (previous != 0 && previous != 11 + size)
            return Status::Broken;
        std::string tag(m_buf.data() + m_pos, 11 + size);
        m_pos += 11 + size + 4;
        m_consumed += 11 + size + 4;
        unit = FlvUnit();
        if (encrypted || !unpack(std::move(tag), unit)) {
            ++m_skipped;
            continue;
        }
        unit.after_header = m_afterHeader;
        m_afterHeader = false;
        return Status::Unit;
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
