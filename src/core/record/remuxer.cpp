#include "remuxer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include "record/save_video.h"

namespace {

constexpr AVRational kMs{1, 1000};
constexpr int kIoBuffer = 1 << 16;
// Before the output is set up, units are looked at until both tracks have their configuration,
// or this much has gone by without one (the stream has no such track then).
constexpr std::size_t kPrescanFrames = 1000;
constexpr std::int64_t kPrescanMs = 5000;

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// ---- I/O on an open file descriptor (positional, so a reader and a writer can share one fd) ----

struct FdIo
{
    int fd = -1;
    std::int64_t pos = 0;
    // Bytes in [skipFrom, skipTo) are in the file already: writes there only move on.
    std::int64_t skipFrom = -1;
    std::int64_t skipTo = -1;
    int lastErrno = 0; // of the last failed write
};

int fdRead(void *opaque, std::uint8_t *buf, int size)
{
    auto *io = static_cast<FdIo *>(opaque);
    for (;;) {
        const ssize_t n = ::pread(io->fd, buf, static_cast<std::size_t>(size), io->pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        io->pos += n;
        return static_cast<int>(n);
    }
}

int fdWrite(void *opaque, const std::uint8_t *buf, int size)
{
    auto *io = static_cast<FdIo *>(opaque);
    int done = 0;
    while (done < size) {
        std::int64_t want = size - done;
        if (io->pos >= io->skipFrom && io->pos < io->skipTo) {
            const std::int64_t skip = std::min(want, io->skipTo - io->pos);
            done += static_cast<int>(skip);
            io->pos += skip;
            continue;
        }
        if (io->pos < io->skipFrom)
            want = std::min(want, io->skipFrom - io->pos);
        const ssize_t n = ::pwrite(io->fd, buf + done, static_cast<std::size_t>(want), io->pos);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            io->lastErrno = n < 0 ? errno : EIO;
            return AVERROR(io->lastErrno);
        }
        done += static_cast<int>(n);
        io->pos += n;
    }
    return done;
}

// libavformat 5.1 declares the write callback without const.
int fdWriteMutable(void *opaque, std::uint8_t *buf, int size)
{
    return fdWrite(opaque, buf, size);
}

std::int64_t fdSeek(void *opaque, std::int64_t offset, int whence)
{
    auto *io = static_cast<FdIo *>(opaque);
    struct stat st
    {};
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return ::fstat(io->fd, &st) == 0 ? st.st_size : AVERROR(errno);
    case SEEK_SET:
        io->pos = offset;
        return io->pos;
    case SEEK_CUR:
        io->pos += offset;
        return io->pos;
    case SEEK_END:
        if (::fstat(io->fd, &st) != 0)
            return AVERROR(errno);
        io->pos = st.st_size + offset;
        return io->pos;
    default:
        return AVERROR(EINVAL);
    }
}

struct IoDeleter
{
    void operator()(AVIOContext *pb) const
    {
        if (!pb)
            return;
        delete static_cast<FdIo *>(pb->opaque);
        av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
};
using IoPtr = std::unique_ptr<AVIOContext, IoDeleter>;

IoPtr makeIo(int fd, bool write)
{
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBuffer));
    if (!buffer)
        return nullptr;
    auto *io = new FdIo{fd, 0};
    AVIOContext *pb = avio_alloc_context(buffer, kIoBuffer, write ? 1 : 0, io, write ? nullptr : fdRead,
                                         write ? fdWriteMutable : nullptr, fdSeek);
    if (!pb) {
        av_free(buffer);
        delete io;
        return nullptr;
    }
    return IoPtr(pb);
}

// The MP4 muxer reads its own output again to move the index to the front: it asks for the file
// by name, and is given a reader on the same descriptor instead.
int ioOpen(AVFormatContext *s, AVIOContext **pb, const char *, int flags, AVDictionary **)
{
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(s->opaque));
    if ((flags & AVIO_FLAG_WRITE) || fd < 0)
        return AVERROR(EPERM);
    IoPtr io = makeIo(fd, false);
    if (!io)
        return AVERROR(ENOMEM);
    *pb = io.release();
    return 0;
}

int ioClose(AVFormatContext *, AVIOContext *pb)
{
    IoDeleter()(pb);
    return 0;
}

struct OutputDeleter
{
    void operator()(AVFormatContext *oc) const { avformat_free_context(oc); }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

struct InputDeleter
{
    void operator()(AVFormatContext *ic) const { avformat_close_input(&ic); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

struct PacketDeleter
{
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

QString extensionOf(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

// A muxer on `out_fd` for the container `output_name` names.
struct Output
{
    OutputPtr oc;
    IoPtr pb;
    bool headerWritten = false;

    QString open(int out_fd, const QString &output_name)
    {
        const QByteArray probe_name = QByteArray("out.") + extensionOf(output_name).toUtf8();
        const AVOutputFormat *format = av_guess_format(nullptr, probe_name.constData(), nullptr);
        if (!format)
            return QStringLiteral("不支持的输出格式 %1").arg(extensionOf(output_name));
        AVFormatContext *raw = nullptr;
        const int rc = avformat_alloc_output_context2(&raw, format, nullptr, nullptr);
        if (rc < 0 || !raw)
            return avError(rc);
        oc.reset(raw);
        pb = makeIo(out_fd, true);
        if (!pb)
            return QStringLiteral("内存不足");
        oc->pb = pb.get();
        oc->flags |= AVFMT_FLAG_CUSTOM_IO;
        oc->opaque = reinterpret_cast<void *>(static_cast<std::intptr_t>(out_fd));
        oc->io_open = ioOpen;
        oc->io_close2 = ioClose;
        oc->url = av_strdup(probe_name.constData());
        return QString();
    }

    QString writeHeader()
    {
        // The index stays at the end, where the muxer writes it: players and browsers find it with
        // a range request, and moving it to the front would write the whole file a second time.
        const int rc = avformat_write_header(oc.get(), nullptr);
        if (rc < 0)
            return avError(rc);
        headerWritten = true;
        return QString();
    }

    QString finish()
    {
        if (!headerWritten)
            return QStringLiteral("没有写入媒体");
        const int rc = av_write_trailer(oc.get());
        avio_flush(oc->pb);
        if (rc < 0)
            return avError(rc);
        if (oc->pb->error < 0)
            return avError(oc->pb->error);
        return QString();
    }
};

// ---- Codec configuration ----

AVCodecID codecIdOf(FlvCodec codec)
{
    switch (codec) {
    case FlvCodec::H264:
        return AV_CODEC_ID_H264;
    case FlvCodec::Hevc:
        return AV_CODEC_ID_HEVC;
    case FlvCodec::Av1:
        return AV_CODEC_ID_AV1;
    case FlvCodec::Aac:
        return AV_CODEC_ID_AAC;
    case FlvCodec::Mp3:
        return AV_CODEC_ID_MP3;
    default:
        return AV_CODEC_ID_NONE;
    }
}

// The picture size, from the configuration and a first frame, by the codec's own parser.
void fillVideoSize(AVCodecParameters *par, const FlvUnit &frame)
{
    AVCodecParserContext *parser = av_parser_init(par->codec_id);
    if (!parser)
        return;
    AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
    if (ctx && avcodec_parameters_to_context(ctx, par) >= 0) {
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        std::string data(frame.payload(), frame.payload_size());
        data.append(AV_INPUT_BUFFER_PADDING_SIZE, '\0');
        std::uint8_t *out = nullptr;
        int out_size = 0;
        av_parser_parse2(parser, ctx, &out, &out_size, reinterpret_cast<const std::uint8_t *>(data.data()),
                         static_cast<int>(frame.payload_size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        par->width = parser->width > 0 ? parser->width : ctx->width;
        par->height = parser->height > 0 ? parser->height : ctx->height;
        if (parser->format >= 0)
            par->format = parser->format;
    }
    avcodec_free_context(&ctx);
    av_parser_close(parser);
}

bool setExtradata(AVCodecParameters *par, const char *data, std::size_t size)
{
    av_freep(&par->extradata);
    par->extradata_size = 0;
    if (size == 0)
        return true;
    par->extradata = static_cast<std::uint8_t *>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return false;
    std::memcpy(par->extradata, data, size);
    par->extradata_size = static_cast<int>(size);
    return true;
}

// ---- The index beside a part file ----
//
// Append-only: a header, the tags the output's tracks were set up from, then one fixed record per
// packet, in the order the packets went into the file. Records are written only after the bytes
// they describe, so that every record names data that is in the file.

constexpr char kIndexMagic[8] = {'K', 'V', 'I', 'D', 'X', '1', '\n', '\0'};
enum IndexRole : std::uint8_t
{
    kRoleMeta = 0,
    kRoleConfig = 1, // + track
    kRoleFirst = 3,  // + track
};

struct IndexRecord
{
    std::uint8_t track = 0;
    std::uint8_t key = 0;
    std::uint8_t pad[2] = {0, 0};
    std::uint32_t size = 0;
    std::int64_t offset = 0;
    std::int64_t dts = 0; // ms
    std::int64_t pts = 0;
    std::int64_t duration = 0;
};
static_assert(sizeof(IndexRecord) == 40, "the index record is a stored format");

bool writeAll(int fd, const char *data, std::size_t size, int &error)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class PartIndex final
{
public:
    explicit PartIndex(int fd) : m_fd(fd) {}

    void begin(const FlvUnit *meta, const FlvUnit *config[2], const FlvUnit *first[2])
    {
        m_buf.assign(kIndexMagic, sizeof kIndexMagic);
        const auto put = [&](std::uint8_t role, const FlvUnit *u) {
            if (!u)
                return;
            const auto len = static_cast<std::uint32_t>(u->tag.size());
            m_buf.push_back(static_cast<char>(role));
            m_buf.append(reinterpret_cast<const char *>(&len), sizeof len);
            m_buf += u->tag;
        };
        put(kRoleMeta, meta);
        for (int t : {kFlvVideo, kFlvAudio}) {
            put(static_cast<std::uint8_t>(kRoleConfig + t), config[t]);
            put(static_cast<std::uint8_t>(kRoleFirst + t), first[t]);
        }
        m_buf.push_back('P'); // the packets follow
    }
    void add(const IndexRecord &record) { m_buf.append(reinterpret_cast<const char *>(&record), sizeof record); }
    // The records so far to the file; errno's value when that failed, else 0.
    int flush()
    {
        int error = 0;
        if (!m_buf.empty() && !writeAll(m_fd, m_buf.data(), m_buf.size(), error))
            return error;
        m_buf.clear();
        return 0;
    }

private:
    int m_fd;
    std::string m_buf;
};

// ---- Sinks: where repaired units go ----

class Sink
{
public:
    virtual ~Sink() = default;
    // The tracks are known (configs, first frames); opens the output.
    virtual QString begin(const FlvUnit *meta, const FlvUnit *config[2], const FlvUnit *first[2]) = 0;
    virtual QString write(FlvUnit &unit, std::int64_t dts) = 0;
    // What was written so far to the file (and its index).
    virtual QString sync() = 0;
    virtual QString finish() = 0;
    std::int64_t packets[2] = {0, 0};
    std::int64_t firstMs = -1, endMs = -1;
    // Presentation times met twice in a track (looked for among the last few, where reordering is).
    std::int64_t duplicates[2] = {0, 0};

protected:
    void notePts(int track, std::int64_t pts)
    {
        std::deque<std::int64_t> &recent = m_recentPts[track];
        if (std::find(recent.begin(), recent.end(), pts) != recent.end())
            ++duplicates[track];
        recent.push_back(pts);
        if (recent.size() > 32)
            recent.pop_front();
    }
    std::deque<std::int64_t> m_recentPts[2];

    void note(std::int64_t start, std::int64_t end)
    {
        if (firstMs < 0 || start < firstMs)
            firstMs = start;
        endMs = std::max(endMs, end);
    }
};

QString systemText(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

// FLV tags as they came, with repaired timestamps.
class FlvSink final : public Sink
{
public:
    explicit FlvSink(int fd) : m_io{fd, 0} {}

    QString begin(const FlvUnit *meta, const FlvUnit *config[2], const FlvUnit *first[2]) override
    {
        const unsigned char flags = static_cast<unsigned char>(((config[kFlvAudio] || first[kFlvAudio]) ? 4 : 0) |
                                                               ((config[kFlvVideo] || first[kFlvVideo]) ? 1 : 0));
        const unsigned char header[13] = {'F', 'L', 'V', 1, flags, 0, 0, 0, 9, 0, 0, 0, 0};
        m_buf.assign(reinterpret_cast<const char *>(header), sizeof header);
        if (meta)
            put(withoutLength(meta->tag), 0);
        for (const FlvUnit *u : {config[kFlvVideo], config[kFlvAudio]})
            if (u)
                put(u->tag, 0);
        return flush(false);
    }
    QString write(FlvUnit &unit, std::int64_t dts) override
    {
        setCompositionTime(unit);
        put(unit.tag, dts);
        notePts(unit.track, unit.track == kFlvVideo ? dts + unit.cts : dts);
        ++packets[unit.track];
        note(dts, dts);
        return flush(false);
    }
    QString sync() override { return flush(true); }
    QString finish() override { return flush(true); }

private:
    // The stream's onMetaData with its "duration" and "filesize" set to 0 (unknown): they describe
    // what the CDN had sent at the start, not this file, which may run on across restarts.
    static std::string withoutLength(std::string tag)
    {
        for (const char *key : {"duration", "filesize"}) {
            // An AMF0 key (two bytes of length, the name) followed by a number (type 0, 8 bytes).
            const std::string pattern = std::string("\x00\x08", 2) + key + std::string("\x00", 1);
            for (std::size_t at = tag.find(pattern); at != std::string::npos; at = tag.find(pattern, at + 1))
                if (at + pattern.size() + 8 <= tag.size())
                    std::fill_n(tag.begin() + static_cast<std::ptrdiff_t>(at + pattern.size()), 8, '\0');
        }
        return tag;
    }
    // The repair may have moved a video frame's decode time: its composition time follows.
    static void setCompositionTime(FlvUnit &unit)
    {
        if (unit.track != kFlvVideo || (unit.codec != FlvCodec::H264 && unit.codec != FlvCodec::Hevc))
            return;
        const auto b0 = static_cast<unsigned char>(unit.tag[11]);
        // Legacy tags and Enhanced CodedFrames carry it just before the payload; CodedFramesX none.
        const bool field = (b0 & 0x80) == 0 || (b0 & 0x0f) == 1;
        if (!field || unit.payload_offset < 14)
            return;
        const auto cts = static_cast<std::uint32_t>(unit.cts);
        char *p = &unit.tag[unit.payload_offset - 3];
        p[0] = static_cast<char>((cts >> 16) & 0xff);
        p[1] = static_cast<char>((cts >> 8) & 0xff);
        p[2] = static_cast<char>(cts & 0xff);
    }
    void put(const std::string &tag, std::int64_t ts)
    {
        const auto t = static_cast<std::uint32_t>(std::max<std::int64_t>(ts, 0));
        const std::size_t at = m_buf.size();
        m_buf += tag;
        m_buf[at + 4] = static_cast<char>((t >> 16) & 0xff);
        m_buf[at + 5] = static_cast<char>((t >> 8) & 0xff);
        m_buf[at + 6] = static_cast<char>(t & 0xff);
        m_buf[at + 7] = static_cast<char>((t >> 24) & 0xff);
        const auto size = static_cast<std::uint32_t>(tag.size());
        const char trailer[4] = {static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xff),
                                 static_cast<char>((size >> 8) & 0xff), static_cast<char>(size & 0xff)};
        m_buf.append(trailer, 4);
    }
    QString flush(bool all)
    {
        if (m_buf.empty() || (!all && m_buf.size() < (1u << 20)))
            return QString();
        std::size_t done = 0;
        while (done < m_buf.size()) {
            const int chunk = static_cast<int>(std::min<std::size_t>(m_buf.size() - done, INT_MAX / 2));
            const int rc = fdWrite(&m_io, reinterpret_cast<const std::uint8_t *>(m_buf.data() + done), chunk);
            if (rc < 0)
                return systemText(m_io.lastErrno);
            done += static_cast<std::size_t>(rc);
        }
        m_buf.clear();
        return QString();
    }

    FdIo m_io;
    std::string m_buf;
};

// The output's tracks from the tags they begin with: stream `index[track]` (-1: none).
QString addStreams(AVFormatContext *oc, const FlvUnit *config[2], const FlvUnit *first[2], int index[2])
{
    for (int track : {kFlvVideo, kFlvAudio}) {
        index[track] = -1;
        const FlvUnit *c = config[track];
        const FlvUnit *f = first[track];
        const FlvUnit *any = c ? c : f;
        if (!any)
            continue;
        AVStream *st = avformat_new_stream(oc, nullptr);
        if (!st)
            return QStringLiteral("内存不足");
        st->time_base = kMs;
        AVCodecParameters *par = st->codecpar;
        par->codec_id = codecIdOf(any->codec);
        if (c && !setExtradata(par, c->payload(), c->payload_size()))
            return QStringLiteral("内存不足");
        if (track == kFlvVideo) {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            if (f)
                fillVideoSize(par, *f);
        } else {
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            int rate = any->sample_rate, channels = any->channels, samples = 1024;
            if (par->codec_id == AV_CODEC_ID_AAC && c) {
                int r = 0, ch = 0;
                if (parseAudioSpecificConfig(std::string(c->payload(), c->payload_size()), r, ch)) {
                    rate = r;
                    if (ch > 0)
                        channels = ch;
                }
            } else if (par->codec_id == AV_CODEC_ID_MP3 && f) {
                parseMp3Header(f->payload(), f->payload_size(), rate, channels, samples);
            }
            par->sample_rate = rate;
            par->frame_size = samples;
            av_channel_layout_default(&par->ch_layout, std::max(channels, 1));
        }
        index[track] = st->index;
    }
    return QString();
}

// Packets into libavformat's muxer, in the order they come (the FLV's own interleaving). Each
// packet waits for the next of its stream, so that its duration is known. With an index, every
// packet's place in the file is recorded.
class AvSink final : public Sink
{
public:
    AvSink(int fd, const QString &name, PartIndex *index) : m_fd(fd), m_name(name), m_index(index) {}

    QString begin(const FlvUnit *meta, const FlvUnit *config[2], const FlvUnit *first[2]) override
    {
        QString error = m_out.open(m_fd, m_name);
        if (!error.isEmpty())
            return error;
        int index[2];
        error = addStreams(m_out.oc.get(), config, first, index);
        if (!error.isEmpty())
            return error;
        for (int track : {kFlvVideo, kFlvAudio})
            m_streams[track].index = index[track];
        if (m_index)
            m_index->begin(meta, config, first);
        return m_out.writeHeader();
    }

    QString write(FlvUnit &unit, std::int64_t dts) override
    {
        Stream &s = m_streams[unit.track];
        if (s.index < 0)
            return QString();
        if (s.pending) {
            const QString error = send(unit.track, dts - s.pendingDts);
            if (!error.isEmpty())
                return error;
        }
        PacketPtr pkt(av_packet_alloc());
        if (!pkt || av_new_packet(pkt.get(), static_cast<int>(unit.payload_size())) < 0)
            return QStringLiteral("内存不足");
        std::memcpy(pkt->data, unit.payload(), unit.payload_size());
        pkt->dts = dts;
        pkt->pts = unit.track == kFlvVideo ? dts + unit.cts : dts;
        notePts(unit.track, pkt->pts);
        pkt->stream_index = s.index;
        if (unit.keyframe)
            pkt->flags |= AV_PKT_FLAG_KEY;
        if (s.pendingDts >= 0 && dts > s.pendingDts)
            s.spacing = dts - s.pendingDts;
        s.pending = std::move(pkt);
        s.pendingDts = dts;
        return QString();
    }

    QString sync() override
    {
        if (!m_out.headerWritten)
            return QString();
        avio_flush(m_out.oc->pb);
        if (m_out.oc->pb->error < 0)
            return ioError(m_out.oc->pb->error);
        if (m_index) {
            const int error = m_index->flush();
            if (error != 0)
                return systemText(error);
        }
        return QString();
    }

    QString finish() override
    {
        for (int track : {kFlvVideo, kFlvAudio}) {
            if (!m_streams[track].pending)
                continue;
            const QString error = send(track, m_streams[track].spacing);
            if (!error.isEmpty())
                return error;
        }
        if (!m_out.headerWritten)
            return QStringLiteral("没有写入媒体");
        const int rc = av_write_trailer(m_out.oc.get());
        avio_flush(m_out.oc->pb);
        if (rc < 0)
            return ioError(rc);
        if (m_out.oc->pb->error < 0)
            return ioError(m_out.oc->pb->error);
        return QString();
    }

private:
    struct Stream
    {
        int index = -1;
        PacketPtr pending;
        std::int64_t pendingDts = -1;
        std::int64_t spacing = 1;
    };

    // A write the system refused says why in its own words.
    QString ioError(int code) const
    {
        const auto *io = static_cast<const FdIo *>(m_out.oc->pb->opaque);
        if (io && io->lastErrno != 0)
            return systemText(io->lastErrno);
        return avError(code);
    }

    QString send(int track, std::int64_t duration)
    {
        Stream &s = m_streams[track];
        AVPacket *pkt = s.pending.get();
        pkt->duration = std::max<std::int64_t>(duration, 1);
        note(pkt->dts, pkt->dts + pkt->duration);
        IndexRecord record;
        record.track = static_cast<std::uint8_t>(track);
        record.key = (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        record.dts = pkt->dts;
        record.pts = pkt->pts;
        record.duration = pkt->duration;
        record.offset = avio_tell(m_out.oc->pb);
        AVStream *st = m_out.oc->streams[pkt->stream_index];
        av_packet_rescale_ts(pkt, kMs, st->time_base);
        const int rc = av_write_frame(m_out.oc.get(), pkt);
        s.pending.reset();
        if (rc < 0)
            return ioError(rc);
        if (m_index) {
            record.size = static_cast<std::uint32_t>(avio_tell(m_out.oc->pb) - record.offset);
            m_index->add(record);
        }
        ++packets[track];
        return QString();
    }

    int m_fd;
    QString m_name;
    PartIndex *m_index;
    Output m_out;
    Stream m_streams[2];
};

// ---- The FLV path ----

// Bytes read into `buffer`, 0 at the end or on an error (then `error` holds errno).
std::size_t readSome(int fd, char *buffer, std::size_t max, int &error)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, max);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return 0;
        }
        return static_cast<std::size_t>(n);
    }
}

bool sameBytes(const FlvUnit &a, const FlvUnit &b)
{
    return a.payload_size() == b.payload_size() && std::memcmp(a.payload(), b.payload(), a.payload_size()) == 0;
}

} // namespace

struct FlvMuxer::Impl
{
    Impl(int out_fd, const QString &output_name, int index_fd, std::int64_t sync_ms)
        : flv_out(extensionOf(output_name) == QLatin1String("flv")), syncMs(sync_ms),
          repair([this](FlvUnit &unit, std::int64_t dts) { deliver(unit, dts); })
    {
        if (index_fd >= 0 && !flv_out)
            index = std::make_unique<PartIndex>(index_fd);
        if (flv_out)
            sink = std::make_unique<FlvSink>(out_fd);
        else
            sink = std::make_unique<AvSink>(out_fd, output_name, index.get());
    }

    void deliver(FlvUnit &unit, std::int64_t dts)
    {
        if (!error.isEmpty())
            return;
        error = sink->write(unit, dts);
        if (error.isEmpty() && syncMs > 0 && dts >= lastSync + syncMs) {
            lastSync = dts;
            error = sink->sync();
        }
    }

    // A track is in the output when its configuration (or, without one, its first frame) came
    // during the look ahead.
    void begin()
    {
        begun = true;
        for (int track : {kFlvVideo, kFlvAudio}) {
            // MP3 needs no configuration; the others cannot be decoded without theirs.
            const bool mp3 = first[track] && first[track]->codec == FlvCodec::Mp3;
            bool present = flv_out ? (config[track] || first[track]) : (config[track] || mp3);
            // A picture's size comes from its first keyframe: a video track without one in the look
            // ahead (a segment ended right after its headers) cannot be described in an MP4, and would
            // cost the whole file its audio as well.
            if (!flv_out && track == kFlvVideo && !first[track])
                present = false;
            if (!present) {
                config[track].reset();
                first[track].reset();
            }
        }
        const FlvUnit *c[2] = {config[0] ? &*config[0] : nullptr, config[1] ? &*config[1] : nullptr};
        const FlvUnit *f[2] = {first[0] ? &*first[0] : nullptr, first[1] ? &*first[1] : nullptr};
        if (!c[0] && !c[1] && !f[0] && !f[1]) {
            error = QStringLiteral("没有音视频数据");
            return;
        }
        error = sink->begin(meta ? &*meta : nullptr, c, f);
        // The tracks are on record before any packet is.
        if (error.isEmpty() && syncMs > 0)
            error = sink->sync();
    }

    void handle(FlvUnit &&unit)
    {
        if (unit.after_header)
            repair.breakHere();
        if (unit.kind != FlvUnit::Kind::Frame)
            repair.config(unit);
        if (unit.kind == FlvUnit::Kind::Meta)
            return;
        const int t = unit.track;
        if (unit.kind == FlvUnit::Kind::Config) {
            // Before the track's first frame the last configuration is the one the output has.
            if (handled[t] > 0 && config[t] && !sameBytes(*config[t], unit))
                changed[t] = true;
            return;
        }
        if (!config[t] && !first[t]) {
            ++dropped[t]; // a track that was not there at the start
            return;
        }
        if (t == kFlvVideo && !keyframe_seen) {
            if (!unit.keyframe) {
                ++dropped[t];
                return;
            }
            keyframe_seen = true;
        }
        if (changed[t]) {
            error = QStringLiteral("编码参数中途改变");
            return;
        }
        ++handled[t];
        repair.push(std::move(unit));
    }

    // The output is set up, and what was looked at ahead goes into it.
    void start()
    {
        begin();
        while (!ahead.empty() && error.isEmpty()) {
            handle(std::move(ahead.front()));
            ahead.pop_front();
        }
    }

    void push(FlvUnit &&unit)
    {
        restart_pending = restart_pending || unit.after_header;
        if (unit.kind == FlvUnit::Kind::Frame) {
            ++read[unit.track];
            read_span.add(unit.ts, restart_pending);
            restart_pending = false;
        }
        if (!begun) {
            const int t = unit.track;
            if (unit.kind == FlvUnit::Kind::Meta && !meta)
                meta = unit;
            if (unit.kind == FlvUnit::Kind::Config && !first[t])
                config[t] = unit; // the last one before its first frame counts
            if (unit.kind == FlvUnit::Kind::Frame) {
                if (unit.codec == FlvCodec::Other && !flv_out) {
                    other_codecs = true;
                    error = QStringLiteral("不支持的编码");
                    return;
                }
                if (!first[t] && (t == kFlvAudio || unit.keyframe))
                    first[t] = unit;
            }
            ahead.push_back(std::move(unit));
            const auto ready = [&](int tr) { return first[tr] && (config[tr] || first[tr]->codec == FlvCodec::Mp3); };
            std::int64_t span = 0;
            if (!ahead.empty())
                span = std::int64_t(ahead.back().ts) - std::int64_t(ahead.front().ts);
            if ((ready(0) && ready(1)) || ahead.size() >= kPrescanFrames || std::abs(span) >= kPrescanMs)
                start();
        } else if (unit.kind == FlvUnit::Kind::Frame && unit.codec == FlvCodec::Other && !flv_out) {
            error = QStringLiteral("不支持的编码");
        } else {
            handle(std::move(unit));
        }
    }

    const bool flv_out;
    const std::int64_t syncMs;
    std::int64_t lastSync = -(1 << 30); // the first frame is on record at once
    std::unique_ptr<PartIndex> index;
    std::unique_ptr<Sink> sink;
    std::deque<FlvUnit> ahead;
    std::optional<FlvUnit> meta, config[2], first[2];
    bool keyframe_seen = false;
    bool begun = false;
    bool finished = false;
    bool other_codecs = false;
    QString error;
    FlvMediaSpan read_span;
    bool restart_pending = false;
    std::int64_t dropped[2] = {0, 0};
    std::int64_t read[2] = {0, 0};
    // Frames written per track, and whether the track's configuration changed after them (a cut
    // the capture made right after a new sequence header leaves it at the segment's end).
    std::int64_t handled[2] = {0, 0};
    bool changed[2] = {false, false};
    TimestampRepair repair;
};

FlvMuxer::FlvMuxer(int out_fd, const QString &output_name, int index_fd, std::int64_t sync_ms)
    : d(std::make_unique<Impl>(out_fd, output_name, index_fd, sync_ms))
{}

FlvMuxer::~FlvMuxer() = default;

bool FlvMuxer::push(FlvUnit &&unit)
{
    if (d->error.isEmpty() && !d->finished)
        d->push(std::move(unit));
    return d->error.isEmpty();
}

void FlvMuxer::fail(const QString &error)
{
    if (d->error.isEmpty())
        d->error = error;
}

QString FlvMuxer::finish()
{
    if (d->finished)
        return d->error;
    d->finished = true;
    if (d->error.isEmpty() && !d->begun)
        d->start();
    if (d->error.isEmpty())
        d->repair.finish();
    if (d->error.isEmpty())
        d->error = d->sink->finish();
    return d->error;
}

QString FlvMuxer::error() const
{
    return d->error;
}

bool FlvMuxer::otherCodecs() const
{
    return d->other_codecs && !d->begun;
}

bool FlvMuxer::begun() const
{
    return d->begun;
}

std::int64_t FlvMuxer::frames() const
{
    return d->handled[kFlvVideo] + d->handled[kFlvAudio];
}

void FlvMuxer::fill(RemuxRun &run) const
{
    run.own_reader = true;
    run.video = d->sink->packets[kFlvVideo];
    run.audio = d->sink->packets[kFlvAudio];
    run.written_seconds = d->sink->firstMs >= 0 ? double(d->sink->endMs - d->sink->firstMs) / 1000.0 : 0.0;
    run.input_seconds = double(d->repair.inputSpanMs()) / 1000.0;
    run.read_seconds = double(d->read_span.ms()) / 1000.0;
    run.dropped = d->dropped[0] + d->dropped[1] + d->repair.dropped();
    for (int t : {kFlvVideo, kFlvAudio}) {
        run.read[t] = d->read[t];
        run.left_out[t] = d->dropped[t] + d->repair.dropped(t);
        run.duplicates += d->sink->duplicates[t];
    }
    run.squeezed = d->repair.squeezed();
    run.synthesized = d->repair.synthesized();
    run.breaks = d->repair.breaks();
    run.error = d->error;
    run.ok = d->error.isEmpty() && run.video + run.audio > 0;
    if (d->error.isEmpty() && !run.ok)
        run.error = QStringLiteral("没有音视频数据");
}

namespace {

enum class FlvPath
{
    Done,
    NotFlv,      // the input is no FLV
    OtherCodecs, // an FLV whose codecs the reader does not unpack
};

FlvPath remuxFlv(int in_fd, int out_fd, const QString &output_name, RemuxRun &run)
{
    int read_error = 0;
    FlvReader reader([&](char *buffer, std::size_t max) { return readSome(in_fd, buffer, max, read_error); });
    FlvMuxer muxer(out_fd, output_name);
    FlvReader::Status status;
    bool any = false;
    for (;;) {
        FlvUnit unit;
        status = reader.next(unit);
        if (status != FlvReader::Status::Unit)
            break;
        any = true;
        if (!muxer.push(std::move(unit)))
            break;
    }
    if (muxer.otherCodecs())
        return FlvPath::OtherCodecs;
    if (status == FlvReader::Status::NotFlv && !any)
        return FlvPath::NotFlv;
    if (read_error != 0)
        muxer.fail(QString::fromLocal8Bit(std::strerror(read_error)));
    if (status == FlvReader::Status::Broken)
        muxer.fail(QStringLiteral("FLV 数据损坏，位置 %1").arg(reader.offset()));
    // Garbage between tags is stepped over; a tag damaged inside would leave a hole in the picture.
    if (reader.lostTags() > 0)
        muxer.fail(QStringLiteral("FLV 数据损坏，%1 个标签无法读取").arg(reader.lostTags()));
    muxer.finish();
    muxer.fill(run);
    run.skipped_bytes = static_cast<std::int64_t>(reader.skippedBytes());
    return FlvPath::Done;
}

// ---- Any other input: libavformat's demuxers ----

void remuxOther(int in_fd, int out_fd, const QString &output_name, RemuxRun &run)
{
    IoPtr in_io = makeIo(in_fd, false);
    if (!in_io) {
        run.error = QStringLiteral("内存不足");
        return;
    }
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw) {
        run.error = QStringLiteral("内存不足");
        return;
    }
    raw->pb = in_io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    int rc = avformat_open_input(&raw, nullptr, nullptr, nullptr);
    if (rc < 0) {
        run.error = QStringLiteral("无法识别的数据 %1").arg(avError(rc));
        return;
    }
    InputPtr ic(raw);
    rc = avformat_find_stream_info(ic.get(), nullptr);
    if (rc < 0) {
        run.error = avError(rc);
        return;
    }
    Output out;
    run.error = out.open(out_fd, output_name);
    if (!run.error.isEmpty())
        return;
    std::vector<int> map(ic->nb_streams, -1);
    std::vector<int> kind(ic->nb_streams, -1);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters *in = ic->streams[i]->codecpar;
        if (in->codec_type != AVMEDIA_TYPE_VIDEO && in->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (in->codec_id == AV_CODEC_ID_NONE)
            continue;
        AVStream *st = avformat_new_stream(out.oc.get(), nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, in) < 0) {
            run.error = QStringLiteral("内存不足");
            return;
        }
        st->codecpar->codec_tag = 0;
        map[i] = st->index;
        kind[i] = in->codec_type == AVMEDIA_TYPE_VIDEO ? kFlvVideo : kFlvAudio;
    }
    if (out.oc->nb_streams == 0) {
        run.error = QStringLiteral("没有音视频数据");
        return;
    }
    run.error = out.writeHeader();
    if (!run.error.isEmpty())
        return;
    PacketPtr pkt(av_packet_alloc());
    std::vector<std::int64_t> last(out.oc->nb_streams, AV_NOPTS_VALUE);
    double start = -1, end = -1;
    while ((rc = av_read_frame(ic.get(), pkt.get())) >= 0) {
        const int in_index = pkt->stream_index;
        if (in_index < 0 || in_index >= int(map.size()) || map[in_index] < 0) {
            av_packet_unref(pkt.get());
            continue;
        }
        AVStream *ist = ic->streams[in_index];
        AVStream *ost = out.oc->streams[map[in_index]];
        if (pkt->dts == AV_NOPTS_VALUE)
            pkt->dts = pkt->pts;
        if (pkt->pts == AV_NOPTS_VALUE)
            pkt->pts = pkt->dts;
        if (pkt->dts == AV_NOPTS_VALUE) {
            av_packet_unref(pkt.get());
            ++run.dropped;
            continue;
        }
        const double at = double(pkt->pts) * av_q2d(ist->time_base);
        const double until = at + double(std::max<std::int64_t>(pkt->duration, 0)) * av_q2d(ist->time_base);
        start = start < 0 ? at : std::min(start, at);
        end = std::max(end, until);
        av_packet_rescale_ts(pkt.get(), ist->time_base, ost->time_base);
        std::int64_t &prev = last[ost->index];
        if (prev != AV_NOPTS_VALUE && pkt->dts <= prev) {
            pkt->dts = prev + 1;
            pkt->pts = std::max(pkt->pts, pkt->dts);
        }
        prev = pkt->dts;
        pkt->stream_index = ost->index;
        pkt->pos = -1;
        const int track = kind[in_index];
        rc = av_interleaved_write_frame(out.oc.get(), pkt.get());
        if (rc < 0) {
            run.error = avError(rc);
            return;
        }
        (track == kFlvVideo ? run.video : run.audio) += 1;
    }
    if (rc != AVERROR_EOF) {
        run.error = avError(rc);
        return;
    }
    run.error = out.finish();
    run.written_seconds = start >= 0 ? end - start : 0;
    run.ok = run.error.isEmpty() && run.video + run.audio > 0;
}

} // namespace

RemuxRun remuxFd(int in_fd, int out_fd, const QString &output_name)
{
    RemuxRun run;
    // The library's own messages would only repeat, on stderr, what the run says to the log.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    if (::lseek(in_fd, 0, SEEK_SET) < 0) {
        run.error = QString::fromLocal8Bit(std::strerror(errno));
        return run;
    }
    const FlvPath path = remuxFlv(in_fd, out_fd, output_name, run);
    if (path == FlvPath::Done)
        return run;
    // Start again from the top with libavformat's demuxers, on an empty output.
    run = RemuxRun();
    if (::lseek(in_fd, 0, SEEK_SET) < 0 || ::ftruncate(out_fd, 0) != 0) {
        run.error = QString::fromLocal8Bit(std::strerror(errno));
        return run;
    }
    remuxOther(in_fd, out_fd, output_name, run);
    return run;
}

OutputCounts countOutput(int fd, const QString &output_name)
{
    OutputCounts counts;
    if (extensionOf(output_name) == QLatin1String("flv")) {
        FdIo io{fd, 0};
        FlvReader reader([&io](char *buffer, std::size_t max) {
            const int n = fdRead(&io, reinterpret_cast<std::uint8_t *>(buffer),
                                 static_cast<int>(std::min<std::size_t>(max, INT_MAX)));
            return n > 0 ? static_cast<std::size_t>(n) : std::size_t(0);
        });
        FlvUnit unit;
        std::int64_t first = -1, last = -1;
        FlvReader::Status status;
        while ((status = reader.next(unit)) == FlvReader::Status::Unit) {
            if (unit.kind != FlvUnit::Kind::Frame)
                continue;
            (unit.track == kFlvVideo ? counts.video : counts.audio) += 1;
            first = first < 0 ? unit.ts : std::min<std::int64_t>(first, unit.ts);
            last = std::max<std::int64_t>(last, unit.ts);
        }
        counts.seconds = first >= 0 ? double(last - first) / 1000.0 : 0;
        counts.ok = status == FlvReader::Status::End;
        return counts;
    }
    IoPtr io = makeIo(fd, false);
    AVFormatContext *raw = io ? avformat_alloc_context() : nullptr;
    if (!raw)
        return counts;
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0)
        return counts;
    InputPtr ic(raw);
    bool indexed = true;
    double start = -1, end = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream *st = ic->streams[i];
        if (st->nb_frames <= 0 || st->duration == AV_NOPTS_VALUE)
            indexed = false;
    }
    if (indexed) {
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVStream *st = ic->streams[i];
            const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            (video ? counts.video : counts.audio) += st->nb_frames;
            const double s = st->start_time == AV_NOPTS_VALUE ? 0 : double(st->start_time) * av_q2d(st->time_base);
            const double e = s + double(st->duration) * av_q2d(st->time_base);
            start = start < 0 ? s : std::min(start, s);
            end = std::max(end, e);
        }
    } else {
        PacketPtr pkt(av_packet_alloc());
        while (pkt && av_read_frame(ic.get(), pkt.get()) >= 0) {
            const AVStream *st = ic->streams[pkt->stream_index];
            const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            (video ? counts.video : counts.audio) += 1;
            const std::int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (ts != AV_NOPTS_VALUE) {
                const double s = double(ts) * av_q2d(st->time_base);
                start = start < 0 ? s : std::min(start, s);
                end = std::max(end, s + double(pkt->duration) * av_q2d(st->time_base));
            }
            av_packet_unref(pkt.get());
        }
    }
    counts.seconds = start >= 0 ? end - start : 0;
    counts.ok = true;
    return counts;
}

namespace {

struct IndexContents
{
    std::optional<FlvUnit> meta, config[2], first[2];
    std::vector<IndexRecord> records;
    bool ok = false;
};

IndexContents readIndex(int index_fd)
{
    IndexContents out;
    std::string data;
    char block[1 << 16];
    for (;;) {
        const ssize_t n = ::read(index_fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(block, static_cast<std::size_t>(n));
    }
    if (data.size() < sizeof kIndexMagic || std::memcmp(data.data(), kIndexMagic, sizeof kIndexMagic) != 0)
        return out;
    std::size_t pos = sizeof kIndexMagic;
    for (;;) {
        if (pos >= data.size())
            return out; // the tracks were never recorded whole
        const auto role = static_cast<std::uint8_t>(data[pos]);
        if (role == 'P') {
            ++pos;
            break;
        }
        std::uint32_t len = 0;
        if (pos + 1 + sizeof len > data.size())
            return out;
        std::memcpy(&len, data.data() + pos + 1, sizeof len);
        pos += 1 + sizeof len;
        if (len > data.size() - pos || role > kRoleFirst + kFlvAudio)
            return out;
        FlvUnit unit;
        if (!FlvReader::unpack(data.substr(pos, len), unit))
            return out;
        pos += len;
        if (role == kRoleMeta)
            out.meta = std::move(unit);
        else if (role < kRoleFirst)
            out.config[role - kRoleConfig] = std::move(unit);
        else
            out.first[role - kRoleFirst] = std::move(unit);
    }
    // A record cut off by the end of the process is left out.
    const std::size_t count = (data.size() - pos) / sizeof(IndexRecord);
    out.records.resize(count);
    if (count > 0)
        std::memcpy(out.records.data(), data.data() + pos, count * sizeof(IndexRecord));
    out.ok = true;
    return out;
}

} // namespace

RemuxRun finishFromIndex(int part_fd, int index_fd, const QString &output_name, std::int64_t room_bytes)
{
    RemuxRun run;
    IndexContents index = readIndex(index_fd);
    if (!index.ok) {
        run.error = QStringLiteral("索引不完整");
        return run;
    }
    struct stat st
    {};
    if (::fstat(part_fd, &st) != 0) {
        run.error = systemText(errno);
        return run;
    }
    // Only records of whole packets in the file, one after another, count.
    std::size_t valid = 0;
    std::int64_t end = -1;
    for (const IndexRecord &r : index.records) {
        if (r.track > kFlvAudio || r.offset < 0 || (end >= 0 && r.offset < end) ||
            r.offset + std::int64_t(r.size) > st.st_size || r.size == 0)
            break;
        end = r.offset + r.size;
        ++valid;
    }
    // Room for the index at the end: what a full disk refused is made from the packets dropped.
    const auto needed = [](std::size_t packets) { return std::int64_t(65536) + 32 * std::int64_t(packets); };
    if (room_bytes >= 0) {
        while (valid > 0 && index.records[valid - 1].offset + index.records[valid - 1].size + needed(valid) >
                                std::int64_t(st.st_size) + room_bytes)
            --valid;
    }
    if (valid == 0) {
        run.error = QStringLiteral("没有音视频数据");
        return run;
    }
    const std::int64_t first_offset = index.records.front().offset;
    const std::int64_t data_end = index.records[valid - 1].offset + index.records[valid - 1].size;
    if (::ftruncate(part_fd, data_end) != 0) {
        run.error = systemText(errno);
        return run;
    }

    Output out;
    run.error = out.open(part_fd, output_name);
    if (!run.error.isEmpty())
        return run;
    auto *io = static_cast<FdIo *>(out.oc->pb->opaque);
    io->skipFrom = first_offset;
    io->skipTo = data_end;
    const FlvUnit *c[2] = {index.config[0] ? &*index.config[0] : nullptr,
                           index.config[1] ? &*index.config[1] : nullptr};
    const FlvUnit *f[2] = {index.first[0] ? &*index.first[0] : nullptr, index.first[1] ? &*index.first[1] : nullptr};
    int streams[2];
    run.error = addStreams(out.oc.get(), c, f, streams);
    if (run.error.isEmpty())
        run.error = out.writeHeader();
    if (!run.error.isEmpty())
        return run;
    // The muxer lays the file out as it did when it was written: the packets are where it puts them.
    if (avio_tell(out.oc->pb) != first_offset) {
        run.error = QStringLiteral("文件开头与索引不符");
        return run;
    }
    PacketPtr pkt(av_packet_alloc());
    std::int64_t first_ms = -1, end_ms = -1;
    for (std::size_t i = 0; i < valid; ++i) {
        const IndexRecord &r = index.records[i];
        if (streams[r.track] < 0 || avio_tell(out.oc->pb) != r.offset) {
            run.error = QStringLiteral("索引与文件不符");
            return run;
        }
        if (av_new_packet(pkt.get(), static_cast<int>(r.size)) < 0) {
            run.error = QStringLiteral("内存不足");
            return run;
        }
        // The bytes are read so that the muxer sees the frame it saw; they are not written again.
        if (::pread(part_fd, pkt->data, r.size, r.offset) != static_cast<ssize_t>(r.size)) {
            run.error = QStringLiteral("无法读取 %1").arg(systemText(errno));
            return run;
        }
        pkt->dts = r.dts;
        pkt->pts = r.pts;
        pkt->duration = r.duration;
        pkt->stream_index = streams[r.track];
        if (r.key)
            pkt->flags |= AV_PKT_FLAG_KEY;
        first_ms = first_ms < 0 ? r.dts : std::min(first_ms, r.dts);
        end_ms = std::max(end_ms, r.dts + r.duration);
        av_packet_rescale_ts(pkt.get(), kMs, out.oc->streams[pkt->stream_index]->time_base);
        const int rc = av_write_frame(out.oc.get(), pkt.get());
        av_packet_unref(pkt.get());
        if (rc < 0) {
            run.error = avError(rc);
            return run;
        }
        (r.track == kFlvVideo ? run.video : run.audio) += 1;
    }
    run.error = out.finish();
    if (!run.error.isEmpty() && io->lastErrno != 0)
        run.error = systemText(io->lastErrno);
    run.written_seconds = first_ms >= 0 ? double(end_ms - first_ms) / 1000.0 : 0;
    run.dropped = static_cast<std::int64_t>(index.records.size() - valid);
    run.ok = run.error.isEmpty();
    return run;
}

double remuxTolerance(double seconds)
{
    return kRemuxToleranceSeconds + kRemuxToleranceShare * std::max(seconds, 0.0);
}

QString remuxCheck(const RemuxRun &run, const OutputCounts &counts)
{
    if (!counts.ok)
        return QStringLiteral("无法读取输出文件");
    if (counts.video != run.video || counts.audio != run.audio)
        return QStringLiteral("输出 %1/%2 帧，写入 %3/%4 帧")
            .arg(counts.video)
            .arg(counts.audio)
            .arg(run.video)
            .arg(run.audio);
    if (run.own_reader) {
        const std::int64_t written[2] = {run.video, run.audio};
        for (int t : {kFlvVideo, kFlvAudio})
            if (written[t] + run.left_out[t] != run.read[t])
                return QStringLiteral("%1读到 %2 帧，写入 %3 帧，略去 %4 帧")
                    .arg(t == kFlvVideo ? QStringLiteral("视频") : QStringLiteral("音频"))
                    .arg(run.read[t])
                    .arg(written[t])
                    .arg(run.left_out[t]);
    }
    if (run.duplicates > 0)
        return QStringLiteral("%1 帧的显示时间重复").arg(run.duplicates);
    // A step back here and there is encoder jitter; many mean the times were lost.
    if (run.squeezed > 2 + (run.video + run.audio) / 100)
        return QStringLiteral("%1 帧的时间被挤在一起").arg(run.squeezed);
    if (counts.seconds + remuxTolerance(run.written_seconds) < run.written_seconds)
        return QStringLiteral("输出 %1 秒，写入 %2 秒")
            .arg(counts.seconds, 0, 'f', 2)
            .arg(run.written_seconds, 0, 'f', 2);
    if (run.input_seconds >= 0 && run.written_seconds + remuxTolerance(run.input_seconds) < run.input_seconds)
        return QStringLiteral("输出 %1 秒，读到 %2 秒")
            .arg(run.written_seconds, 0, 'f', 2)
            .arg(run.input_seconds, 0, 'f', 2);
    return QString();
}
