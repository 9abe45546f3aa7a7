#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "record/flv_reader.h"

// Follows an FLV stream tag by tag while its bytes pass from the network to the cache file, and
// says where a segment has to end: where the codec configuration changes (a sequence header
// whose bytes differ from the kept one, after media, with or without a new FLV header before it),
// or, once a split was asked for, at the next video keyframe (at the next audio tag when the
// stream carries no video). A timestamp that goes back or leaps
// ahead, and a CDN restart (a second FLV header) with the same sequence headers, stay in the
// segment: the remux makes its timestamps continuous. Only tag headers (and the small kept tags)
// are looked at; the bytes themselves go to the writer in place. The few tags a segment needs to
// stand alone (the FLV header, the metadata, the audio and video sequence headers) are kept, so
// that a new segment starts with them.
//
// Where the tag structure is lost (garbage between tags, a DataSize that is not the tag's), the
// bytes pass on while the next tag is looked for: a header that could be one, its timestamp near
// the last, confirmed by its trailing size. A body that does not start with an FLV header is passed
// through as it is ("off"): no cuts, and no media duration.
class FlvCutter
{
public:
    enum class Cut
    {
        None,
        Discontinuity, // (no longer made: timestamps are repaired in the remux)
        NewHeader,     // (no longer made: a restart with the same configuration stays in the segment)
        Split,         // the asked-for split, at a video keyframe
        ConfigChange,  // a sequence header unlike the kept one came after media; cut at the next media
                       // tag, the segment after it starts with the new headers
    };

    // Timestamp restarts, for the media time: a leap or a step back of more than these.
    static constexpr std::uint32_t kLeapMs = FlvMediaSpan::kLeapMs;
    static constexpr std::uint32_t kBackwardsMs = FlvMediaSpan::kBackwardsMs;
    // A split waits for a video keyframe however long it takes; only a segment in which no
    // keyframe was seen at all (a stream that flags none) is cut at any video tag after this much
    // media time.
    static constexpr std::uint32_t kKeyframeWaitMs = 10000;
    // A split may fall on an audio tag once the segment has had this much media time without
    // video (a stream with no video at all, or one whose video stopped).
    static constexpr std::int64_t kAudioOnlyMs = 2000;

    bool off() const { return m_mode == Mode::Off; }
    // The segment's media time, from the first to the last audio or video timestamp, in seconds
    // (0 without media); -1 when the stream is not followed (off) in this segment.
    double mediaSeconds() const
    {
        if (m_mode == Mode::Off || m_lostInSegment)
            return -1;
        return static_cast<double>(m_span.ms()) / 1000.0;
    }
    std::uint64_t segmentMediaTags() const { return m_segmentMedia; }

    // The next cut (from the next tag on) should be a split.
    void requestSplit()
    {
        if (m_splitPending)
            return;
        m_splitPending = true;
        m_splitAskedAt = m_span.ms();
    }
    bool splitPending() const { return m_splitPending; }

    // Passes `data` through: `write(const char *, std::size_t) -> bool` receives every byte in
    // order; at a cut, `cut(Cut) -> bool` ends the current segment and opens the next one (false:
    // stop here, the rest of `data` is dropped), and the next segment's first bytes are then the
    // kept header tags (except after a NewHeader cut). False when `write` or `cut` said stop.
    template <typename Write, typename CutFn>
    bool feed(const char *data, std::size_t len, Write &&write, CutFn &&cut);

    // Bytes of an unfinished tag header held back at the end of the last feed; the caller writes
    // them when the body ends, so that the file holds every byte received.
    template <typename Write>
    bool flushHeld(Write &&write)
    {
        const std::size_t n = m_heldBefore;
        m_heldBefore = 0;
        return n == 0 || write(reinterpret_cast<const char *>(m_hdr), n);
    }

private:
    enum class Mode
    {
        FileHeader, // collecting the 9 bytes of the first FLV header
        TagHeader,  // collecting a tag header (or a new FLV header) and the first bytes of its data
        Body,       // passing the rest of a unit (tag data and its trailing size, or the header's rest)
        Off,
    };
    enum class Keep
    {
        None,
        FileHeader,
        Meta,
        VideoSeq,
        AudioSeq
    };

    static std::uint32_t be24(const unsigned char *p)
    {
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
    static std::uint32_t be32(const unsigned char *p) { return (std::uint32_t(p[0]) << 24) | be24(p + 1); }

    // How many header bytes the current unit needs before it can be judged.
    std::size_t headerNeed() const
    {
        if (m_mode == Mode::FileHeader)
            return 9;
        if (m_hdrLen < 11)
            return 11;
        if (std::memcmp(m_hdr, "FLV", 3) == 0)
            return 11;
        return 11 + std::min<std::uint32_t>(be24(m_hdr + 1), 2);
    }

    // Judges the complete header in m_hdr: the cut it makes (None mostly), and the unit's
    // remaining length and what of it is kept. May turn the cutter off.
    Cut judge();
    void countMedia(int track, std::uint32_t ts, bool keyframe);
    // After a cut: the statistics of the new segment start empty.
    void beginSegment(Cut after);
    void startKeep(Keep what, std::uint32_t unitLength);
    // The bytes in m_hdr are no tag: the first of them passes on, the search goes on after it.
    void notATag();
    bool trailerAgrees() const;
    // A sequence header was read whole into m_keepBuf; `kept` is the one it replaces.
    void noteConfig(const std::string &kept);
    void endKeep();
    template <typename Write>
    bool writeKeptHeaders(Write &&write, std::uint32_t ts);

    Mode m_mode = Mode::FileHeader;
    unsigned char m_hdr[16] = {};
    std::size_t m_hdrLen = 0;
    std::size_t m_heldBefore = 0; // of m_hdr, bytes that came with an earlier feed and are not written
    std::uint64_t m_remaining = 0;
    std::uint32_t m_unitTs = 0; // timestamp of the tag being judged, for a cut before it

    Keep m_keep = Keep::None;
    std::string m_keepBuf;
    std::string m_fileHeader, m_meta, m_videoSeq, m_audioSeq;
    bool m_metaSeen = false; // the first script tag after an FLV header is the metadata
    bool m_fileHasVideo = true;

    bool m_splitPending = false;
    std::int64_t m_splitAskedAt = 0; // media time of the segment when the split was asked

    // The segment's media.
    std::uint64_t m_segmentMedia = 0;
    FlvMediaSpan m_span;
    bool m_restart = false;          // a new FLV header came: the next media starts a run of its own
    std::int64_t m_lastVideoAt = -1; // media time of the segment's last video tag
    bool m_keyframeSeen = false;
    bool m_configChanged = false;
    bool m_lostInSegment = false;
    int m_pendingTrack = -1;
    bool m_pendingKey = false;

    // Finding the tags again after garbage.
    static constexpr std::int64_t kResyncMs = 5000;
    bool m_syncing = false;
    bool m_shift = false;        // judge() found no tag at m_hdr: step one byte on
    bool m_checkTrailer = false; // the unit passing is a tag: its trailing size is checked
    std::uint32_t m_unitSize = 0;
    unsigned char m_trailer[4] = {};
    std::int64_t m_lastTs = -1;
    std::uint64_t m_resyncs = 0;
};

template <typename Write>
bool FlvCutter::writeKeptHeaders(Write &&write, std::uint32_t ts)
{
    static const unsigned char kPlainHeader[13] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
    if (m_fileHeader.empty()) {
        if (!write(reinterpret_cast<const char *>(kPlainHeader), sizeof kPlainHeader))
            return false;
    } else if (!write(m_fileHeader.data(), m_fileHeader.size())) {
        return false;
    }
    for (const std::string *tag : {&m_meta, &m_videoSeq, &m_audioSeq}) {
        if (tag->size() < 15)
            continue;
        // The kept tag carries the time of the tag it now stands before, so that the file's
        // timestamps never go back.
        std::string copy = *tag;
        copy[4] = static_cast<char>((ts >> 16) & 0xff);
        copy[5] = static_cast<char>((ts >> 8) & 0xff);
        copy[6] = static_cast<char>(ts & 0xff);
        copy[7] = static_cast<char>((ts >> 24) & 0xff);
        if (!write(copy.data(), copy.size()))
            return false;
    }
    return true;
}

template <typename Write, typename CutFn>
bool FlvCutter::feed(const char *data, std::size_t len, Write &&write, CutFn &&cut)
{
    std::size_t pos = 0;
    std::size_t flushed = 0;   // data[flushed, pos) is not yet written
    std::size_t unitStart = 0; // where the unit being collected starts in data (when m_heldBefore is 0)
    while (pos < len) {
        switch (m_mode) {
        case Mode::Off:
            pos = len;
            break;
        case Mode::Body: {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, len - pos));
            if (m_keep != Keep::None)
                m_keepBuf.append(data + pos, take);
            if (m_checkTrailer && m_remaining - take < 4) {
                // The last four bytes of a tag: its trailing size.
                for (std::size_t i = m_remaining > 4 ? static_cast<std::size_t>(m_remaining - 4) : 0; i < take; ++i)
                    m_trailer[4 - (m_remaining - i)] = static_cast<unsigned char>(data[pos + i]);
            }
            pos += take;
            m_remaining -= take;
            if (m_remaining == 0) {
                if (m_checkTrailer && !trailerAgrees()) {
                    // Not the tag it looked like: nothing of it is kept, and the tags are looked for.
                    m_keep = Keep::None;
                    m_keepBuf.clear();
                    m_syncing = true;
                    ++m_resyncs;
                }
                endKeep();
                m_mode = Mode::TagHeader;
                m_hdrLen = 0;
            }
            break;
        }
        case Mode::FileHeader:
        case Mode::TagHeader: {
            if (m_hdrLen == 0)
                unitStart = pos;
            Cut c = Cut::None;
            for (;;) {
                // The header may come in pieces; collect it up to what the judgement needs.
                for (;;) {
                    const std::size_t need = headerNeed();
                    if (m_hdrLen >= need || pos >= len)
                        break;
                    const std::size_t take = std::min(need - m_hdrLen, len - pos);
                    std::memcpy(m_hdr + m_hdrLen, data + pos, take);
                    m_hdrLen += take;
                    pos += take;
                }
                if (m_hdrLen < headerNeed()) {
                    // The rest comes with the next feed: hold these bytes back until it is judged.
                    if (m_heldBefore == 0 && unitStart > flushed && !write(data + flushed, unitStart - flushed))
                        return false;
                    m_heldBefore = m_hdrLen;
                    return true;
                }
                c = judge();
                if (!m_shift)
                    break;
                // No tag starts at the first byte held: it passes on, and the search goes on.
                m_shift = false;
                if (m_heldBefore > 0) {
                    if (!write(reinterpret_cast<const char *>(m_hdr), 1))
                        return false;
                    --m_heldBefore;
                } else {
                    ++unitStart;
                }
                std::memmove(m_hdr, m_hdr + 1, m_hdrLen - 1);
                --m_hdrLen;
            }
            if (c != Cut::None) {
                if (m_heldBefore == 0 && unitStart > flushed && !write(data + flushed, unitStart - flushed))
                    return false;
                if (!cut(c))
                    return false;
                if (c != Cut::NewHeader && !writeKeptHeaders(write, m_unitTs))
                    return false;
                flushed = m_heldBefore == 0 ? unitStart : 0;
                beginSegment(c);
                // The tag that opens the segment counts towards it.
                if (m_pendingTrack >= 0)
                    countMedia(m_pendingTrack, m_unitTs, m_pendingKey);
            }
            m_pendingTrack = -1;
            if (m_heldBefore > 0) {
                if (!write(reinterpret_cast<const char *>(m_hdr), m_heldBefore))
                    return false;
                m_heldBefore = 0;
            }
            if (m_mode != Mode::Off && m_remaining == 0) {
                endKeep();
                m_mode = Mode::TagHeader;
                m_hdrLen = 0;
            }
            break;
        }
        }
    }
    if (len > flushed)
        return write(data + flushed, len - flushed);
    return true;
}
