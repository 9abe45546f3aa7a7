#include "flv_cutter.h"

#include <string_view>

namespace {

// Kept tags are small (sequence headers, metadata); a larger one is passed on but not kept.
constexpr std::uint32_t kKeepLimit = 1 << 20;

constexpr int kVideo = 0;
constexpr int kAudio = 1;

} // namespace

FlvCutter::Cut FlvCutter::judge()
{
    m_pendingTrack = -1;
    const bool header = std::memcmp(m_hdr, "FLV", 3) == 0;
    if (header) {
        const std::uint32_t offset = be32(m_hdr + 5);
        if (m_hdr[3] != 1 || offset < 9 || offset + 4 < m_hdrLen || offset > kKeepLimit) {
            if (m_mode == Mode::FileHeader) {
                m_mode = Mode::Off;
                m_lostInSegment = true;
            } else {
                notATag();
            }
            return Cut::None;
        }
        m_syncing = false;
        m_checkTrailer = false;
        m_lastTs = -1;
        const bool first = m_mode == Mode::FileHeader;
        m_fileHasVideo = (m_hdr[4] & 0x01) != 0;
        m_mode = Mode::Body;
        m_remaining = offset + 4 - m_hdrLen;
        startKeep(Keep::FileHeader, offset + 4);
        m_metaSeen = false;
        // A CDN restart: its timestamps start anew. Whether it cuts depends on the sequence
        // headers that follow.
        if (!first)
            m_restart = true;
        return Cut::None;
    }
    if (m_mode == Mode::FileHeader) {
        // Not an FLV body: passed through as it is.
        m_mode = Mode::Off;
        m_lostInSegment = true;
        return Cut::None;
    }

    const unsigned char type = m_hdr[0] & 0x1f;
    const bool filtered = (m_hdr[0] & 0x20) != 0;
    const std::uint32_t size = be24(m_hdr + 1);
    const std::uint32_t ts = be24(m_hdr + 4) | (std::uint32_t(m_hdr[7]) << 24);
    // Where the tags are lost (garbage, a DataSize that is not the tag's), the next tag is where a
    // header that could be one has a timestamp near the last one; its trailing size confirms it.
    const bool plausible = (type == 8 || type == 9 || type == 18) && (m_hdr[0] & 0xc0) == 0 && be24(m_hdr + 8) == 0 &&
                           size <= kFlvMaxTagBytes;
    const bool near = m_lastTs < 0 || type == 18 ||
                      (std::int64_t(ts) >= m_lastTs - kResyncMs && std::int64_t(ts) <= m_lastTs + kResyncMs);
    if (!plausible || (m_syncing && !near)) {
        notATag();
        return Cut::None;
    }
    m_syncing = false;
    m_checkTrailer = true;
    m_unitSize = 11 + size;
    if (type != 18)
        m_lastTs = ts;
    m_mode = Mode::Body;
    m_remaining = std::uint64_t(11) + size + 4 - m_hdrLen;
    m_unitTs = ts;

    int track = -1;
    bool keyframe = false;
    if (type == 18) {
        if (!m_metaSeen) {
            m_metaSeen = true;
            startKeep(Keep::Meta, 11 + size + 4);
        }
    } else if (type == 9 && size >= 1 && !filtered) {
        const unsigned char b0 = m_hdr[11];
        const bool ex = (b0 & 0x80) != 0;
        const int frame = (b0 >> 4) & (ex ? 0x07 : 0x0f);
        bool sequence = false;
        bool end = false;
        if (ex) {
            const int packet = b0 & 0x0f;
            sequence = packet == 0;
            end = packet == 2;
        } else {
            const int codec = b0 & 0x0f;
            const bool framed = codec == 7 || codec == 12 || codec == 13;
            sequence = framed && size >= 2 && m_hdr[12] == 0;
            end = framed && size >= 2 && m_hdr[12] == 2;
        }
        if (sequence)
            startKeep(Keep::VideoSeq, 11 + size + 4);
        else if (!end && frame != 5) {
            track = kVideo;
            keyframe = frame == 1;
        }
    } else if (type == 9) {
        track = kVideo;
    } else if (type == 8 && size >= 1 && !filtered) {
        const unsigned char b0 = m_hdr[11];
        const int format = b0 >> 4;
        const bool sequence = (format == 10 && size >= 2 && m_hdr[12] == 0) || (format == 9 && (b0 & 0x0f) == 0);
        if (sequence)
            startKeep(Keep::AudioSeq, 11 + size + 4);
        else
            track = kAudio;
    } else if (type == 8) {
        track = kAudio;
    }
    if (track < 0)
        return Cut::None;

    Cut c = Cut::None;
    if (m_segmentMedia > 0) {
        if (m_configChanged) {
            c = Cut::ConfigChange;
        } else if (m_splitPending) {
            const bool waitedTooLong = !m_keyframeSeen && m_span.ms() - m_splitAskedAt >= kKeyframeWaitMs;
            // Audio cuts where the stream has no video, whatever its header announced (an
            // audio-only broadcast with the usual audio+video header), or where the video stopped.
            const std::int64_t sinceVideo = m_span.ms() - (m_lastVideoAt < 0 ? 0 : m_lastVideoAt);
            const bool noVideo = !m_fileHasVideo || sinceVideo >= kAudioOnlyMs;
            if ((track == kVideo && (keyframe || waitedTooLong)) || (track == kAudio && noVideo))
                c = Cut::Split;
        }
    }
    if (c == Cut::None) {
        countMedia(track, ts, keyframe);
    } else {
        m_pendingTrack = track;
        m_pendingKey = keyframe;
    }
    return c;
}

void FlvCutter::notATag()
{
    m_syncing = true;
    m_shift = true;
    m_mode = Mode::TagHeader;
}

bool FlvCutter::trailerAgrees() const
{
    const std::uint32_t v = be32(m_trailer);
    return v == 0 || v == m_unitSize;
}

void FlvCutter::countMedia(int track, std::uint32_t ts, bool keyframe)
{
    ++m_segmentMedia;
    m_span.add(ts, m_restart);
    m_restart = false;
    if (track == kVideo) {
        m_lastVideoAt = m_span.ms();
        m_keyframeSeen = m_keyframeSeen || keyframe;
    }
}

void FlvCutter::beginSegment(Cut after)
{
    m_segmentMedia = 0;
    m_span.clear();
    m_restart = false;
    m_keyframeSeen = false;
    m_lastVideoAt = -1;
    m_configChanged = false;
    m_lostInSegment = false;
    // A split that waits goes on waiting across a cut of another kind.
    if (after == Cut::Split)
        m_splitPending = false;
    else if (m_splitPending)
        m_splitAskedAt = 0;
}

void FlvCutter::noteConfig(const std::string &kept)
{
    // The tag's data, without its header (whose timestamp may differ) and trailing size.
    const auto body = [](const std::string &tag) {
        return tag.size() >= 15 ? std::string_view(tag).substr(11, tag.size() - 15) : std::string_view();
    };
    if (m_segmentMedia > 0 && !kept.empty() && body(kept) != body(m_keepBuf))
        m_configChanged = true;
}

void FlvCutter::startKeep(Keep what, std::uint32_t unitLength)
{
    m_keep = Keep::None;
    m_keepBuf.clear();
    if (unitLength > kKeepLimit)
        return;
    m_keep = what;
    m_keepBuf.reserve(unitLength);
    m_keepBuf.assign(reinterpret_cast<const char *>(m_hdr), m_hdrLen);
}

void FlvCutter::endKeep()
{
    switch (m_keep) {
    case Keep::None:
        return;
    case Keep::FileHeader:
        m_fileHeader.swap(m_keepBuf);
        break;
    case Keep::Meta:
        m_meta.swap(m_keepBuf);
        break;
    case Keep::VideoSeq:
        noteConfig(m_videoSeq);
        m_videoSeq.swap(m_keepBuf);
        break;
    case Keep::AudioSeq:
        noteConfig(m_audioSeq);
        m_audioSeq.swap(m_keepBuf);
        break;
    }
    m_keep = Keep::None;
    m_keepBuf.clear();
}
