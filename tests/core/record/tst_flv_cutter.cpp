// The FLV cutter on real FLV made by ffmpeg: every byte passes in order, cuts fall on tags (a
// change of the codec configuration, a split at a keyframe), a timestamp reset, a leap or a CDN
// restart with the same configuration cuts nothing, and every segment after a cut starts with the
// headers it needs to play on its own.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>
#include <vector>

#include "hevc_flv.h"
#include "record/flv_cutter.h"
#include "record/save_video.h"
#include "record_test_support.h"

using namespace recordtest;

namespace {

struct Tag
{
    int type = 0;
    std::uint32_t ts = 0;
    int offset = 0; // of the tag header in its file
    int size = 0;   // whole tag with its trailing size
    bool keyframe = false;
    bool sequence = false;
};

std::uint32_t be24(const QByteArray &b, int at)
{
    return (std::uint32_t(std::uint8_t(b[at])) << 16) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8) |
           std::uint8_t(b[at + 2]);
}

// The tags of a plain FLV file (one header).
std::vector<Tag> tagsOf(const QByteArray &flv, int from = -1)
{
    std::vector<Tag> tags;
    int at = from >= 0 ? from : static_cast<int>(be24(flv, 5) << 8 | std::uint8_t(flv[8])) + 4;
    while (at + 11 <= flv.size()) {
        Tag t;
        t.type = flv[at] & 0x1f;
        const int size = static_cast<int>(be24(flv, at + 1));
        t.ts = be24(flv, at + 4) | (std::uint32_t(std::uint8_t(flv[at + 7])) << 24);
        t.offset = at;
        t.size = 11 + size + 4;
        const std::uint8_t b0 = size > 0 ? std::uint8_t(flv[at + 11]) : 0;
        const std::uint8_t b1 = size > 1 ? std::uint8_t(flv[at + 12]) : 0xff;
        if (t.type == 9) {
            t.keyframe = (b0 >> 4) == 1;
            t.sequence = b1 == 0;
        } else if (t.type == 8) {
            t.sequence = (b0 >> 4) == 10 && b1 == 0;
        }
        tags.push_back(t);
        at += t.size;
    }
    return tags;
}

// `flv` with every tag's timestamp moved by `shift` ms.
QByteArray shifted(QByteArray flv, std::int64_t shift)
{
    for (const Tag &t : tagsOf(flv)) {
        const auto ts = static_cast<std::uint32_t>(std::int64_t(t.ts) + shift);
        flv[t.offset + 4] = char((ts >> 16) & 0xff);
        flv[t.offset + 5] = char((ts >> 8) & 0xff);
        flv[t.offset + 6] = char(ts & 0xff);
        flv[t.offset + 7] = char((ts >> 24) & 0xff);
    }
    return flv;
}

QByteArray bodyOf(const QByteArray &flv)
{
    return flv.mid(13);
}

struct Run
{
    std::vector<QByteArray> segments{QByteArray()};
    std::vector<FlvCutter::Cut> cuts;
    std::vector<double> media; // of each segment that ended at a cut, then of the last
};

// Feeds `input` in pieces of `chunk` bytes; asks for a split once `splitAfter` bytes went in.
Run feed(const QByteArray &input, int chunk, int splitAfter = -1)
{
    FlvCutter cutter;
    Run run;
    auto write = [&run](const char *p, std::size_t n) {
        run.segments.back().append(p, static_cast<int>(n));
        return true;
    };
    auto cut = [&run, &cutter](FlvCutter::Cut kind) {
        run.cuts.push_back(kind);
        run.media.push_back(cutter.mediaSeconds());
        run.segments.emplace_back();
        return true;
    };
    for (int at = 0; at < input.size(); at += chunk) {
        if (splitAfter >= 0 && at >= splitAfter && run.cuts.empty())
            cutter.requestSplit();
        const int n = std::min(chunk, static_cast<int>(input.size()) - at);
        if (!cutter.feed(input.constData() + at, static_cast<std::size_t>(n), write, cut))
            break;
    }
    cutter.flushHeld(write);
    run.media.push_back(cutter.mediaSeconds());
    return run;
}

// The header a cut segment starts with: the FLV header, metadata and the two sequence headers
// of `source`, in that order, each tag as long as in the source.
int keptHeaderLength(const QByteArray &source)
{
    int length = 13;
    bool meta = false, video = false, audio = false;
    for (const Tag &t : tagsOf(source)) {
        if (t.type == 18 && !meta) {
            meta = true;
            length += t.size;
        } else if (t.type == 9 && t.sequence && !video) {
            video = true;
            length += t.size;
        } else if (t.type == 8 && t.sequence && !audio) {
            audio = true;
            length += t.size;
        }
    }
    return length;
}

} // namespace

class TestFlvCutter final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_a; // 6 s, keyframe every second
    QByteArray m_b; // 4 s

    std::optional<flvfixture::Elementary> m_hd;    // 10 s at 640x360: another configuration
    std::optional<flvfixture::Elementary> m_gop20; // 30 s, a keyframe every 20 s

    // Writes `bytes` to a file, remuxes it as the recorder does, and asks ffprobe what the MP4
    // holds (an FLV's own duration is what its metadata claims).
    Probe probeBytes(const QByteArray &bytes, const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        f.close();
        const QString mp4 = path + QStringLiteral(".mp4");
        QFile::remove(mp4);
        if (remuxFile(path, mp4).result != RemuxResult::Saved)
            return {};
        return probe(mp4);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (auto [seconds, name, out] : {std::make_tuple(6, "a.flv", &m_a), std::make_tuple(4, "b.flv", &m_b)}) {
            const QString path = makeFlv(m_dir.path(), seconds, QString::fromLatin1(name));
            QVERIFY(!path.isEmpty());
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            *out = f.readAll();
        }
        QVERIFY(m_a.startsWith("FLV"));
        m_hd = flvfixture::encode(m_dir.path(), 10, QStringLiteral("libx264"), QStringLiteral("640x360"));
        QVERIFY(m_hd);
        m_gop20 = flvfixture::encode(m_dir.path(), 30, QStringLiteral("libx264"), QStringLiteral("320x240"), 500);
        QVERIFY(m_gop20);
    }

    void chunks_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::newRow("1 byte") << 1;
        QTest::newRow("7 bytes") << 7;
        QTest::newRow("13 bytes") << 13;
        QTest::newRow("1024 bytes") << 1024;
        QTest::newRow("whole") << (1 << 30);
    }

    void everyBytePassesWithoutACut_data() { chunks_data(); }
    void everyBytePassesWithoutACut()
    {
        QFETCH(int, chunk);
        const Run run = feed(m_a, chunk);
        QCOMPARE(run.cuts.size(), 0u);
        QVERIFY(run.segments.front() == m_a);
        // 6 s at 25 frames: the last frame starts 0.96 s before the end, the audio a little later.
        QVERIFY2(run.media.back() > 5.8 && run.media.back() < 6.2, qPrintable(QString::number(run.media.back())));
    }

    void splitFallsOnTheNextKeyframe_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::newRow("1 byte") << 1;
        QTest::newRow("7 bytes") << 7;
        QTest::newRow("13 bytes") << 13;
        QTest::newRow("1024 bytes") << 1024;
    }
    void splitFallsOnTheNextKeyframe()
    {
        QFETCH(int, chunk);
        const int askAt = m_a.size() / 2;
        const Run run = feed(m_a, chunk, askAt);
        QCOMPARE(run.cuts, std::vector<FlvCutter::Cut>{FlvCutter::Cut::Split});
        QCOMPARE(run.segments.size(), 2u);
        // The first segment is the source up to a keyframe tag at or after the request.
        const QByteArray &first = run.segments[0];
        QVERIFY(m_a.startsWith(first));
        const std::vector<Tag> tags = tagsOf(m_a);
        const auto at = std::find_if(tags.begin(), tags.end(), [&](const Tag &t) { return t.offset == first.size(); });
        QVERIFY2(at != tags.end(), "the cut is not at a tag");
        QVERIFY(at->type == 9 && at->keyframe && !at->sequence);
        QVERIFY(first.size() >= askAt - chunk - 11);
        // The second: the kept headers, then the rest of the source from that keyframe on.
        const QByteArray &second = run.segments[1];
        const int header = keptHeaderLength(m_a);
        QVERIFY(second.startsWith("FLV"));
        QVERIFY(second.mid(header) == m_a.mid(first.size()));
        // The kept tags carry the time of the keyframe, so nothing in the file goes back.
        for (const Tag &t : tagsOf(second.left(header)))
            QCOMPARE(t.ts, at->ts);
        // Each plays on its own with both streams, and the two add up to the source.
        const Probe p1 = probeBytes(first, QStringLiteral("s1.flv"));
        const Probe p2 = probeBytes(second, QStringLiteral("s2.flv"));
        QVERIFY(p1.ok && p2.ok);
        QCOMPARE(p1.video + p2.video, 2);
        QCOMPARE(p1.audio + p2.audio, 2);
        QVERIFY2(qAbs(p1.duration + p2.duration - 6.0) < 0.2,
                 qPrintable(QStringLiteral("%1 + %2").arg(p1.duration).arg(p2.duration)));
        QVERIFY2(qAbs(run.media[0] + run.media[1] - 6.0) < 0.2,
                 qPrintable(QStringLiteral("%1 + %2").arg(run.media[0]).arg(run.media[1])));
    }

    // A clock that starts again, one that leaps, a CDN restart with the same sequence headers:
    // no cut; the timestamps say 6 s and 4 s, and the remux makes one file of both.
    void restartsDoNotCut_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("chunk");
        // b's body after a's, timestamps from 0 again: a reset of the CDN's clock.
        const QByteArray reset = m_a + bodyOf(m_b);
        const QByteArray leap = m_a + bodyOf(shifted(m_b, 60000));
        const QByteArray header = m_a + m_b;
        for (int chunk : {1, 5, 1024}) {
            QTest::addRow("reset, %d", chunk) << reset << chunk;
            QTest::addRow("leap, %d", chunk) << leap << chunk;
            QTest::addRow("second header, %d", chunk) << header << chunk;
        }
    }
    void restartsDoNotCut()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, chunk);
        const Run run = feed(input, chunk);
        QCOMPARE(run.cuts.size(), 0u);
        QVERIFY(run.segments.front() == input);
        QVERIFY2(qAbs(run.media.back() - 10.0) < 0.3, qPrintable(QString::number(run.media.back())));
        const Probe p = probeBytes(input, QStringLiteral("restart.flv"));
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        QVERIFY2(qAbs(p.duration - 10.0) < 0.3, qPrintable(QString::number(p.duration)));
    }

    // A sequence header unlike the kept one after media, with or without a new FLV header before
    // it, cuts at the next media tag: the first segment ends with the new headers (which its remux
    // leaves out), the second starts with them.
    void configChangeCuts_data()
    {
        QTest::addColumn<bool>("newHeader");
        QTest::addColumn<int>("chunk");
        for (int chunk : {1, 7, 1024}) {
            QTest::addRow("new sequence headers, %d", chunk) << false << chunk;
            QTest::addRow("new FLV header and sequence headers, %d", chunk) << true << chunk;
        }
    }
    void configChangeCuts()
    {
        QFETCH(bool, newHeader);
        QFETCH(int, chunk);
        flvfixture::Options o;
        o.fileHeader = newHeader;
        o.shiftMs = newHeader ? 0 : 6000;
        const QByteArray tail = flvfixture::writeFlv(*m_hd, o);
        const QByteArray input = m_a + tail;
        const Run run = feed(input, chunk);
        QCOMPARE(run.cuts, std::vector<FlvCutter::Cut>{FlvCutter::Cut::ConfigChange});
        QCOMPARE(run.segments.size(), 2u);
        // The new headers (and the FLV header) end the first segment; its media is a's.
        const std::vector<Tag> tailTags = tagsOf(tail, newHeader ? 13 : 0);
        QVERIFY(tailTags.size() > 3 && tailTags[0].sequence && tailTags[1].sequence && !tailTags[2].sequence);
        const int firstMedia = int(m_a.size()) + tailTags[2].offset;
        QVERIFY(run.segments[0] == input.left(firstMedia));
        QVERIFY2(qAbs(run.media[0] - 6.0) < 0.15, qPrintable(QString::number(run.media[0])));
        // The second: an FLV header, the metadata kept, the two new sequence headers, the rest.
        const QByteArray &second = run.segments[1];
        QVERIFY(second.startsWith("FLV"));
        const std::vector<Tag> kept = tagsOf(second);
        std::vector<Tag> sequences;
        for (const Tag &t : kept)
            if (t.sequence && t.offset < second.size() - (input.size() - firstMedia))
                sequences.push_back(t);
        QCOMPARE(sequences.size(), 2u);
        QVERIFY(second.mid(sequences[0].offset + 11, sequences[0].size - 15) ==
                tail.mid(tailTags[0].offset + 11, tailTags[0].size - 15));
        QVERIFY(second.endsWith(input.mid(firstMedia)));
        QVERIFY2(qAbs(run.media[1] - 10.0) < 0.15, qPrintable(QString::number(run.media[1])));
        const Probe p1 = probeBytes(run.segments[0], QStringLiteral("c1.flv"));
        const Probe p2 = probeBytes(second, QStringLiteral("c2.flv"));
        QVERIFY(p1.ok && p2.ok);
        QVERIFY2(qAbs(p1.duration - 6.0) < 0.2, qPrintable(QString::number(p1.duration)));
        QVERIFY2(qAbs(p2.duration - 10.0) < 0.2, qPrintable(QString::number(p2.duration)));
    }

    // The same sequence headers again (a CDN repeats them) cut nothing.
    void repeatedSequenceHeadersDoNotCut()
    {
        flvfixture::Options o;
        o.fileHeader = false;
        o.shiftMs = 6000;
        const QByteArray again = m_a + flvfixture::writeFlv(*m_hd, o);
        flvfixture::Options first;
        first.toMs = 5000;
        flvfixture::Options rest;
        rest.fileHeader = false;
        rest.fromMs = 5000;
        rest.shiftMs = 5000;
        const QByteArray input = flvfixture::writeFlv(*m_hd, first) + flvfixture::writeFlv(*m_hd, rest);
        const Run run = feed(input, 1024);
        QCOMPARE(run.cuts.size(), 0u);
        QVERIFY(run.segments.front() == input);
        QCOMPARE(feed(again, 1024).cuts, std::vector<FlvCutter::Cut>{FlvCutter::Cut::ConfigChange});
    }

    // A split asked long into a segment, or across a leap in the timestamps, still waits for a
    // video keyframe, however far away it is.
    void splitWaitsForAKeyframe_data()
    {
        QTest::addColumn<int>("askAtMs");
        QTest::addColumn<int>("leapAtMs"); // -1: none
        QTest::newRow("asked 1 s in") << 1000 << -1;
        QTest::newRow("asked 12 s in") << 12000 << -1;
        QTest::newRow("asked 12 s in, a 30 s leap after") << 12000 << 13000;
    }
    void splitWaitsForAKeyframe()
    {
        QFETCH(int, askAtMs);
        QFETCH(int, leapAtMs);
        QByteArray input;
        if (leapAtMs < 0) {
            input = flvfixture::writeFlv(*m_gop20);
        } else {
            flvfixture::Options before;
            before.toMs = leapAtMs;
            flvfixture::Options after;
            after.fileHeader = after.sequenceHeaders = false;
            after.fromMs = leapAtMs;
            after.shiftMs = leapAtMs + 30000;
            input = flvfixture::writeFlv(*m_gop20, before) + flvfixture::writeFlv(*m_gop20, after);
        }
        int askAt = -1;
        for (const Tag &t : tagsOf(input))
            if (t.ts >= std::uint32_t(askAtMs)) {
                askAt = t.offset;
                break;
            }
        QVERIFY(askAt > 0);
        const Run run = feed(input, 1024, askAt);
        QCOMPARE(run.cuts, std::vector<FlvCutter::Cut>{FlvCutter::Cut::Split});
        const std::vector<Tag> tags = tagsOf(input);
        const auto at =
            std::find_if(tags.begin(), tags.end(), [&](const Tag &t) { return t.offset == run.segments[0].size(); });
        QVERIFY2(at != tags.end(), "the cut is not at a tag");
        QVERIFY(at->type == 9 && at->keyframe && !at->sequence);
        // The keyframe at 20 s of the source (its audio delay moves it by a frame).
        const int expected = leapAtMs < 0 ? 20000 : 50000;
        QVERIFY2(qAbs(int(at->ts) - expected) < 40, qPrintable(QString::number(at->ts)));
    }

    // Enhanced FLV (hvc1): the frame type is the three bits after IsExHeader, and a SequenceStart
    // is told by its packet type alone (its second byte is the FourCC), so the split falls on a
    // keyframe and the second segment starts with the hvcC it needs.
    void enhancedFlvSplitsAtAKeyframe()
    {
        const auto hevc = flvfixture::encode(m_dir.path(), 4, QStringLiteral("libx265"));
        QVERIFY(hevc);
        flvfixture::Options o;
        o.tags = flvfixture::VideoTags::Enhanced;
        const QByteArray input = flvfixture::writeFlv(*hevc, o);
        const Run run = feed(input, 1024, input.size() / 2);
        QCOMPARE(run.cuts, std::vector<FlvCutter::Cut>{FlvCutter::Cut::Split});
        const int cut = run.segments[0].size();
        QVERIFY(cut < input.size());
        const std::uint8_t b0 = std::uint8_t(input[cut + 11]);
        QCOMPARE(input[cut] & 0x1f, 9);
        QCOMPARE(b0 & 0xf0, 0x90); // IsExHeader, keyframe
        // The kept headers: the FLV header, then the Enhanced SequenceStart and the AAC config.
        const QByteArray &second = run.segments[1];
        QVERIFY(second.startsWith("FLV"));
        QCOMPARE(std::uint8_t(second[13 + 11]), std::uint8_t(0x90));
        QCOMPARE(second.mid(13 + 12, 4), QByteArray("hvc1"));
        const Probe p1 = probeBytes(run.segments[0], QStringLiteral("ex1.flv"));
        const Probe p2 = probeBytes(second, QStringLiteral("ex2.flv"));
        QVERIFY(p1.ok && p2.ok);
        QCOMPARE(p1.video + p2.video, 2);
        QCOMPARE(p1.audio + p2.audio, 2);
        QVERIFY2(qAbs(p1.duration + p2.duration - 4.0) < 0.2,
                 qPrintable(QStringLiteral("%1 + %2").arg(p1.duration).arg(p2.duration)));
    }

    // Garbage between tags, or a tag whose DataSize is not its own: the cutter finds the tags
    // again, so that a later split still falls on a keyframe and the media time still counts.
    void findsTheTagsAgain_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("chunk");
        const std::vector<Tag> tags = tagsOf(m_a);
        const auto middle = std::find_if(tags.begin() + static_cast<std::ptrdiff_t>(tags.size() / 2), tags.end(),
                                         [](const Tag &t) { return t.type == 9 && !t.keyframe; });
        QByteArray garbage;
        for (int i = 0; i < 57; ++i)
            garbage.append(char((i * 91 + 7) & 0xff));
        const QByteArray withGarbage = m_a.left(middle->offset) + garbage + m_a.mid(middle->offset);
        QByteArray hugeSize = m_a;
        hugeSize[middle->offset + 1] = hugeSize[middle->offset + 2] = hugeSize[middle->offset + 3] = char(0xff);
        for (int chunk : {1, 7, 1024}) {
            QTest::addRow("57 garbage bytes, %d", chunk) << withGarbage << chunk;
            QTest::addRow("a bogus huge DataSize, %d", chunk) << hugeSize << chunk;
        }
    }
    void findsTheTagsAgain()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, chunk);
        const Run run = feed(input, chunk, input.size() * 3 / 4);
        QCOMPARE(run.cuts, std::vector<FlvCutter::Cut>{FlvCutter::Cut::Split});
        const QByteArray &first = run.segments[0];
        QVERIFY(input.startsWith(first));
        const int cut = first.size();
        QVERIFY(cut >= input.size() * 3 / 4 - chunk - 11);
        QCOMPARE(input[cut] & 0x1f, 9);
        QCOMPARE(std::uint8_t(input[cut + 11]) >> 4, 1);
        QVERIFY(run.segments[1].mid(keptHeaderLength(m_a)) == input.mid(cut));
        QVERIFY2(qAbs(run.media[0] + run.media[1] - 6.0) < 0.2,
                 qPrintable(QStringLiteral("%1 + %2").arg(run.media[0]).arg(run.media[1])));
    }

    // In a stream that flags no keyframe, a split waits kKeyframeWaitMs of media time from when it
    // was asked, not from the segment's start.
    void splitWithoutKeyframesWaitsFromTheRequest_data()
    {
        QTest::addColumn<int>("askAtMs");
        QTest::newRow("asked 1 s in") << 1000;
        QTest::newRow("asked 15 s in") << 15000;
    }
    void splitWithoutKeyframesWaitsFromTheRequest()
    {
        QFETCH(int, askAtMs);
        QByteArray input = flvfixture::writeFlv(*m_gop20);
        for (const Tag &t : tagsOf(input))
            if (t.type == 9 && !t.sequence)
                input[t.offset + 11] = char((input[t.offset + 11] & 0x0f) | 0x20);
        int askAt = -1;
        for (const Tag &t : tagsOf(input))
            if (t.ts >= std::uint32_t(askAtMs)) {
                askAt = t.offset;
                break;
            }
        QVERIFY(askAt > 0);
        const Run run = feed(input, 1024, askAt);
        QCOMPARE(run.cuts, std::vector<FlvCutter::Cut>{FlvCutter::Cut::Split});
        const std::vector<Tag> tags = tagsOf(input);
        const auto at =
            std::find_if(tags.begin(), tags.end(), [&](const Tag &t) { return t.offset == run.segments[0].size(); });
        QVERIFY(at != tags.end() && at->type == 9);
        const int expected = askAtMs + int(FlvCutter::kKeyframeWaitMs);
        QVERIFY2(int(at->ts) >= expected - 1100 && int(at->ts) <= expected + 100, qPrintable(QString::number(at->ts)));
    }

    // An audio-only broadcast splits at an audio tag, also when its FLV header announces video.
    void audioOnlySplits_data()
    {
        QTest::addColumn<int>("headerFlags");
        QTest::newRow("header says audio") << 4;
        QTest::newRow("header says audio and video") << 5;
    }
    void audioOnlySplits()
    {
        QFETCH(int, headerFlags);
        const QString path = m_dir.filePath(QStringLiteral("audio.flv"));
        if (!QFile::exists(path)) {
            QProcess ffmpeg;
            ffmpeg.setStandardInputFile(QProcess::nullDevice());
            ffmpeg.start(QStringLiteral("ffmpeg"),
                         {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                          QStringLiteral("-i"), QStringLiteral("sine=frequency=440"), QStringLiteral("-t"),
                          QStringLiteral("8"), QStringLiteral("-c:a"), QStringLiteral("aac"), path});
            QVERIFY(ffmpeg.waitForFinished(waitMs(60000)) && ffmpeg.exitCode() == 0);
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray input = f.readAll();
        input[4] = char(headerFlags);
        const Run run = feed(input, 1024, input.size() / 2);
        QCOMPARE(run.cuts, std::vector<FlvCutter::Cut>{FlvCutter::Cut::Split});
        QVERIFY2(run.media[0] > 3.0 && run.media[0] < 5.5, qPrintable(QString::number(run.media[0])));
        QVERIFY2(qAbs(run.media[0] + run.media[1] - 8.0) < 0.2,
                 qPrintable(QStringLiteral("%1 + %2").arg(run.media[0]).arg(run.media[1])));
        const Probe p1 = probeBytes(run.segments[0], QStringLiteral("audio1.flv"));
        const Probe p2 = probeBytes(run.segments[1], QStringLiteral("audio2.flv"));
        QVERIFY(p1.ok && p2.ok);
        QCOMPARE(p1.audio + p2.audio, 2);
        QCOMPARE(p1.video + p2.video, 0);
    }

    void aBodyThatIsNotFlvPassesAsItIs()
    {
        QByteArray noise(50000, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<char>((i * 131) ^ (i >> 3));
        FlvCutter cutter;
        QByteArray out;
        int cuts = 0;
        QVERIFY(cutter.feed(
            noise.constData(), static_cast<std::size_t>(noise.size()),
            [&](const char *p, std::size_t n) {
                out.append(p, static_cast<int>(n));
                return true;
            },
            [&](FlvCutter::Cut) { return ++cuts, true; }));
        QVERIFY(cutter.off());
        QCOMPARE(cuts, 0);
        QVERIFY(out == noise);
        QCOMPARE(cutter.mediaSeconds(), -1.0);
    }

    void aCutThatSaysStopDropsTheRest()
    {
        FlvCutter cutter;
        QByteArray out;
        flvfixture::Options o;
        o.fileHeader = false;
        o.shiftMs = 6000;
        const QByteArray input = m_a + flvfixture::writeFlv(*m_hd, o);
        const bool more = cutter.feed(
            input.constData(), static_cast<std::size_t>(input.size()),
            [&](const char *p, std::size_t n) {
                out.append(p, static_cast<int>(n));
                return true;
            },
            [](FlvCutter::Cut) { return false; });
        QVERIFY(!more);
        QVERIFY(input.startsWith(out));
        QVERIFY(out.size() > m_a.size());
        QVERIFY(out.size() < input.size());
    }
};

QTEST_GUILESS_MAIN(TestFlvCutter)
#include "tst_flv_cutter.moc"
