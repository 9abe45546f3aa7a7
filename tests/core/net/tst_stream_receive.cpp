// A streamed body pushed to its consumer as libcurl hands it over (StreamResponse::receive): the
// same bytes in the same order as reading gives, whatever mix of reads and receives, a consumer
// that stops, the body's end, its breaking off, a stall, an interruption or a consumer that throws.

#include <QtTest>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "fake_server.h"
#include "net/http.h"

using fake::FakeServer;
using fake::Reply;
using fake::StreamBody;
using ReadStatus = net::StreamResponse::ReadStatus;

namespace {

std::string pattern(std::size_t n)
{
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        out[i] = StreamBody::patternByte(i);
    return out;
}

// A stream that only knows read(): what the tests' scripted streams are.
class PullOnly final : public net::StreamResponse
{
public:
    // Each entry one read: its bytes, or "" for an empty read; after them the end.
    explicit PullOnly(std::deque<std::string> reads) : m_reads(std::move(reads)) {}
    long status() const override { return 200; }
    const net::Fields &headers() const override { return m_headers; }
    std::string header(std::string_view) const override { return {}; }
    std::string error() const override { return {}; }
    ReadResult read(char *buffer, std::size_t max) override
    {
        if (m_reads.empty())
            return {ReadStatus::End, 0};
        std::string next = std::move(m_reads.front());
        m_reads.pop_front();
        const std::size_t n = std::min(max, next.size());
        std::memcpy(buffer, next.data(), n);
        if (n < next.size())
            m_reads.push_front(next.substr(n));
        return {ReadStatus::Data, n};
    }
    void close() override { m_reads.clear(); }

private:
    std::deque<std::string> m_reads;
    net::Fields m_headers;
};

} // namespace

class TestStreamReceive : public QObject
{
    Q_OBJECT

private slots:
    // Receives (and reads, in the mixes of the rows) to the end: the bytes are the body's, each
    // receive's size is what its consumer got, and no chunk is empty.
    void receivedBytesAreTheBody_data()
    {
        QTest::addColumn<int>("framing");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("cutAfter");    // the server drops the connection there; -1: never
        QTest::addColumn<int>("readsFirst");  // 7-byte reads before the first receive
        QTest::addColumn<bool>("stopAtOnce"); // the consumer says stop at every chunk
        QTest::addColumn<bool>("inTurn");     // a 5-byte read after every receive
        QTest::addColumn<bool>("tls");
        const int length = int(StreamBody::Framing::Length);
        const int chunked = int(StreamBody::Framing::Chunked);
        const int closed = int(StreamBody::Framing::CloseDelimited);
        QTest::newRow("length, plain http") << length << 3000000 << -1 << 0 << false << false << false;
        QTest::newRow("length, https") << length << 1000000 << -1 << 0 << false << false << true;
        QTest::newRow("chunked") << chunked << 1000000 << -1 << 0 << false << false << false;
        QTest::newRow("ended by closing") << closed << 500000 << -1 << 0 << false << false << false;
        QTest::newRow("after some reads") << length << 500000 << -1 << 3 << false << false << false;
        QTest::newRow("consumer stops at every chunk") << length << 2000000 << -1 << 0 << true << false << false;
        QTest::newRow("reads and receives in turn") << chunked << 500000 << -1 << 0 << false << true << true;
        QTest::newRow("broken off") << chunked << 1000000 << 300000 << 0 << false << false << false;
        QTest::newRow("broken off, consumer stops") << chunked << 1000000 << 300000 << 2 << true << true << false;
    }
    void receivedBytesAreTheBody()
    {
        QFETCH(int, framing);
        QFETCH(int, bytes);
        QFETCH(int, cutAfter);
        QFETCH(int, readsFirst);
        QFETCH(bool, stopAtOnce);
        QFETCH(bool, inTurn);
        QFETCH(bool, tls);
        FakeServer server;
        server.applyEnvironment();
        StreamBody body;
        body.generator = StreamBody::pattern();
        body.length = std::uint64_t(bytes);
        body.framing = static_cast<StreamBody::Framing>(framing);
        if (cutAfter >= 0)
            body.cutAfter = std::uint64_t(cutAfter);
        Reply reply;
        reply.contentType = "video/x-flv";
        reply.stream = body;
        std::string url;
        if (tls) {
            server.route("GET", "/live.flv", reply, FakeServer::kStreamHostA);
            url = std::string("https://") + FakeServer::kStreamHostA + "/live.flv";
        } else {
            server.route("GET", "/live.flv", reply);
            url = server.localUrl("/live.flv");
        }
        net::Session session;
        net::Request request;
        request.url = url;
        std::unique_ptr<net::StreamResponse> stream = session.openStream(request);
        QVERIFY2(stream->status() == 200, stream->error().c_str());

        std::string got;
        bool emptyChunk = false;
        char buffer[7];
        const auto pull = [&](std::size_t n) {
            const auto r = stream->read(buffer, n);
            if (r.status == ReadStatus::Data)
                got.append(buffer, r.size);
            return r.status;
        };
        ReadStatus last = ReadStatus::Data;
        for (int i = 0; i < readsFirst && last == ReadStatus::Data; ++i)
            last = pull(sizeof buffer);
        std::size_t handed = 0;
        bool stopped = false;     // the consumer said stop in this receive
        bool pastTheStop = false; // and got another chunk in it all the same
        const net::StreamResponse::ChunkSink sink = [&](const char *data, std::size_t size) {
            emptyChunk = emptyChunk || size == 0;
            pastTheStop = pastTheStop || stopped;
            handed += size;
            got.append(data, size);
            stopped = stopAtOnce;
            return !stopAtOnce;
        };
        while (last == ReadStatus::Data) {
            handed = 0;
            stopped = false;
            const auto r = stream->receive(sink);
            last = r.status;
            QCOMPARE(r.size, r.status == ReadStatus::Data ? handed : std::size_t(0));
            if (r.status == ReadStatus::Data) {
                QVERIFY(r.size > 0);
                if (inTurn)
                    last = pull(5);
            }
        }
        QVERIFY(!emptyChunk);
        QVERIFY(!pastTheStop);
        const std::size_t expected = cutAfter >= 0 ? std::size_t(cutAfter) : std::size_t(bytes);
        QCOMPARE(last, cutAfter >= 0 ? ReadStatus::Error : ReadStatus::End);
        QCOMPARE(got.size(), expected);
        QVERIFY(got == pattern(expected));
        // Ended once: what follows says so again and hands nothing over.
        handed = 0;
        QCOMPARE(stream->receive(sink).status, last);
        QCOMPARE(handed, std::size_t(0));
    }

    // A receive waits for data as a read does: a stalled body ends with the idle limit, or with
    // the interruption it is asked for, after the bytes that came.
    void stalledReceiveEnds_data()
    {
        QTest::addColumn<bool>("interrupt");
        QTest::newRow("idle limit") << false;
        QTest::newRow("interrupted") << true;
    }
    void stalledReceiveEnds()
    {
        QFETCH(bool, interrupt);
        FakeServer server;
        StreamBody body;
        body.generator = StreamBody::pattern();
        body.stallAfter = 70000;
        Reply reply;
        reply.stream = body;
        server.route("GET", "/stall.flv", reply);
        net::Session session;
        net::Request request;
        request.url = server.localUrl("/stall.flv");
        request.idleTimeout = interrupt ? std::chrono::milliseconds(60000) : std::chrono::milliseconds(500);
        std::unique_ptr<net::StreamResponse> stream = session.openStream(request);
        QCOMPARE(stream->status(), 200L);
        std::atomic<bool> stop{false};
        if (interrupt)
            stream->setInterrupt([&stop] { return stop.load(); });
        std::string got;
        const net::StreamResponse::ChunkSink sink = [&](const char *data, std::size_t size) {
            got.append(data, size);
            // Everything the server sends has come: the next wait is the stall's.
            if (got.size() >= 70000)
                stop.store(true);
            return true;
        };
        net::StreamResponse::ReadResult r{ReadStatus::Data, 0};
        while (r.status == ReadStatus::Data)
            r = stream->receive(sink);
        QCOMPARE(r.status, ReadStatus::Error);
        QCOMPARE(got.size(), std::size_t(70000));
        QVERIFY(got == pattern(70000));
        if (interrupt)
            QCOMPARE(QString::fromStdString(stream->error()), QString::fromLatin1(net::StreamResponse::kInterrupted));
        else
            QVERIFY2(stream->error().rfind("Timeout", 0) == 0, stream->error().c_str());
    }

    // A consumer that throws (inside libcurl's callback) reaches the receiver with its exception;
    // the stream goes on from where it was, or closes.
    void throwingConsumerReachesTheCaller()
    {
        FakeServer server;
        StreamBody body;
        body.generator = StreamBody::pattern();
        body.length = 400000;
        body.framing = StreamBody::Framing::Length;
        Reply reply;
        reply.stream = body;
        server.route("GET", "/x.flv", reply);
        net::Session session;
        net::Request request;
        request.url = server.localUrl("/x.flv");
        std::unique_ptr<net::StreamResponse> stream = session.openStream(request);
        QCOMPARE(stream->status(), 200L);
        std::string got;
        bool threw = false;
        const net::StreamResponse::ChunkSink sink = [&](const char *data, std::size_t size) {
            got.append(data, size);
            if (!threw && got.size() > 100000) {
                threw = true;
                throw std::runtime_error("consumer failed");
            }
            return true;
        };
        bool caught = false;
        net::StreamResponse::ReadResult r{ReadStatus::Data, 0};
        while (r.status == ReadStatus::Data) {
            try {
                r = stream->receive(sink);
            } catch (const std::runtime_error &e) {
                QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("consumer failed"));
                caught = true;
            }
        }
        QVERIFY(caught);
        QCOMPARE(r.status, ReadStatus::End);
        QVERIFY(got == pattern(400000));
        stream->close();
        QCOMPARE(stream->receive(sink).status, ReadStatus::End);
    }

    // A stream that only reads is received one read at a time; an empty read stays one (size 0,
    // nothing handed over), so that its consumer can tell a stall as it always did.
    void pullStreamsAreReceivedReadByRead()
    {
        PullOnly stream({std::string("abc"), std::string(), std::string(100000, 'x'), std::string("z")});
        std::string got;
        int chunks = 0;
        const net::StreamResponse::ChunkSink sink = [&](const char *data, std::size_t size) {
            ++chunks;
            got.append(data, size);
            return true;
        };
        QList<std::size_t> sizes;
        for (;;) {
            const auto r = stream.receive(sink);
            if (r.status != ReadStatus::Data)
                break;
            sizes << r.size;
        }
        QCOMPARE(got, std::string("abc") + std::string(100000, 'x') + "z");
        QCOMPARE(sizes.first(), std::size_t(3));
        QCOMPARE(sizes.at(1), std::size_t(0));
        QCOMPARE(chunks, sizes.size() - 1);
    }
};

QTEST_GUILESS_MAIN(TestStreamReceive)
#include "tst_stream_receive.moc"
