// The timestamp repair on frames made here: what each kind of broken time line becomes, judged by
// the one thing a viewer sees, the place of every frame beside the others.

#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "record/timestamp_repair.h"

namespace {

struct Frame
{
    int track = kFlvVideo;
    std::int64_t truth = 0; // where the frame belongs, ms (presentation time for video)
    std::uint32_t ts = 0;   // what the stream says
    std::int32_t cts = 0;
    bool restart = false;
};

struct Out
{
    int track;
    std::int64_t truth;
    std::int64_t dts;
    std::int64_t pts;
};

FlvUnit unitOf(const Frame &f)
{
    FlvUnit u;
    u.kind = FlvUnit::Kind::Frame;
    u.track = f.track;
    u.codec = f.track == kFlvVideo ? FlvCodec::H264 : FlvCodec::Aac;
    u.ts = f.ts;
    u.cts = f.cts;
    u.keyframe = true;
    u.after_header = f.restart;
    // The frame's true time rides in its bytes, to be found again at the output.
    u.tag = std::string(11, '\0') + std::to_string(f.truth);
    u.payload_offset = 11;
    return u;
}

FlvUnit metaWithFrameRate(double fps)
{
    FlvUnit u;
    u.kind = FlvUnit::Kind::Meta;
    std::string tag(11, '\0');
    tag += std::string("\x02\0\x0aonMetaData\x08\0\0\0\x01", 18);
    tag += std::string("\0\x09"
                       "framerate\0",
                       12);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &fps, sizeof bits);
    for (int i = 7; i >= 0; --i)
        tag.push_back(static_cast<char>((bits >> (i * 8)) & 0xff));
    u.tag = tag;
    u.payload_offset = 11;
    return u;
}

FlvUnit aacConfig()
{
    // An AAC tag with its AudioSpecificConfig: LC, 44.1 kHz, stereo.
    FlvUnit u;
    const std::string tag = std::string("\x08\0\0\x04\0\0\0\0\0\0\0", 11) + std::string("\xaf\0\x12\x10", 4);
    FlvReader::unpack(std::string(tag), u);
    return u;
}

constexpr double kAudioMs = 1024.0 * 1000.0 / 44100.0;

// 10 s of 25 frames a second and AAC at 44.1 kHz, interleaved by time; B-frames when asked
// (decode order I P B B, presentation two frames later than decode).
std::vector<Frame> source(bool bframes = false)
{
    std::vector<Frame> frames;
    const int videoFrames = 250;
    const int audioFrames = static_cast<int>(10000 / kAudioMs);
    int v = 0, a = 0;
    while (v < videoFrames || a < audioFrames) {
        const double vt = v * 40.0, at = a * kAudioMs;
        if (v < videoFrames && (a >= audioFrames || vt <= at)) {
            Frame f;
            f.track = kFlvVideo;
            f.ts = static_cast<std::uint32_t>(vt);
            if (bframes) {
                // Presentation order within each group of three after the first frame: P B B.
                const int k = v == 0 ? 0 : (v - 1) % 3;
                const int display = v == 0 ? 0 : k == 0 ? v + 2 : v - 1;
                f.cts = static_cast<std::int32_t>(display * 40 - v * 40 + 80);
                f.truth = display * 40 + 80;
            } else {
                f.truth = static_cast<std::int64_t>(vt);
            }
            frames.push_back(f);
            ++v;
        } else {
            Frame f;
            f.track = kFlvAudio;
            f.ts = static_cast<std::uint32_t>(std::lround(at));
            f.truth = std::lround(at);
            frames.push_back(f);
            ++a;
        }
    }
    return frames;
}

std::vector<Out> run(const std::vector<Frame> &frames, TimestampRepair *report = nullptr, bool configs = false)
{
    std::vector<Out> out;
    TimestampRepair repair([&](FlvUnit &u, std::int64_t dts) {
        const std::int64_t truth = std::stoll(std::string(u.payload(), u.payload_size()));
        out.push_back({u.track, truth, dts, u.track == kFlvVideo ? dts + u.cts : dts});
    });
    if (configs) {
        repair.config(metaWithFrameRate(25));
        repair.config(aacConfig());
    }
    for (const Frame &f : frames) {
        if (f.restart)
            repair.breakHere();
        repair.push(unitOf(f));
    }
    repair.finish();
    if (report)
        *report = repair;
    return out;
}

// How far the frames' places beside each other moved: the spread of (output - truth).
std::int64_t spread(const std::vector<Out> &out)
{
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const Out &o : out) {
        lo = std::min(lo, o.pts - o.truth);
        hi = std::max(hi, o.pts - o.truth);
    }
    return out.empty() ? 0 : hi - lo;
}

} // namespace

class TestTimestampRepair final : public QObject
{
    Q_OBJECT

private slots:
    // Time lines broken on one track or both; every frame comes out, in its place beside the
    // others (within 100 ms), each track's decode times rising and no presentation time twice.
    void keepsTheRelation_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("breaks");
        QTest::newRow("clean") << "clean" << 0;
        QTest::newRow("audio -5 s") << "audio-5" << 1;
        QTest::newRow("video +1 h") << "video+1h" << 1;
        QTest::newRow("audio +1 h") << "audio+1h" << 1;
        QTest::newRow("video -5 s") << "video-5" << 1;
        QTest::newRow("both back to 0") << "both0" << 2;
        QTest::newRow("jitter: video 30 ms back once") << "jitter" << 0;
        QTest::newRow("all-zero timestamps") << "zero" << 0;
        QTest::newRow("audio timestamps all zero") << "audioZero" << 0;
        QTest::newRow("video timestamps all zero") << "videoZero" << 0;
        QTest::newRow("B-frames, negative composition offsets") << "negcts" << 0;
        QTest::newRow("audio gap of 3 s (a real gap)") << "gap" << 0;
    }
    void keepsTheRelation()
    {
        QFETCH(QString, shape);
        QFETCH(int, breaks);
        std::vector<Frame> frames = source(shape == QLatin1String("negcts"));
        std::size_t expected = frames.size();
        for (Frame &f : frames) {
            const bool late = f.truth >= 5000;
            const bool video = f.track == kFlvVideo;
            if (shape == QLatin1String("audio-5") && late && !video)
                f.ts -= 5000;
            if (shape == QLatin1String("video+1h") && late && video)
                f.ts += 3600000;
            if (shape == QLatin1String("audio+1h") && late && !video)
                f.ts += 3600000;
            if (shape == QLatin1String("video-5") && late && video)
                f.ts -= 5000;
            if (shape == QLatin1String("both0") && late)
                f.ts -= 5000 - 40 * 30; // back to a little after the start, both tracks
            if (shape == QLatin1String("zero") || (shape == QLatin1String("audioZero") && !video) ||
                (shape == QLatin1String("videoZero") && video))
                f.ts = 0;
            if (shape == QLatin1String("negcts") && video) {
                // A stream that stamps decode times later and composition offsets below zero.
                f.ts += 80;
                f.cts -= 80;
            }
        }
        if (shape == QLatin1String("jitter")) {
            for (Frame &f : frames)
                if (f.track == kFlvVideo && f.truth == 4000)
                    f.ts -= 70; // 30 ms before the frame ahead of it
        }
        if (shape == QLatin1String("gap")) {
            frames.erase(std::remove_if(
                             frames.begin(), frames.end(),
                             [](const Frame &f) { return f.track == kFlvAudio && f.truth >= 4000 && f.truth < 7000; }),
                         frames.end());
            expected = frames.size();
        }
        TimestampRepair report([](FlvUnit &, std::int64_t) {});
        const std::vector<Out> out = run(frames, &report, true);
        QCOMPARE(out.size(), expected);
        QCOMPARE(report.breaks(), breaks); // a step back on both tracks is a break of each
        const std::int64_t moved = spread(out);
        // Within a frame or two of where it belongs: the relation never drifts by more than 100 ms.
        QVERIFY2(moved <= 100, qPrintable(QStringLiteral("spread %1 ms").arg(moved)));
        std::int64_t last[2] = {-1, -1};
        std::set<std::int64_t> pts[2];
        for (const Out &o : out) {
            QVERIFY2(o.dts > last[o.track], qPrintable(QStringLiteral("%1 after %2").arg(o.dts).arg(last[o.track])));
            last[o.track] = o.dts;
            QVERIFY(o.pts >= o.dts);
            QVERIFY2(pts[o.track].insert(o.pts).second, qPrintable(QStringLiteral("pts %1 twice").arg(o.pts)));
        }
        if (shape == QLatin1String("zero") || shape == QLatin1String("audioZero") ||
            shape == QLatin1String("videoZero")) {
            // Times made from the frame rate and the sample count: 10 s, not 1.
            QVERIFY2(last[kFlvVideo] >= 9900 && last[kFlvAudio] >= 9900,
                     qPrintable(QStringLiteral("%1 %2").arg(last[0]).arg(last[1])));
            QVERIFY(report.synthesized() > 0);
        }
        QVERIFY(report.squeezed() <= 1);
    }

    // A small step back of one track is jitter, not a break: the frames after it stay where the
    // stream put them.
    void jitterIsNoBreak()
    {
        std::vector<Frame> frames = source();
        for (Frame &f : frames)
            if (f.track == kFlvVideo && f.truth == 4000)
                f.ts -= 60;
        TimestampRepair report([](FlvUnit &, std::int64_t) {});
        const std::vector<Out> out = run(frames, &report);
        QCOMPARE(report.breaks(), 0);
        QCOMPARE(report.squeezed(), 1);
        const std::int64_t base = out.front().pts - out.front().truth;
        for (const Out &o : out)
            if (o.truth != 4000)
                QCOMPARE(o.pts - o.truth, base);
    }

    // A restarted CDN sends a little of the same time again: the frames the restart puts at or
    // before their track's last one are left out, not squeezed in after it.
    void restartOverlapIsLeftOut()
    {
        std::vector<Frame> frames;
        for (const Frame &f : source())
            if (f.truth < 5000)
                frames.push_back(f);
        // The new connection: audio from 0, video from 200 ms (the CDN starts with older audio).
        std::vector<Frame> again = source();
        bool first = true;
        int overlap = 0;
        for (Frame f : again) {
            if (f.truth >= 3000)
                break;
            if (f.track == kFlvVideo && f.truth < 200)
                continue;
            f.restart = first;
            first = false;
            if (f.track == kFlvAudio && f.truth < 200)
                ++overlap;
            frames.push_back(f);
        }
        TimestampRepair report([](FlvUnit &, std::int64_t) {});
        const std::vector<Out> out = run(frames, &report);
        QVERIFY(overlap > 3);
        QVERIFY2(report.dropped(kFlvAudio) >= overlap - 1,
                 qPrintable(QStringLiteral("%1 of %2").arg(report.dropped(kFlvAudio)).arg(overlap)));
        QCOMPARE(report.dropped(kFlvVideo), 0);
        QCOMPARE(report.squeezed(), 0);
        std::int64_t last[2] = {-1, -1};
        for (const Out &o : out) {
            if (last[o.track] >= 0)
                QVERIFY2(o.dts - last[o.track] >= 10,
                         qPrintable(QStringLiteral("%1 after %2").arg(o.dts).arg(last[o.track])));
            last[o.track] = o.dts;
        }
    }
};

QTEST_GUILESS_MAIN(TestTimestampRepair)
#include "tst_timestamp_repair.moc"
