#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// The codecs the tag reader tells apart. Video: AVC (codec id 7, Enhanced FLV "avc1"), HEVC (the
// Chinese CDNs' codec id 12, Enhanced FLV "hvc1"), AV1 (Enhanced FLV "av01"). Audio: AAC and MP3.
enum class FlvCodec
{
    None,
    H264,
    Hevc,
    Av1,
    Aac,
    Mp3,
    Other, // a codec of FLV this reader does not unpack (VP6, Speex, an unknown FourCC...)
};

// One tag of an FLV stream, unpacked.
struct FlvUnit
{
    enum class Kind
    {
        Config, // a sequence header: avcC, hvcC, av1C or AudioSpecificConfig
        Frame,  // coded media
        Meta,   // a script tag (onMetaData)
    };
    Kind kind = Kind::Frame;
    int track = -1; // kFlvVideo, kFlvAudio, or -1 for a script tag
    FlvCodec codec = FlvCodec::None;
    std::uint32_t ts = 0;      // the tag's timestamp, ms (decoding time for video)
    std::int32_t cts = 0;      // composition time offset of a video frame, ms
    bool keyframe = false;     // a video keyframe; audio frames are all marked so
    bool after_header = false; // another FLV header came just before this tag (a CDN restart)
    int sample_rate = 0;       // from an audio tag's flags
    int channels = 0;
    // The whole tag as read: its 11-byte header and its data (no trailing size).
    std::string tag;
    std::size_t payload_offset = 0; // where the codec's bytes start in `tag`
    const char *payload() const { return tag.data() + payload_offset; }
    std::size_t payload_size() const { return tag.size() - payload_offset; }
};

constexpr int kFlvVideo = 0;
constexpr int kFlvAudio = 1;

// The media time a run of FLV timestamps spans, the runs between restarts added up: a step back
// of more than kBackwardsMs, a leap ahead of more than kLeapMs, or a new FLV header starts a run.
class FlvMediaSpan final
{
public:
    static constexpr std::int64_t kLeapMs = 5000;
    // Audio and video interleave a little out of order; only a larger step back is a restart.
    static constexpr std::int64_t kBackwardsMs = 1000;

    // True when `ts` started a new run (not for the first).
    bool add(std::int64_t ts, bool restart = false)
    {
        if (m_start < 0) {
            m_start = m_max = ts;
            return false;
        }
        if (restart || ts + kBackwardsMs < m_max || ts > m_max + kLeapMs) {
            m_done += m_max - m_start;
            m_start = m_max = ts;
            return true;
        }
        if (ts > m_max)
            m_max = ts;
        return false;
    }
    bool empty() const { return m_start < 0; }
    std::int64_t ms() const { return m_start < 0 ? 0 : m_done + m_max - m_start; }
    void clear() { *this = FlvMediaSpan(); }

private:
    std::int64_t m_start = -1, m_max = -1, m_done = 0;
};

// The largest tag taken as one: a DataSize above this is a broken tag header (a frame of a 4K
// keyframe is a few MB).
constexpr std::size_t kFlvMaxTagBytes = 8u << 20;

// The tag parsing that FlvReader and FlvTagFeeder share: it works on the bytes it was given so far
// and says when it needs more. A unit is taken from the buffer only once it is there whole.
class FlvTagParser final
{
public:
    enum class Step
    {
        Unit,      // `unit` holds the next tag
        NeedMore,  // give more bytes (or say there are none: setFinal) and ask again
        End,       // the stream ended at a tag boundary
        Truncated, // it ended inside a tag: the rest is dropped
        NotFlv,    // it does not start with an FLV header
        Broken,    // (no longer given: the reading finds the tags again)
    };

    Step next(FlvUnit &unit);

    // Appends bytes that arrived.
    void append(const char *data, std::size_t len);
    // Room for up to `max` bytes at the buffer's end, to be filled and then committed.
    char *reserve(std::size_t max);
    void commit(std::size_t len);
    // No more bytes will come.
    void setFinal() { m_final = true; }
    // How many bytes the parser waits for beyond what it holds (at least 1 when it waits).
    std::size_t missing() const { return m_missing; }
    // Bytes held that are not handed out yet.
    std::size_t buffered() const { return held(); }

    int headerFlags() const { return m_headerFlags; }
    std::uint64_t skipped() const { return m_skipped; }
    std::uint64_t skippedBytes() const { return m_skippedBytes; }
    std::uint64_t repairedSizes() const { return m_repaired; }
    std::uint64_t lostTags() const { return m_lost; }
    std::uint64_t offset() const { return m_consumed; }

    // A tag found again after lost step is believed when its timestamp lies this near the last one.
    static constexpr std::int64_t kResyncMs = 5000;

private:
    // Where the tag structure is lost (bytes that are no tag, a DataSize that is not the tag's),
    // the next place where a tag header, its own trailing size and its timestamp agree is looked
    // for; a tag whose only fault is its DataSize is kept with the size the trailing size says.
    void startResync();
    Step resync();
    bool plausibleHeader(const unsigned char *h) const;
    void noteLost();
    std::size_t held() const { return m_end - m_pos; }
    bool have(std::size_t n);
    void take(std::size_t n);
    Step readFileHeader(bool first);

    std::vector<char> m_buf;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::size_t m_missing = 0;
    bool m_final = false;
    std::uint64_t m_consumed = 0;
    bool m_started = false;
    bool m_afterHeader = false;
    int m_headerFlags = 0;
    std::uint64_t m_skipped = 0;
    std::uint64_t m_skippedBytes = 0;
    std::uint64_t m_repaired = 0;
    std::uint64_t m_lost = 0;
    bool m_syncing = false;
    std::size_t m_scan = 0;
    std::int64_t m_lastTs = -1;
};

// Reads an FLV byte stream tag by tag, from a source that fills a buffer and says how much it gave
// (0 at the end). Understands legacy AVC/HEVC tags (packet type and composition time), Enhanced FLV
// video tags (FourCC, packet types SequenceStart, CodedFrames, CodedFramesX) and AAC/MP3 audio.
// Tags that carry nothing to keep (end of sequence, command frames, encrypted tags, Enhanced FLV
// metadata or multitrack packets) are stepped over. A second FLV header between tags marks the
// next tag `after_header`. Bytes that are no tag (garbage, a tag with a wrong DataSize) are
// stepped over to the next valid tag and counted. The input is network data: every length is checked against what is
// there before it is used.
class FlvReader final
{
public:
    using Source = std::function<std::size_t(char *buffer, std::size_t max)>;

    enum class Status
    {
        Unit,      // `unit` holds the next tag
        End,       // the stream ended at a tag boundary
        Truncated, // it ended inside a tag (a capture that stopped mid-tag): the rest is dropped
        NotFlv,    // it does not start with an FLV header
        Broken,    // (no longer given: where the tag structure is lost, the reading finds it again)
    };

    explicit FlvReader(Source source);

    Status next(FlvUnit &unit);

    // The FLV header's flags: audio (4) and video (1) present, as announced.
    int headerFlags() const { return m_parser.headerFlags(); }
    // Tags stepped over so far.
    std::uint64_t skipped() const { return m_parser.skipped(); }
    // Bytes that were no tag (garbage between tags, the rest of a broken one), stepped over to
    // find the tags again; and tags kept whose DataSize was wrong.
    std::uint64_t skippedBytes() const { return m_parser.skippedBytes(); }
    std::uint64_t repairedSizes() const { return m_parser.repairedSizes(); }
    // Media tags among the bytes stepped over (a tag damaged inside, not garbage between tags).
    std::uint64_t lostTags() const { return m_parser.lostTags(); }
    // Bytes consumed so far.
    std::uint64_t offset() const { return m_parser.offset(); }

    // Unpacks the tag in `tag` (header and data, no trailing size) into `unit`; false when it is
    // one to step over. Shared with whoever has a tag in hand.
    static bool unpack(std::string &&tag, FlvUnit &unit);

private:
    Source m_source;
    FlvTagParser m_parser;
};

// The same reading for bytes that are pushed as they arrive (from the network, say): every unit
// that is complete goes to the sink at once; a tag that is not there whole yet stays buffered
// (never more than one tag and its header).
class FlvTagFeeder final
{
public:
    explicit FlvTagFeeder(std::function<void(FlvUnit &&)> sink);

    void feed(const char *data, std::size_t len);
    // No more bytes come: hands out what is left and says how the stream ended (End, Truncated,
    // NotFlv, Broken; never Unit).
    FlvReader::Status finish();

    int headerFlags() const { return m_parser.headerFlags(); }
    std::uint64_t skipped() const { return m_parser.skipped(); }
    std::uint64_t skippedBytes() const { return m_parser.skippedBytes(); }
    std::uint64_t repairedSizes() const { return m_parser.repairedSizes(); }
    std::uint64_t lostTags() const { return m_parser.lostTags(); }
    std::uint64_t offset() const { return m_parser.offset(); }
    // Bytes held for a tag that is not complete yet (never much more than kFlvMaxTagBytes).
    std::size_t buffered() const { return m_parser.buffered(); }
    // How the stream ended so far: Unit while it can still go on (nothing wrong yet).
    FlvReader::Status status() const { return m_status; }

private:
    void drain();

    std::function<void(FlvUnit &&)> m_sink;
    FlvTagParser m_parser;
    FlvReader::Status m_status = FlvReader::Status::Unit;
};

// Sample rate and channels of an AAC AudioSpecificConfig.
bool parseAudioSpecificConfig(const std::string &asc, int &rate, int &channels);
// Sample rate, channels and samples per frame of an MP3 frame header.
bool parseMp3Header(const char *p, std::size_t n, int &rate, int &channels, int &samples);
