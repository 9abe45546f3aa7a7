// The in-process remux on streams as the CDNs send them: HEVC as codec-id 12 and as Enhanced FLV,
// a resolution change, CDN restarts, broken and non-FLV bodies. Every MP4 is checked with the
// ffmpeg program itself: it must decode without a single error.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "base/clock.h"
#include "hevc_flv.h"
#include "record/capture.h"
#include "record/flv_reader.h"
#include "record/remuxer.h"
#include "record/save_video.h"
#include "record_test_support.h"

using namespace recordtest;
using flvfixture::Elementary;
using flvfixture::Options;
using flvfixture::VideoTags;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What `ffmpeg -v error -i F -f null -` prints: nothing for a file that decodes cleanly.
QString decodeErrors(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                            QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(waitMs(120000)))
        return QStringLiteral("ffmpeg did not finish");
    const QString out = QString::fromUtf8(ffmpeg.readAll()).trimmed();
    if (ffmpeg.exitCode() != 0 && out.isEmpty())
        return QStringLiteral("exit %1").arg(ffmpeg.exitCode());
    return out;
}

struct VideoInfo
{
    QString codec;
    int width = 0, height = 0;
    int frames = 0;
    bool audio = false;
    QString audioCodec;
    std::vector<double> dts; // video packet decoding times, s
};

VideoInfo videoInfo(const QString &path)
{
    VideoInfo info;
    QProcess ffprobe;
    ffprobe.setStandardInputFile(QProcess::nullDevice());
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_type,codec_name,width,height:packet=stream_index,dts_time"),
                   QStringLiteral("-of"), QStringLiteral("json"), path});
    ffprobe.waitForFinished(waitMs(60000));
    const auto doc = nlohmann::json::parse(ffprobe.readAllStandardOutput().toStdString(), nullptr, false);
    if (doc.is_discarded())
        return info;
    int videoIndex = -1, index = 0;
    for (const auto &s : doc.value("streams", nlohmann::json::array())) {
        if (s.value("codec_type", "") == "video" && videoIndex < 0) {
            videoIndex = index;
            info.codec = QString::fromStdString(s.value("codec_name", ""));
            info.width = s.value("width", 0);
            info.height = s.value("height", 0);
        } else if (s.value("codec_type", "") == "audio") {
            info.audio = true;
            info.audioCodec = QString::fromStdString(s.value("codec_name", ""));
        }
        ++index;
    }
    for (const auto &p : doc.value("packets", nlohmann::json::array())) {
        if (p.value("stream_index", -1) != videoIndex)
            continue;
        ++info.frames;
        info.dts.push_back(std::stod(p.value("dts_time", std::string("0"))));
    }
    return info;
}

// A capture of `body` in one piece of the engine, as a recording task runs it: every cut's cache
// is set aside and remuxed, then the rest.
struct Recorded
{
    std::vector<FlvCutter::Cut> cuts;
    std::vector<SegmentOutcome> outcomes;
};

Recorded record(const QString &folder, const QByteArray &body, const QString &type = QStringLiteral("mp4"))
{
    Recorded r;
    ScriptedStream stream;
    stream.data(body);
    const QString cache = QDir(folder).filePath(QStringLiteral("cache.dat"));
    auto clock = std::make_shared<FastClock>(1000);
    int n = 0;
    const auto remux = [&](const QString &path, double media) {
        SegmentJob job;
        job.cache_path = path;
        job.folder = folder;
        job.planned_name = QStringLiteral("seg%1.%2").arg(++n).arg(type);
        job.media_seconds = media;
        r.outcomes.push_back(remuxSegment(job));
        if (r.outcomes.back().remux == RemuxResult::Saved)
            QFile::remove(path);
    };
    const CaptureOutcome outcome = captureToFile(
        stream, cache, *clock, clock->now(), nullptr, [](const CaptureReport &) { return ReportAction::Continue; },
        [&](const SegmentCut &cut) {
            r.cuts.push_back(cut.kind);
            const QString aside = QDir(folder).filePath(QStringLiteral("cache_%1.dat").arg(r.cuts.size()));
            if (!QFile::rename(cache, aside))
                return false;
            remux(aside, cut.media_seconds);
            return true;
        });
    remux(cache, outcome.media_seconds);
    return r;
}

// The one file a recording gave, which must decode without an error; empty (and the test failed)
// otherwise.
QString oneCleanFile(const Recorded &r, const QString &folder)
{
    if (r.outcomes.size() != 1 || r.outcomes[0].remux != RemuxResult::Saved) {
        QTest::qFail("not exactly one saved file", __FILE__, __LINE__);
        return QString();
    }
    const QString path = QDir(folder).filePath(r.outcomes[0].filename);
    const QString errors = decodeErrors(path);
    if (!errors.isEmpty()) {
        QTest::qFail(qPrintable(errors), __FILE__, __LINE__);
        return QString();
    }
    return path;
}

} // namespace

class TestRemuxer final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::optional<Elementary> m_hevc;  // 20 s, HEVC + AAC
    std::optional<Elementary> m_avc;   // 40 s, 320x240
    std::optional<Elementary> m_avcHd; // 10 s, 640x360
    std::optional<Elementary> m_av1;   // 20 s, AV1 + AAC

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_hevc = flvfixture::encode(m_dir.path(), 20, QStringLiteral("libx265"));
        QVERIFY(m_hevc && m_hevc->hevc);
        m_avc = flvfixture::encode(m_dir.path(), 40, QStringLiteral("libx264"));
        QVERIFY(m_avc && !m_avc->hevc);
        m_avcHd = flvfixture::encode(m_dir.path(), 10, QStringLiteral("libx264"), QStringLiteral("640x360"));
        QVERIFY(m_avcHd);
        m_av1 = flvfixture::encode(m_dir.path(), 20, QStringLiteral("libsvtav1"));
        QVERIFY(m_av1 && m_av1->av1);
    }

    // HEVC the way Douyin sends it, both ways, gives a clean MP4 with HEVC and AAC; AVC in
    // Enhanced FLV as well.
    void codecsOfTheCdns_data()
    {
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("tags");
        QTest::newRow("HEVC, codec id 12") << "hevc" << int(VideoTags::CodecId);
        QTest::newRow("HEVC, Enhanced FLV hvc1") << "hevc" << int(VideoTags::Enhanced);
        QTest::newRow("AVC, Enhanced FLV avc1") << "h264" << int(VideoTags::Enhanced);
        QTest::newRow("AVC, codec id 7") << "h264" << int(VideoTags::CodecId);
        QTest::newRow("AV1, Enhanced FLV av01") << "av1" << int(VideoTags::Enhanced);
    }
    void codecsOfTheCdns()
    {
        QFETCH(QString, codec);
        QFETCH(int, tags);
        const Elementary &media = codec == QLatin1String("hevc")  ? *m_hevc
                                  : codec == QLatin1String("av1") ? *m_av1
                                                                  : *m_avc;
        Options options;
        options.tags = VideoTags(tags);
        options.toMs = 20000;
        const QByteArray flv = flvfixture::writeFlv(media, options);
        const int sent = codec == QLatin1String("h264") ? 500 : media.videoFrames();
        QTemporaryDir folder;
        const Recorded r = record(folder.path(), flv);
        QCOMPARE(r.cuts.size(), 0u);
        const QString mp4 = oneCleanFile(r, folder.path());
        QVERIFY(!mp4.isEmpty());
        QCOMPARE(r.outcomes[0].filename, QStringLiteral("seg1.mp4"));
        const VideoInfo info = videoInfo(mp4);
        QCOMPARE(info.codec, codec);
        QCOMPARE(info.width, 320);
        QCOMPARE(info.height, 240);
        QVERIFY2(info.frames >= sent * 9 / 10, qPrintable(QStringLiteral("%1 of %2").arg(info.frames).arg(sent)));
        QVERIFY(info.audio);
        QCOMPARE(info.audioCodec, QStringLiteral("aac"));
        // Only the output is left: no cache, no temporary file.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("seg1.mp4")});
    }

    // A new sequence header after media (a camera or resolution switch), with or without a new FLV
    // header before it: two files, one configuration each.
    void resolutionChangeGivesTwoFiles_data()
    {
        QTest::addColumn<bool>("newHeader");
        QTest::newRow("new sequence header") << false;
        QTest::newRow("new FLV header and sequence headers") << true;
    }
    void resolutionChangeGivesTwoFiles()
    {
        QFETCH(bool, newHeader);
        Options first;
        first.toMs = 10000;
        Options second;
        second.fileHeader = newHeader;
        // Without a new header the timestamps go on; with one the CDN's clock starts again.
        second.shiftMs = newHeader ? 0 : 10000;
        const QByteArray flv = flvfixture::writeFlv(*m_avc, first) + flvfixture::writeFlv(*m_avcHd, second);
        QTemporaryDir folder;
        const Recorded r = record(folder.path(), flv);
        QCOMPARE(r.cuts, std::vector<FlvCutter::Cut>{FlvCutter::Cut::ConfigChange});
        QCOMPARE(r.outcomes.size(), 2u);
        int frames = 0;
        const int sizes[2][2] = {{320, 240}, {640, 360}};
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(int(r.outcomes[i].remux), int(RemuxResult::Saved));
            const QString mp4 = folder.filePath(r.outcomes[i].filename);
            QCOMPARE(decodeErrors(mp4), QString());
            const VideoInfo info = videoInfo(mp4);
            QCOMPARE(info.width, sizes[i][0]);
            QCOMPARE(info.height, sizes[i][1]);
            QVERIFY(info.audio);
            frames += info.frames;
        }
        QVERIFY2(frames >= 500 * 95 / 100, qPrintable(QString::number(frames)));
    }

    // No split asked: a CDN that restarts every 4 s (a new FLV header, the same sequence headers,
    // timestamps from 0), a clock that goes back, one that leaps: one file whose frames step at
    // the frame rate.
    void restartsStayInOneFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("new FLV header every 4 s") << 0;
        QTest::newRow("timestamps back to 0 every 4 s") << 1;
        QTest::newRow("timestamps leap 60 s every 4 s") << 2;
    }
    void restartsStayInOneFile()
    {
        QFETCH(int, kind);
        QByteArray flv;
        for (int i = 0; i < 10; ++i) {
            Options o;
            o.fromMs = i * 4000;
            o.toMs = (i + 1) * 4000;
            o.fileHeader = i == 0 || kind == 0;
            o.sequenceHeaders = i == 0 || kind == 0;
            o.shiftMs = kind == 2 ? i * 64000 : 0;
            flv += flvfixture::writeFlv(*m_avc, o);
        }
        QTemporaryDir folder;
        const Recorded r = record(folder.path(), flv);
        QCOMPARE(r.cuts.size(), 0u);
        const QString mp4 = oneCleanFile(r, folder.path());
        QVERIFY(!mp4.isEmpty());
        const Probe p = probe(mp4);
        QVERIFY2(p.duration >= 38.0 && p.duration < 41.0, qPrintable(QString::number(p.duration)));
        const VideoInfo info = videoInfo(mp4);
        QCOMPARE(info.frames, 1000);
        for (std::size_t i = 1; i < info.dts.size(); ++i)
            QVERIFY2(qAbs(info.dts[i] - info.dts[i - 1] - 0.04) < 0.0015,
                     qPrintable(QStringLiteral("frame %1: %2 -> %3").arg(i).arg(info.dts[i - 1]).arg(info.dts[i])));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("seg1.mp4")});
    }

    // saveFileType flv: the FLV itself, one header, timestamps made continuous, every frame.
    void flvOutputIsRepaired()
    {
        QByteArray flv;
        for (int i = 0; i < 5; ++i) {
            Options o;
            o.tags = VideoTags::Enhanced;
            o.fromMs = i * 4000;
            o.toMs = (i + 1) * 4000;
            flv += flvfixture::writeFlv(*m_hevc, o);
        }
        QTemporaryDir folder;
        const Recorded r = record(folder.path(), flv, QStringLiteral("flv"));
        QCOMPARE(r.outcomes.size(), 1u);
        QCOMPARE(int(r.outcomes[0].remux), int(RemuxResult::Saved));
        const QByteArray out = readFile(folder.filePath(r.outcomes[0].filename));
        std::size_t at = 0;
        FlvReader reader([&](char *buffer, std::size_t max) {
            const std::size_t n = std::min<std::size_t>(max, std::size_t(out.size()) - at);
            std::memcpy(buffer, out.constData() + at, n);
            at += n;
            return n;
        });
        FlvUnit unit;
        int frames = 0, configs = 0, headers = 0;
        std::int64_t last = -1;
        FlvReader::Status status;
        while ((status = reader.next(unit)) == FlvReader::Status::Unit) {
            headers += unit.after_header;
            if (unit.kind == FlvUnit::Kind::Config)
                ++configs;
            if (unit.kind != FlvUnit::Kind::Frame || unit.track != kFlvVideo)
                continue;
            QCOMPARE(unit.codec, FlvCodec::Hevc);
            if (last >= 0)
                QCOMPARE(std::int64_t(unit.ts) - last, std::int64_t(40));
            last = unit.ts;
            ++frames;
        }
        QCOMPARE(status, FlvReader::Status::End);
        QCOMPARE(headers, 0);
        QCOMPARE(configs, 2);
        QCOMPARE(frames, m_hevc->videoFrames());
    }

    // When the remux cannot give the file, the received bytes stay as the planned name with .flv,
    // and no temporary output is left.
    void failedRemuxKeepsTheFlv_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("broken tags mid-file") << 0;
        QTest::newRow("disk full while writing") << 1;
        QTest::newRow("no media at all") << 2;
    }
    void failedRemuxKeepsTheFlv()
    {
        QFETCH(int, kind);
        Options o;
        o.toMs = 10000;
        QByteArray flv = flvfixture::writeFlv(*m_avc, o);
        if (kind == 0)
            flv = flv.left(flv.size() / 2) + QByteArray(4096, '\x7f') + flv.mid(flv.size() / 2);
        if (kind == 2)
            flv = flv.left(13) + QByteArray("\x12\0\0\0\0\0\0\0\0\0\0\0\0\0\x0b", 15);
        QTemporaryDir folder;
        const QString cache = folder.filePath(QStringLiteral("cache.dat"));
        writeFile(cache, flv);
        SegmentJob job;
        job.cache_path = cache;
        job.folder = folder.path();
        job.planned_name = QStringLiteral("主播.mp4");
        SegmentOutcome outcome;
        if (kind == 1) {
            const FileSizeLimit full(64 * 1024);
            QVERIFY(full.ok());
            outcome = remuxSegment(job);
        } else {
            outcome = remuxSegment(job);
        }
        QVERIFY(outcome.remux != RemuxResult::Saved);
        QCOMPARE(outcome.filename, QStringLiteral("主播.flv"));
        QCOMPARE(outcome.filesize, qint64(flv.size()));
        QCOMPARE(outcome.status, 1);
        QCOMPARE(outcome.message, remuxFailedText(QStringLiteral("主播.flv")));
        QCOMPARE(readFile(folder.filePath(QStringLiteral("主播.flv"))), flv);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("主播.flv")});
    }

    // MP3 audio (FLV sound format 2) beside H.264, as ffmpeg's own FLV muxer writes it.
    void mp3AudioRemuxes()
    {
        const QString flv = m_dir.filePath(QStringLiteral("mp3.flv"));
        QProcess ffmpeg;
        ffmpeg.setStandardInputFile(QProcess::nullDevice());
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=440:sample_rate=44100"), QStringLiteral("-t"), QStringLiteral("6"),
                      QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-c:a"),
                      QStringLiteral("libmp3lame"), QStringLiteral("-f"), QStringLiteral("flv"), flv});
        QVERIFY(ffmpeg.waitForFinished(waitMs(60000)) && ffmpeg.exitCode() == 0);
        QTemporaryDir folder;
        const Recorded r = record(folder.path(), readFile(flv));
        const QString mp4 = oneCleanFile(r, folder.path());
        QVERIFY(!mp4.isEmpty());
        const VideoInfo info = videoInfo(mp4);
        QCOMPARE(info.frames, 150);
        QCOMPARE(info.audioCodec, QStringLiteral("mp3"));
    }

    // A body that is not FLV (MPEG-TS) goes through libavformat's demuxer.
    void aBodyThatIsNotFlvStillRemuxes()
    {
        const QString ts = makeFlv(m_dir.path(), 6, QStringLiteral("six.ts"));
        QVERIFY(!ts.isEmpty());
        QTemporaryDir folder;
        const Recorded r = record(folder.path(), readFile(ts));
        const QString mp4 = oneCleanFile(r, folder.path());
        QVERIFY(!mp4.isEmpty());
        const VideoInfo info = videoInfo(mp4);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.frames, 150);
        QVERIFY(info.audio);
    }

    // A segment that ends before its first video keyframe (the disk ran short right after the
    // headers) still saves its audio: the video track, which an MP4 cannot describe without a
    // picture, is left out instead of costing the whole file.
    void aSegmentEndedBeforeItsFirstKeyframeKeepsItsAudio()
    {
        flvfixture::Options upTo;
        upTo.toMs = 2000;
        const QByteArray flv = flvfixture::writeFlv(*m_avc, upTo);
        QTemporaryDir folder;
        const QString out = folder.filePath(QStringLiteral("early.mp4"));
        const int fd = ::open(QFile::encodeName(out).constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        FlvMuxer muxer(fd, out);
        std::size_t at = 0;
        FlvReader reader([&](char *buffer, std::size_t max) {
            const std::size_t n = std::min<std::size_t>(max, static_cast<std::size_t>(flv.size()) - at);
            std::memcpy(buffer, flv.constData() + at, n);
            at += n;
            return n;
        });
        int audioFrames = 0;
        FlvUnit unit;
        while (reader.next(unit) == FlvReader::Status::Unit) {
            if (unit.kind == FlvUnit::Kind::Frame && unit.track == kFlvVideo)
                continue;
            audioFrames += unit.kind == FlvUnit::Kind::Frame ? 1 : 0;
            QVERIFY(muxer.push(std::move(unit)));
        }
        QVERIFY(audioFrames > 50);
        QCOMPARE(muxer.finish(), QString());
        const OutputCounts counts = countOutput(fd, out);
        ::close(fd);
        QVERIFY(counts.ok);
        QCOMPARE(counts.video, 0);
        QCOMPARE(counts.audio, audioFrames);
    }

    // The output is never written through a planted link, and a file at its name is never
    // replaced.
    void outputNeverReplacesOrFollows_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("a file at the output name") << false;
        QTest::newRow("a link at the temporary name") << true;
    }
    void outputNeverReplacesOrFollows()
    {
        QFETCH(bool, link);
        Options o;
        o.toMs = 4000;
        QTemporaryDir folder;
        const QString cache = folder.filePath(QStringLiteral("cache.dat"));
        writeFile(cache, flvfixture::writeFlv(*m_avc, o));
        const QString out = folder.filePath(QStringLiteral("out.mp4"));
        const QString victim = folder.filePath(QStringLiteral("victim"));
        writeFile(victim, "not yours");
        if (link)
            QVERIFY(QFile::link(victim, partPath(out)));
        else
            writeFile(out, "older");
        const RemuxReport report = remuxFile(cache, out);
        QCOMPARE(readFile(victim), QByteArray("not yours"));
        if (link) {
            // The link is no output of ours: it goes, and the remux is made beside it.
            QCOMPARE(int(report.result), int(RemuxResult::Saved));
            QCOMPARE(decodeErrors(out), QString());
            QVERIFY(!QFileInfo::exists(partPath(out)));
        } else {
            QCOMPARE(int(report.result), int(RemuxResult::Failed));
            QCOMPARE(readFile(out), QByteArray("older"));
        }
    }
};

QTEST_GUILESS_MAIN(TestRemuxer)
#include "tst_remuxer.moc"
