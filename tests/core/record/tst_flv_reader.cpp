// The FLV tag reader on hand-made tags: what each kind of tag unpacks to, what is stepped over,
// and where the stream ends or breaks.

#include <QtTest>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "record/flv_reader.h"

namespace {

std::string be24(std::uint32_t v)
{
    return {static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}

std::string tag(int type, std::uint32_t ts, const std::string &body, std::uint32_t stream_id = 0)
{
    std::string t(1, static_cast<char>(type));
    t += be24(static_cast<std::uint32_t>(body.size())) + be24(ts & 0xffffff) +
         std::string(1, static_cast<char>(ts >> 24)) + be24(stream_id) + body;
    const auto size = static_cast<std::uint32_t>(t.size());
    return t + std::string(1, static_cast<char>(size >> 24)) + be24(size & 0xffffff);
}

const std::string kHeader("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13);

struct Read
{
    std::vector<FlvUnit> units;
    FlvReader::Status status = FlvReader::Status::Unit;
    std::uint64_t skipped = 0;
};

// Reads `bytes` in pieces of `step`.
Read readAll(const std::string &bytes, std::size_t step = 3)
{
    std::size_t at = 0;
    FlvReader reader([&](char *buffer, std::size_t max) {
        const std::size_t n = std::min({max, step, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return n;
    });
    Read r;
    FlvUnit unit;
    while ((r.status = reader.next(unit)) == FlvReader::Status::Unit)
        r.units.push_back(unit);
    r.skipped = reader.skipped();
    return r;
}

} // namespace

Q_DECLARE_METATYPE(FlvUnit::Kind)
Q_DECLARE_METATYPE(FlvCodec)
Q_DECLARE_METATYPE(FlvReader::Status)
Q_DECLARE_METATYPE(std::string)

class TestFlvReader final : public QObject
{
    Q_OBJECT

private slots:
    void unpacks_data()
    {
        QTest::addColumn<std::string>("tag");
        QTest::addColumn<FlvUnit::Kind>("kind");
        QTest::addColumn<FlvCodec>("codec");
        QTest::addColumn<int>("cts");
        QTest::addColumn<bool>("keyframe");
        QTest::addColumn<std::string>("payload");
        using K = FlvUnit::Kind;
        QTest::newRow("AVC sequence header") << tag(9, 0, std::string("\x17\0\0\0\0avcC", 9)) << K::Config
                                             << FlvCodec::H264 << 0 << true << std::string("avcC");
        QTest::newRow("AVC frame, negative composition time")
            << tag(9, 40, std::string("\x27\x01\xff\xff\xd8nal", 8)) << K::Frame << FlvCodec::H264 << -40 << false
            << std::string("nal");
        QTest::newRow("HEVC codec id 12 keyframe") << tag(9, 80, std::string("\x1c\x01\0\0\x50nal", 8)) << K::Frame
                                                   << FlvCodec::Hevc << 80 << true << std::string("nal");
        QTest::newRow("Enhanced hvc1 sequence start") << tag(9, 0, std::string("\x90hvc1hvcC", 9)) << K::Config
                                                      << FlvCodec::Hevc << 0 << true << std::string("hvcC");
        QTest::newRow("Enhanced hvc1 CodedFrames") << tag(9, 40, std::string("\xa1hvc1\0\0\x28nal", 11)) << K::Frame
                                                   << FlvCodec::Hevc << 40 << false << std::string("nal");
        QTest::newRow("Enhanced hvc1 CodedFramesX") << tag(9, 40, std::string("\x93hvc1nal", 8)) << K::Frame
                                                    << FlvCodec::Hevc << 0 << true << std::string("nal");
        QTest::newRow("Enhanced av01 CodedFrames: no composition time")
            << tag(9, 40,
                   std::string("\x91"
                               "av01obu",
                               8))
            << K::Frame << FlvCodec::Av1 << 0 << true << std::string("obu");
        QTest::newRow("AAC AudioSpecificConfig") << tag(8, 0, std::string("\xaf\0\x12\x10", 4)) << K::Config
                                                 << FlvCodec::Aac << 0 << true << std::string("\x12\x10");
        QTest::newRow("AAC frame") << tag(8, 23, std::string("\xaf\x01raw", 5)) << K::Frame << FlvCodec::Aac << 0
                                   << true << std::string("raw");
        QTest::newRow("MP3 frame") << tag(8, 26, std::string("\x2f\xff\xfb", 3)) << K::Frame << FlvCodec::Mp3 << 0
                                   << true << std::string("\xff\xfb");
        QTest::newRow("Speex: another codec")
            << tag(8, 20, std::string("\xb6spx", 4)) << K::Frame << FlvCodec::Other << 0 << true << std::string("spx");
        QTest::newRow("metadata") << tag(18, 0, std::string("\x02\0\x0aonMetaData", 13)) << K::Meta << FlvCodec::None
                                  << 0 << false << std::string("\x02\0\x0aonMetaData", 13);
    }
    void unpacks()
    {
        QFETCH(std::string, tag);
        QFETCH(FlvUnit::Kind, kind);
        QFETCH(FlvCodec, codec);
        QFETCH(int, cts);
        QFETCH(bool, keyframe);
        QFETCH(std::string, payload);
        const Read r = readAll(kHeader + tag);
        QCOMPARE(r.status, FlvReader::Status::End);
        QCOMPARE(r.units.size(), 1u);
        const FlvUnit &u = r.units[0];
        QCOMPARE(u.kind, kind);
        QCOMPARE(u.codec, codec);
        QCOMPARE(u.cts, cts);
        QCOMPARE(u.keyframe, keyframe);
        QCOMPARE(std::string(u.payload(), u.payload_size()), payload);
        QCOMPARE(u.tag, tag.substr(0, tag.size() - 4));
    }

    // Tags with nothing to keep are stepped over; the reading goes on after them.
    void stepsOver_data()
    {
        QTest::addColumn<std::string>("tag");
        QTest::newRow("AVC end of sequence") << tag(9, 0, std::string("\x17\x02\0\0\0", 5));
        QTest::newRow("command frame") << tag(9, 0, std::string("\x57\x01\0\0\0", 5));
        QTest::newRow("Enhanced multitrack packet") << tag(9, 0, std::string("\x96hvc1....", 9));
        QTest::newRow("Enhanced metadata packet") << tag(9, 0, std::string("\x94hvc1....", 9));
        QTest::newRow("encrypted") << tag(0x29, 0, std::string("\x17\x01\0\0\0nal", 8));
        QTest::newRow("empty video tag") << tag(9, 0, std::string());
        QTest::newRow("AVC frame without its data") << tag(9, 0, std::string("\x27\x01\0\0\0", 5));
    }
    void stepsOver()
    {
        QFETCH(std::string, tag);
        const std::string after = ::tag(8, 23, std::string("\xaf\x01raw", 5));
        const Read r = readAll(kHeader + tag + after);
        QCOMPARE(r.status, FlvReader::Status::End);
        QCOMPARE(r.skipped, 1u);
        QCOMPARE(r.units.size(), 1u);
        QCOMPARE(r.units[0].codec, FlvCodec::Aac);
    }

    // Where the tags end, and where the reading loses step and finds the tags again: the next
    // place where a tag header, its own trailing size and its timestamp agree.
    void endsAndResyncs_data()
    {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<FlvReader::Status>("status");
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("skippedBytes");
        QTest::addColumn<int>("lost");
        QTest::addColumn<int>("repaired");
        const std::string a = tag(8, 23, std::string("\xaf\x01raw", 5));
        const std::string b = tag(8, 46, std::string("\xaf\x01wav", 5));
        const auto withSize = [](std::string t, std::uint32_t size) { return t.replace(1, 3, be24(size)); };
        using S = FlvReader::Status;
        QTest::newRow("not FLV") << std::string("\x47\x40\0\x10 a transport stream") << S::NotFlv << 0 << 0 << 0 << 0;
        QTest::newRow("only a header") << kHeader << S::End << 0 << 0 << 0 << 0;
        QTest::newRow("cut inside the last tag") << kHeader + a + a.substr(0, 12) << S::Truncated << 1 << 12 << 0 << 0;
        QTest::newRow("a 16 MB tag that never comes")
            << kHeader + a + std::string("\x09\xff\xff\xff\0\0\0\0\0\0\0\x17", 12) << S::Truncated << 1 << 12 << 0 << 0;
        QTest::newRow("unknown tag type between tags")
            << kHeader + a + tag(7, 30, "x") + b << S::End << 2 << 16 << 0 << 0;
        QTest::newRow("stream id not 0") << kHeader + a + tag(8, 30, std::string("\xaf\x01raw", 5), 1) + b << S::End
                                         << 2 << 20 << 0 << 0;
        std::string wrong = a;
        wrong[wrong.size() - 1] = 0x42;
        QTest::newRow("wrong previous tag size: the tag is lost") << kHeader + wrong + b << S::End << 1 << 20 << 1 << 0;
        std::string zero = a;
        zero.replace(zero.size() - 4, 4, std::string(4, '\0'));
        QTest::newRow("previous tag size 0") << kHeader + zero << S::End << 1 << 0 << 0 << 0;
        std::string garbage;
        for (int i = 0; i < 57; ++i)
            garbage.push_back(static_cast<char>((i * 37 + 11) & 0xff));
        QTest::newRow("57 garbage bytes between tags") << kHeader + a + garbage + b << S::End << 2 << 57 << 0 << 0;
        QTest::newRow("bogus huge DataSize: the tag is kept")
            << kHeader + withSize(a, 0xffffff) + b << S::End << 2 << 0 << 0 << 1;
        QTest::newRow("a DataSize too large but possible")
            << kHeader + withSize(a, 30) + b + a + b << S::End << 4 << 0 << 0 << 1;
        QTest::newRow("a DataSize too small") << kHeader + withSize(a, 2) + b << S::End << 2 << 0 << 0 << 1;
        // A whole tag among the garbage whose time lies far from the stream's is no place to resume.
        QTest::newRow("a stray tag of another time")
            << kHeader + a + std::string("\x01\x02", 2) + tag(8, 900000, std::string("\xaf\x01zzz", 5)) + b << S::End
            << 2 << 22 << 0 << 0;
        QTest::newRow("garbage at the end") << kHeader + a + garbage << S::Truncated << 1 << 57 << 0 << 0;
    }
    void endsAndResyncs()
    {
        QFETCH(std::string, bytes);
        QFETCH(FlvReader::Status, status);
        QFETCH(int, units);
        QFETCH(int, skippedBytes);
        QFETCH(int, lost);
        QFETCH(int, repaired);
        for (std::size_t piece : {std::size_t(1), std::size_t(1024)}) {
            std::size_t at = 0;
            FlvReader reader([&](char *buffer, std::size_t max) {
                const std::size_t n = std::min({max, piece, bytes.size() - at});
                std::memcpy(buffer, bytes.data() + at, n);
                at += n;
                return n;
            });
            std::vector<FlvUnit> read;
            FlvUnit unit;
            FlvReader::Status s;
            while ((s = reader.next(unit)) == FlvReader::Status::Unit)
                read.push_back(unit);
            QCOMPARE(s, status);
            QCOMPARE(int(read.size()), units);
            QCOMPARE(int(reader.skippedBytes()), skippedBytes);
            QCOMPARE(int(reader.lostTags()), lost);
            QCOMPARE(int(reader.repairedSizes()), repaired);
            for (const FlvUnit &u : read)
                QVERIFY(u.tag.size() == 16 && (u.payload_size() == 3));

            std::vector<FlvUnit> fed;
            FlvTagFeeder feeder([&](FlvUnit &&u) { fed.push_back(std::move(u)); });
            for (std::size_t i = 0; i < bytes.size(); i += piece)
                feeder.feed(bytes.data() + i, std::min(piece, bytes.size() - i));
            QCOMPARE(feeder.finish(), status);
            QCOMPARE(fed.size(), read.size());
            for (std::size_t i = 0; i < fed.size(); ++i)
                QCOMPARE(fed[i].tag, read[i].tag);
            QCOMPARE(feeder.skippedBytes(), reader.skippedBytes());
        }
    }

    // Bytes pushed in pieces of any size give the units, the skipped count and the ending that
    // reading the whole gives.
    void feederMatchesReader_data()
    {
        QTest::addColumn<std::string>("bytes");
        const std::string a = tag(8, 23, std::string("\xaf\x01raw", 5));
        const std::string v = tag(9, 40, std::string("\x17\x01\0\0\0nal", 8));
        const std::string end = tag(9, 80, std::string("\x17\x02\0\0\0", 5));
        QTest::newRow("tags and a restart") << kHeader + a + v + end + kHeader + v + a;
        QTest::newRow("cut inside the last tag") << kHeader + a + v.substr(0, 14);
        QTest::newRow("not FLV") << std::string("\x47\x40\0\x10 a transport stream");
    }
    void feederMatchesReader()
    {
        QFETCH(std::string, bytes);
        const Read whole = readAll(bytes, bytes.size());
        for (std::size_t piece : {std::size_t(1), std::size_t(7), bytes.size()}) {
            std::vector<FlvUnit> units;
            FlvTagFeeder feeder([&](FlvUnit &&u) { units.push_back(std::move(u)); });
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                feeder.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
            QCOMPARE(feeder.finish(), whole.status);
            QCOMPARE(units.size(), whole.units.size());
            for (std::size_t i = 0; i < units.size(); ++i) {
                QCOMPARE(units[i].tag, whole.units[i].tag);
                QCOMPARE(units[i].after_header, whole.units[i].after_header);
            }
            QCOMPARE(feeder.skipped(), whole.skipped);
        }
    }

    // What the feeder holds stays bounded by the tag size limit, whatever a tag header claims and
    // however long the garbage after it runs; the tags after the garbage are found.
    void feederBufferIsBounded()
    {
        const std::string a = tag(8, 23, std::string("\xaf\x01raw", 5));
        std::vector<FlvUnit> units;
        FlvTagFeeder feeder([&](FlvUnit &&u) { units.push_back(std::move(u)); });
        const std::string claim = std::string("\x09\x7f\xff\xf0\0\0\x2e\0\0\0\0", 11);
        feeder.feed((kHeader + a + claim).data(), kHeader.size() + a.size() + claim.size());
        const std::string piece(1 << 16, '\x5a');
        std::size_t most = 0;
        for (int i = 0; i < 300; ++i) {
            feeder.feed(piece.data(), piece.size());
            most = std::max(most, feeder.buffered());
        }
        feeder.feed(a.data(), a.size());
        QCOMPARE(feeder.finish(), FlvReader::Status::End);
        QVERIFY2(most <= kFlvMaxTagBytes + 2 * piece.size(), qPrintable(QString::number(most)));
        QCOMPARE(units.size(), 2u);
        QCOMPARE(feeder.lostTags(), 1u);
        QCOMPARE(feeder.skippedBytes(), claim.size() + 300 * piece.size());
    }

    // A second FLV header marks the next tag, whatever the tags in between.
    void secondHeaderMarksTheNextTag()
    {
        const std::string a = tag(8, 23, std::string("\xaf\x01raw", 5));
        const std::string meta = tag(18, 0, std::string("\x02\0\x0aonMetaData", 13));
        const Read r = readAll(kHeader + a + kHeader + meta + a + a);
        QCOMPARE(r.status, FlvReader::Status::End);
        QCOMPARE(r.units.size(), 4u);
        QCOMPARE(r.units[0].after_header, false);
        QCOMPARE(r.units[1].after_header, true);
        QCOMPARE(r.units[1].kind, FlvUnit::Kind::Meta);
        QCOMPARE(r.units[2].after_header, false);
        QCOMPARE(r.units[3].after_header, false);
    }
};

QTEST_GUILESS_MAIN(TestFlvReader)
#include "tst_flv_reader.moc"
