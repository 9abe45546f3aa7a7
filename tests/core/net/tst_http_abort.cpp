#include <QtTest>
#include <atomic>
#include <future>

#include "fake_server.h"
#include "net/http.h"

// A request's abort test ends it while it waits, whatever it waits for.
class TestHttpAbort : public QObject
{
    Q_OBJECT

private slots:
    void abortEndsAWaitingRequest_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("no answer (send)") << QStringLiteral("send");
        QTest::newRow("no headers (stream)") << QStringLiteral("open");
        QTest::newRow("body stalled (stream read)") << QStringLiteral("read");
    }

    void abortEndsAWaitingRequest()
    {
        QFETCH(QString, stage);
        fake::FakeServer server;
        if (stage == QLatin1String("read")) {
            fake::StreamBody body;
            body.generator = fake::StreamBody::pattern();
            body.stallAfter = 100;
            fake::Reply r;
            r.stream = body;
            server.route("GET", "/x", r);
        } else {
            fake::Reply r = fake::Reply::html("");
            r.hang = true;
            server.route("GET", "/x", r);
        }
        std::atomic<bool> stop{false};
        net::Request request;
        request.url = server.localUrl("/x");
        // Limits far beyond the test's waits: only the abort can end it in time.
        request.connectTimeout = std::chrono::seconds(60);
        request.idleTimeout = std::chrono::seconds(60);
        request.abort = [&stop] { return stop.load(); };

        auto done = std::async(std::launch::async, [&]() -> std::string {
            net::Session session;
            if (stage == QLatin1String("send"))
                return session.send(request).error;
            auto stream = session.openStream(request);
            if (stage == QLatin1String("open"))
                return stream->error();
            char buffer[1024];
            std::size_t total = 0;
            for (;;) {
                const auto r = stream->read(buffer, sizeof buffer);
                if (r.status != net::StreamResponse::ReadStatus::Data)
                    return total == 100 ? stream->error() : "read " + std::to_string(total);
                total += r.size;
            }
        });
        QVERIFY(server.waitForRequests(1, std::chrono::seconds(10)));
        QCOMPARE(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        stop = true;
        QCOMPARE(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        QCOMPARE(QString::fromStdString(done.get()), QStringLiteral("Aborted"));
    }

    void abortNotAskedForChangesNothing()
    {
        fake::FakeServer server;
        server.route("GET", "/y", fake::Reply::text("hello"));
        net::Request request;
        request.url = server.localUrl("/y");
        request.abort = [] { return false; };
        const net::Response r = net::fetch(request);
        QVERIFY(r.ok());
        QCOMPARE(r.status, 200L);
        QCOMPARE(QString::fromStdString(r.body), QStringLiteral("hello"));
    }
};

QTEST_GUILESS_MAIN(TestHttpAbort)
#include "tst_http_abort.moc"
