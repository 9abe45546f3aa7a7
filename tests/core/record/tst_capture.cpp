// The reading half of a capture against the disk and the network: write errors that the buffer
// would hide, a link planted at the cache's name, and the idle limit of a read that comes late.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include <sys/resource.h>

#include "base/clock.h"
#include "fake_server.h"
#include "net/http.h"
#include "record/capture.h"
#include "record_test_support.h"

using namespace recordtest;

namespace {

ReportAction keepGoing(const CaptureReport &)
{
    return ReportAction::Continue;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestCapture final : public QObject
{
    Q_OBJECT

private slots:
    // A full device under a stream smaller than the write buffer: the bytes never leave the buffer
    // while reading, and the error must still be told (the file-size limit stands in for the full
    // disk: writes past it fail as a full disk's do).
    void smallStreamOnAFullDeviceReportsTheWriteError()
    {
        QTemporaryDir dir;
        ScriptedStream stream;
        stream.data(QByteArray(4000, 'x'));
        const FastClock clock(100);
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        struct rlimit before
        {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = before;
        small.rlim_cur = 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const CaptureOutcome outcome = captureToFile(stream, cache, clock, clock.now(), nullptr, keepGoing);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY2(!outcome.write_error.isEmpty(), "the write error was lost");
        QVERIFY(!outcome.closed);
    }

    // In a folder another user can write to, a link at the cache's name must not make the capture
    // write through it, and the capture says why it did not record.
    void linkAtTheCacheIsNotWrittenThrough_data()
    {
        QTest::addColumn<bool>("dangling");
        QTest::newRow("to an existing file") << false;
        QTest::newRow("to a file not there yet") << true;
    }
    void linkAtTheCacheIsNotWrittenThrough()
    {
        QFETCH(bool, dangling);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        if (!dangling) {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious");
        }
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        QVERIFY(QFile::link(victim, cache));
        ScriptedStream stream;
        stream.data(QByteArray(4000, 'x'));
        const FastClock clock(100);
        const CaptureOutcome outcome = captureToFile(stream, cache, clock, clock.now(), nullptr, keepGoing);
        QVERIFY(!outcome.write_error.isEmpty());
        QCOMPARE(outcome.total, 0ULL);
        QCOMPARE(QFile::exists(victim), !dangling);
        if (!dangling)
            QCOMPARE(readFile(victim), QByteArray("precious"));
        QVERIFY(QFileInfo(cache).isSymLink());
    }

    // An empty cache left by an earlier capture is made anew; one that holds bytes is never
    // truncated.
    void leftoverCacheIsNeverTruncated()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        {
            QFile f(cache);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const FastClock clock(100);
        ScriptedStream first;
        first.data(QByteArray(3000, 'a'));
        QVERIFY(captureToFile(first, cache, clock, clock.now(), nullptr, keepGoing).write_error.isEmpty());
        QCOMPARE(readFile(cache), QByteArray(3000, 'a'));
        ScriptedStream second;
        second.data(QByteArray(100, 'b'));
        QVERIFY(!captureToFile(second, cache, clock, clock.now(), nullptr, keepGoing).write_error.isEmpty());
        QCOMPARE(readFile(cache), QByteArray(3000, 'a'));
    }

    // The capture was busy (a report, the disk) for longer than the idle limit between two reads;
    // the next read gets its data within the limit and must not count the busy time as idle.
    void busyReaderDoesNotTimeOutALiveStream()
    {
        fake::FakeServer server;
        server.applyEnvironment();
        fake::Reply reply;
        reply.contentType = "video/x-flv";
        fake::StreamBody body;
        body.generator = [](std::uint64_t offset, char *buffer, std::size_t max) -> std::size_t {
            if (offset >= 2048)
                return 0;
            // The second half comes 2.3 s after the first: 0.3 s after the busy reader asks again.
            if (offset >= 1024)
                std::this_thread::sleep_for(std::chrono::milliseconds(2300));
            const std::size_t n = std::min<std::size_t>(max, 1024 - offset % 1024);
            std::memset(buffer, 'z', n);
            return n;
        };
        reply.stream = body;
        server.route("GET", "/busy.flv", reply, fake::FakeServer::kStreamHostA);
        net::Session session;
        net::Request request;
        request.url = std::string("https://") + fake::FakeServer::kStreamHostA + "/busy.flv";
        request.idleTimeout = std::chrono::milliseconds(1000);
        std::unique_ptr<net::StreamResponse> stream = session.openStream(request);
        QVERIFY(stream);
        QCOMPARE(stream->status(), 200L);
        QTemporaryDir dir;
        // Fast enough that the first chunk already makes a report.
        const FastClock clock(1e6);
        bool busy = false;
        const CaptureOutcome outcome =
            captureToFile(*stream, dir.filePath(QStringLiteral("cache.dat")), clock, clock.now(), nullptr,
                          [&](const CaptureReport &) {
                              if (!busy) {
                                  busy = true;
                                  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                              }
                              return ReportAction::Continue;
                          });
        fake::FakeServer::clearEnvironment();
        QVERIFY(busy);
        QVERIFY2(!outcome.closed, "a read that got its data in time was taken for a stall");
        QCOMPARE(outcome.total, 2048ULL);
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
