#include <QtTest>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "fake_server.h"
#include "net/http.h"
#include "test_wait.h"

// A request's abort test ends it while it waits, whatever it waits for.
class TestHttpAbort : public QObject
{
    Q_OBJECT

private slots:
    void abortEndsAWaitingRequest_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("bySession");
        for (bool bySession : {false, true}) {
            const char *how = bySession ? ", the session's test" : "";
            QTest::addRow("no answer (send)%s", how) << QStringLiteral("send") << bySession;
            QTest::addRow("no headers (stream)%s", how) << QStringLiteral("open") << bySession;
            QTest::addRow("body stalled (stream read)%s", how) << QStringLiteral("read") << bySession;
        }
    }

    void abortEndsAWaitingRequest()
    {
        QFETCH(QString, stage);
        QFETCH(bool, bySession);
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
        // Shared with the worker, which is left to end by itself when a check fails (a request
        // whose abort does not work ends when the server goes), so a failing case fails at once.
        struct Exchange
        {
            net::Request request;
            std::atomic<bool> stop{false};
            std::promise<std::string> error;
        };
        auto x = std::make_shared<Exchange>();
        x->request.url = server.localUrl("/x");
        // Limits far beyond the test's waits: only the abort can end it in time.
        x->request.connectTimeout = std::chrono::seconds(60);
        x->request.idleTimeout = std::chrono::seconds(60);
        const auto stopped = [stop = &x->stop] { return stop->load(); };
        if (!bySession)
            x->request.abort = stopped;

        std::future<std::string> done = x->error.get_future();
        std::thread([x, stage, bySession, stopped] {
            const std::string error = [&]() -> std::string {
                net::Session session;
                if (bySession)
                    session.setAbort(stopped);
                if (stage == QLatin1String("send"))
                    return session.send(x->request).error;
                auto stream = session.openStream(x->request);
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
            }();
            x->error.set_value(error);
        }).detach();
        QVERIFY(server.waitForRequests(1));
        QCOMPARE(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        x->stop = true;
        QCOMPARE(done.wait_for(std::chrono::milliseconds(testwait::scaled(5000))), std::future_status::ready);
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

    void sessionKeepsTheLastOutcome()
    {
        fake::FakeServer server;
        server.route("GET", "/ok", fake::Reply::text("hello"));
        server.route("GET", "/gone", fake::Reply::html("no", 404));
        server.route("GET", "/big", fake::Reply::text(std::string(4096, 'x')));
        net::Session session;
        net::Request request;
        request.url = server.localUrl("/big");
        request.maxBodySize = 1024;
        session.send(request);
        QCOMPARE(session.lastStatus(), 200L);
        QVERIFY(QString::fromStdString(session.lastError()).contains(QStringLiteral("larger than")));
        request = net::Request();
        request.url = server.localUrl("/gone");
        session.send(request);
        QCOMPARE(session.lastStatus(), 404L);
        QVERIFY(session.lastError().empty());
        request.url = server.localUrl("/ok");
        session.send(request);
        QCOMPARE(session.lastStatus(), 200L);
        QVERIFY(session.lastError().empty());
    }
};

QTEST_GUILESS_MAIN(TestHttpAbort)
#include "tst_http_abort.moc"
