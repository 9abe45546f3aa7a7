// Streams as odd CDNs send them, made from a clean ffmpeg FLV edited tag by tag: a tag with a
// bogus DataSize, garbage between tags, a jump on one track, timestamps that are all zero, B-frames
// with negative composition offsets, an audio-only broadcast whose header announces video. Each
// must remux to a file that ffmpeg decodes without a word, with every frame of the source, audio
// and video where they were beside each other.

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "record/remuxer.h"
#include "record/save_video.h"
#include "record_test_support.h"

using namespace recordtest;

namespace {

struct Tag
{
    int type = 0;
    std::uint32_t ts = 0;
    std::string data;
    bool media() const
    {
        if (type == 9)
            return data.size() > 1 && data[1] == 1; // AVC NALU, not a sequence header
        if (type == 8)
            return (std::uint8_t(data[0]) >> 4) != 10 || (data.size() > 1 && data[1] == 1);
        return false;
    }
};

struct Flv
{
    std::string header; // with the first previous-tag size
    std::vector<Tag> tags;
};

std::uint32_t be24(const std::string &s, std::size_t at)
{
    return (std::uint32_t(std::uint8_t(s[at])) << 16) | (std::uint32_t(std::uint8_t(s[at + 1])) << 8) |
           std::uint8_t(s[at + 2]);
}

void put24(std::string &s, std::uint32_t v)
{
    s.push_back(char((v >> 16) & 0xff));
    s.push_back(char((v >> 8) & 0xff));
    s.push_back(char(v & 0xff));
}

Flv parse(const QByteArray &bytes)
{
    const std::string s = bytes.toStdString();
    Flv flv;
    flv.header = s.substr(0, 13);
    std::size_t at = 13;
    while (at + 11 <= s.size()) {
        Tag t;
        t.type = s[at] & 0x1f;
        const std::uint32_t size = be24(s, at + 1);
        t.ts = be24(s, at + 4) | (std::uint32_t(std::uint8_t(s[at + 7])) << 24);
        t.data = s.substr(at + 11, size);
        flv.tags.push_back(t);
        at += 11 + size + 4;
    }
    return flv;
}

std::string tagBytes(const Tag &t)
{
    std::string out(1, char(t.type));
    put24(out, std::uint32_t(t.data.size()));
    put24(out, t.ts & 0xffffff);
    out.push_back(char(t.ts >> 24));
    put24(out, 0);
    out += t.data;
    const auto size = std::uint32_t(out.size());
    out.push_back(char(size >> 24));
    put24(out, size & 0xffffff);
    return out;
}

QByteArray bytesOf(const Flv &flv)
{
    std::string out = flv.header;
    for (const Tag &t : flv.tags)
        out += tagBytes(t);
    return QByteArray::fromStdString(out);
}

std::int32_t cts(const Tag &t)
{
    std::uint32_t v = be24(t.data, 2);
    if (v & 0x800000)
        v |= 0xff000000u;
    return static_cast<std::int32_t>(v);
}

void setCts(Tag &t, std::int32_t c)
{
    const auto v = static_cast<std::uint32_t>(c);
    t.data[2] = char((v >> 16) & 0xff);
    t.data[3] = char((v >> 8) & 0xff);
    t.data[4] = char(v & 0xff);
}

QString makeSource(const QString &dir, const QString &name, const QStringList &codecArgs, bool video)
{
    const QString out = QDir(dir).filePath(name);
    QStringList args{QStringLiteral("-v"), QStringLiteral("error")};
    if (video)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("testsrc=size=320x240:rate=25");
    args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
         << QStringLiteral("sine=frequency=440:sample_rate=44100") << QStringLiteral("-t") << QStringLiteral("6");
    args << codecArgs << QStringLiteral("-f") << QStringLiteral("flv") << out;
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    ffmpeg.waitForFinished(waitMs(120000));
    return ffmpeg.exitCode() == 0 ? out : QString();
}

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
    return ffmpeg.exitCode() != 0 && out.isEmpty() ? QStringLiteral("exit %1").arg(ffmpeg.exitCode()) : out;
}

struct Track
{
    int packets = 0;
    double first = 1e18, last = -1e18; // presentation times, s
    int duplicates = 0;
};

// Per codec type ("video", "audio"): packets and their presentation times, as ffprobe reads them.
std::map<std::string, Track> tracksOf(const QString &path)
{
    QProcess ffprobe;
    ffprobe.setStandardInputFile(QProcess::nullDevice());
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=index,codec_type:packet=stream_index,pts_time"), QStringLiteral("-of"),
                   QStringLiteral("json"), path});
    ffprobe.waitForFinished(waitMs(60000));
    std::map<std::string, Track> tracks;
    const auto doc = nlohmann::json::parse(ffprobe.readAllStandardOutput().toStdString(), nullptr, false);
    if (doc.is_discarded())
        return tracks;
    std::map<int, std::string> typeOf;
    for (const auto &s : doc.value("streams", nlohmann::json::array()))
        typeOf[s.value("index", -1)] = s.value("codec_type", "");
    std::map<std::string, std::set<std::string>> seen;
    for (const auto &p : doc.value("packets", nlohmann::json::array())) {
        const std::string type = typeOf[p.value("stream_index", -1)];
        Track &t = tracks[type];
        ++t.packets;
        const std::string pts = p.value("pts_time", std::string());
        if (pts.empty())
            continue;
        if (!seen[type].insert(pts).second)
            ++t.duplicates;
        const double v = std::stod(pts);
        t.first = std::min(t.first, v);
        t.last = std::max(t.last, v);
    }
    return tracks;
}

} // namespace

class TestOddStreams final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::map<QString, QByteArray> m_sources;
    std::map<QString, std::map<std::string, Track>> m_reference; // what ffprobe reads in each source

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QStringList h264{QStringLiteral("-c:v"),      QStringLiteral("libx264"), QStringLiteral("-preset"),
                               QStringLiteral("ultrafast"), QStringLiteral("-bf"),     QStringLiteral("2"),
                               QStringLiteral("-g"),        QStringLiteral("25")};
        const struct
        {
            const char *name;
            QStringList args;
            bool video;
        } sources[] = {
            {"aac", h264 + QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")}, true},
            {"mp3", h264 + QStringList{QStringLiteral("-c:a"), QStringLiteral("libmp3lame")}, true},
            {"audio", QStringList{QStringLiteral("-c:a"), QStringLiteral("aac")}, false},
        };
        for (const auto &s : sources) {
            const QString path =
                makeSource(m_dir.path(), QString::fromLatin1(s.name) + QStringLiteral(".flv"), s.args, s.video);
            QVERIFY2(!path.isEmpty(), s.name);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            m_sources[QString::fromLatin1(s.name)] = f.readAll();
            m_reference[QString::fromLatin1(s.name)] = tracksOf(path);
        }
    }

    void remuxesCleanly_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("extension");
        const struct
        {
            const char *name, *source, *shape;
        } rows[] = {
            {"clean", "aac", "clean"},
            {"one tag with a bogus huge DataSize", "aac", "hugeSize"},
            {"57 garbage bytes between two tags", "aac", "garbage"},
            {"audio -5 s", "aac", "audio-5s"},
            {"video +1 h", "aac", "video+1h"},
            {"audio +1 h", "aac", "audio+1h"},
            {"video -5 s", "aac", "video-5s"},
            {"all-zero timestamps", "aac", "zero"},
            {"all-zero timestamps, MP3 audio", "mp3", "zero"},
            {"B-frames with negative composition offsets", "aac", "negativeCts"},
            {"audio only, the header says audio and video", "audio", "avHeader"},
        };
        for (const char *extension : {"mp4", "flv"})
            for (const auto &r : rows)
                QTest::addRow("%s, %s", r.name, extension)
                    << QString::fromLatin1(r.source) << QString::fromLatin1(r.shape) << QString::fromLatin1(extension);
    }
    void remuxesCleanly()
    {
        QFETCH(QString, source);
        QFETCH(QString, shape);
        QFETCH(QString, extension);
        const QByteArray clean = m_sources[source];
        Flv flv = parse(clean);
        int videoFrames = 0, audioFrames = 0;
        for (const Tag &t : flv.tags)
            if (t.media())
                (t.type == 9 ? videoFrames : audioFrames) += 1;
        QVERIFY(audioFrames > 200);
        const bool hasVideo = videoFrames > 0;

        const auto mid = [&](int type) {
            for (std::size_t i = flv.tags.size() / 2; i < flv.tags.size(); ++i)
                if (flv.tags[i].type == type && flv.tags[i].media())
                    return i;
            return std::size_t(0);
        };
        const auto jump = [&](int type, std::int64_t by) {
            const std::uint32_t from = flv.tags[mid(type)].ts;
            for (Tag &t : flv.tags)
                if (t.type == type && t.ts >= from)
                    t.ts = static_cast<std::uint32_t>(std::int64_t(t.ts) + by);
        };
        QByteArray bytes;
        if (shape == QLatin1String("audio-5s"))
            jump(8, -5000);
        if (shape == QLatin1String("video+1h"))
            jump(9, 3600000);
        if (shape == QLatin1String("audio+1h"))
            jump(8, 3600000);
        if (shape == QLatin1String("video-5s"))
            jump(9, -5000);
        if (shape == QLatin1String("zero"))
            for (Tag &t : flv.tags)
                t.ts = 0;
        if (shape == QLatin1String("negativeCts")) {
            std::int32_t most = 0;
            for (const Tag &t : flv.tags)
                if (t.type == 9 && t.media())
                    most = std::max(most, cts(t));
            QVERIFY2(most > 0, "the source has no B-frames");
            for (Tag &t : flv.tags)
                if (t.type == 9 && t.media()) {
                    t.ts += static_cast<std::uint32_t>(most);
                    setCts(t, cts(t) - most);
                }
        }
        if (shape == QLatin1String("avHeader"))
            flv.header[4] = 5;
        if (shape == QLatin1String("hugeSize") || shape == QLatin1String("garbage")) {
            const std::size_t at = mid(9);
            Flv before = flv, after = flv;
            before.tags.resize(at);
            after.tags.erase(after.tags.begin(), after.tags.begin() + static_cast<std::ptrdiff_t>(at));
            after.header.clear();
            std::string rest = bytesOf(after).toStdString();
            if (shape == QLatin1String("hugeSize")) {
                rest[1] = rest[2] = rest[3] = char(0xff);
            } else {
                std::string garbage;
                for (int i = 0; i < 57; ++i)
                    garbage.push_back(char((i * 91 + 7) & 0xff));
                rest = garbage + rest;
            }
            bytes = bytesOf(before) + QByteArray::fromStdString(rest);
        } else {
            bytes = bytesOf(flv);
        }

        QTemporaryDir folder;
        const QString cache = folder.filePath(QStringLiteral("cache.dat"));
        {
            QFile f(cache);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), qint64(bytes.size()));
        }
        const QString out = folder.filePath(QStringLiteral("out.") + extension);
        const RemuxReport report = remuxFile(cache, out);
        QVERIFY2(report.result == RemuxResult::Saved, qPrintable(report.reason));
        QCOMPARE(decodeErrors(out), QString());

        std::map<std::string, Track> tracks = tracksOf(out);
        QCOMPARE(tracks["video"].packets, videoFrames);
        QCOMPARE(tracks["audio"].packets, audioFrames);
        QCOMPARE(tracks["video"].duplicates, 0);
        QCOMPARE(tracks["audio"].duplicates, 0);
        // Audio and video where they were beside each other, and as long as the source.
        const std::map<std::string, Track> &reference = m_reference[source];
        const Track &ra = reference.at("audio");
        const Track &oa = tracks["audio"];
        QVERIFY2(qAbs((oa.last - oa.first) - (ra.last - ra.first)) < 0.1,
                 qPrintable(QStringLiteral("audio %1 s, source %2 s").arg(oa.last - oa.first).arg(ra.last - ra.first)));
        if (hasVideo) {
            const Track &rv = reference.at("video");
            const Track &ov = tracks["video"];
            QVERIFY2(
                qAbs((ov.last - ov.first) - (rv.last - rv.first)) < 0.1,
                qPrintable(QStringLiteral("video %1 s, source %2 s").arg(ov.last - ov.first).arg(rv.last - rv.first)));
            for (const auto &[o, r] : {std::make_pair(ov.first - oa.first, rv.first - ra.first),
                                       std::make_pair(ov.last - oa.last, rv.last - ra.last)})
                QVERIFY2(qAbs(o - r) < 0.1,
                         qPrintable(QStringLiteral("video - audio %1 s, source %2 s").arg(o).arg(r)));
        }
    }

    // The check between the remux and the saved file: each track on its own, against what was
    // read, and the times themselves.
    void checkRefusesWhatIsNotWhole_data()
    {
        QTest::addColumn<int>("outVideo");
        QTest::addColumn<int>("outAudio");
        QTest::addColumn<int>("readAudio");
        QTest::addColumn<int>("leftOutAudio");
        QTest::addColumn<int>("duplicates");
        QTest::addColumn<int>("squeezed");
        QTest::addColumn<double>("outSeconds");
        QTest::addColumn<bool>("passes");
        QTest::newRow("whole") << 250 << 430 << 430 << 0 << 0 << 0 << 10.0 << true;
        QTest::newRow("audio lost in the output") << 250 << 400 << 430 << 0 << 0 << 0 << 10.0 << false;
        QTest::newRow("video lost in the output") << 240 << 430 << 430 << 0 << 0 << 0 << 10.0 << false;
        QTest::newRow("audio read but not written") << 250 << 430 << 460 << 0 << 0 << 0 << 10.0 << false;
        QTest::newRow("audio left out on purpose") << 250 << 430 << 460 << 30 << 0 << 0 << 10.0 << true;
        QTest::newRow("a presentation time twice") << 250 << 430 << 430 << 0 << 1 << 0 << 10.0 << false;
        QTest::newRow("two frames squeezed: jitter") << 250 << 430 << 430 << 0 << 0 << 2 << 10.0 << true;
        QTest::newRow("many frames squeezed") << 250 << 430 << 430 << 0 << 0 << 100 << 10.0 << false;
        QTest::newRow("output shorter than written") << 250 << 430 << 430 << 0 << 0 << 0 << 5.0 << false;
    }
    void checkRefusesWhatIsNotWhole()
    {
        QFETCH(int, outVideo);
        QFETCH(int, outAudio);
        QFETCH(int, readAudio);
        QFETCH(int, leftOutAudio);
        QFETCH(int, duplicates);
        QFETCH(int, squeezed);
        QFETCH(double, outSeconds);
        QFETCH(bool, passes);
        RemuxRun run;
        run.ok = true;
        run.own_reader = true;
        run.video = 250;
        run.audio = 430;
        run.read[kFlvVideo] = 250;
        run.read[kFlvAudio] = readAudio;
        run.left_out[kFlvAudio] = leftOutAudio;
        run.duplicates = duplicates;
        run.squeezed = squeezed;
        run.written_seconds = 10.0;
        run.input_seconds = 10.0;
        OutputCounts counts;
        counts.ok = true;
        counts.video = outVideo;
        counts.audio = outAudio;
        counts.seconds = outSeconds;
        const QString why = remuxCheck(run, counts);
        QVERIFY2(why.isEmpty() == passes, qPrintable(why));
    }
};

QTEST_GUILESS_MAIN(TestOddStreams)
#include "tst_odd_streams.moc"
