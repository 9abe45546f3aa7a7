// Webhook delivery against a local receiver: the body's fields, order and once-only arrival, tries
// and giving up, the bounded queue, no redirects, and an end that a hanging receiver cannot hold.

#include <QtTest>
#include <condition_variable>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "fake_server.h"
#include "notify/notify_event.h"
#include "notify/webhook_notifier.h"

namespace {

NotifyEvent eventOf(NotifyEvent::Kind kind, qint64 streamer, int serial)
{
    NotifyEvent e;
    e.kind = kind;
    e.streamerId = streamer;
    e.nickname = QStringLiteral("主播%1").arg(streamer);
    e.platform = 1;
    // Tells the events apart at the receiver.
    e.code = serial;
    e.reason = QString::number(serial);
    return e;
}

WebhookNotifier::Options quick()
{
    WebhookNotifier::Options o;
    o.requestLimit = std::chrono::milliseconds(testwait::scaled(2000));
    o.backoff = std::chrono::milliseconds(20);
    o.drainLimit = std::chrono::milliseconds(testwait::scaled(3000));
    return o;
}

QStringList urlsOf(const fake::FakeServer &server, std::initializer_list<const char *> paths)
{
    QStringList urls;
    for (const char *p : paths)
        urls << QString::fromStdString(server.localUrl(p));
    return urls;
}

} // namespace

class TestWebhookNotifier : public QObject
{
    Q_OBJECT

private slots:
    void bodyOfEachEvent_data();
    void bodyOfEachEvent();
    void everyEventArrivesOnceInOrder();
    void failingReceiverIsTriedThreeTimes_data();
    void failingReceiverIsTriedThreeTimes();
    void queueIsBounded();
    void redirectIsNotFollowed();
    void hangingReceiverDoesNotHoldTheEnd();
    void acceptedUrls_data();
    void acceptedUrls();
    void shownUrlKeepsNoSecret();
};

void TestWebhookNotifier::bodyOfEachEvent_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("live") << int(NotifyEvent::Kind::Live) << QStringLiteral("live")
                          << QStringList{QStringLiteral("room_title")};
    QTest::newRow("saved") << int(NotifyEvent::Kind::Saved) << QStringLiteral("saved")
                           << QStringList{QStringLiteral("path"), QStringLiteral("size"), QStringLiteral("duration")};
    QTest::newRow("error") << int(NotifyEvent::Kind::Error) << QStringLiteral("error")
                           << QStringList{QStringLiteral("reason")};
    QTest::newRow("ended") << int(NotifyEvent::Kind::Ended) << QStringLiteral("ended")
                           << QStringList{QStringLiteral("code")};
}

void TestWebhookNotifier::bodyOfEachEvent()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(QStringList, fields);
    NotifyEvent e;
    e.kind = static_cast<NotifyEvent::Kind>(kind);
    e.time = QDateTime(QDate(2026, 5, 1), QTime(20, 15, 30), Qt::OffsetFromUTC, 8 * 3600);
    e.streamerId = 12;
    e.nickname = QStringLiteral("小鹿“夜聊”");
    e.platform = 2;
    e.roomTitle = QStringLiteral("今晚聊天");
    e.path = QStringLiteral("/data/小鹿/a.mp4");
    e.size = 5000000000LL;
    e.duration = 3600;
    e.reason = QStringLiteral("网络异常");
    e.code = 3;
    const auto body = nlohmann::ordered_json::parse(webhookBody(e));
    QStringList keys;
    for (const auto &item : body.items())
        keys << QString::fromStdString(item.key());
    QCOMPARE(keys, QStringList({QStringLiteral("event"), QStringLiteral("time"), QStringLiteral("streamer")}) + fields);
    QCOMPARE(QString::fromStdString(body["event"].get<std::string>()), name);
    // The local time with its offset; the same instant whatever the zone.
    const QString time = QString::fromStdString(body["time"].get<std::string>());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"))
                 .match(time)
                 .hasMatch(),
             qPrintable(time));
    QCOMPARE(QDateTime::fromString(time, Qt::ISODate).toUTC(), e.time.toUTC());
    const auto &streamer = body["streamer"];
    QCOMPARE(streamer.size(), std::size_t(3));
    QCOMPARE(streamer["id"].get<qint64>(), qint64(12));
    QCOMPARE(QString::fromStdString(streamer["nickname"].get<std::string>()), e.nickname);
    QCOMPARE(streamer["platform"].get<int>(), 2);
    if (name == QLatin1String("live"))
        QCOMPARE(QString::fromStdString(body["room_title"].get<std::string>()), e.roomTitle);
    if (name == QLatin1String("saved")) {
        QCOMPARE(QString::fromStdString(body["path"].get<std::string>()), e.path);
        QCOMPARE(body["size"].get<qint64>(), e.size);
        QCOMPARE(body["duration"].get<int>(), 3600);
    }
    if (name == QLatin1String("error"))
        QCOMPARE(QString::fromStdString(body["reason"].get<std::string>()), e.reason);
    if (name == QLatin1String("ended"))
        QCOMPARE(body["code"].get<int>(), 3);
}

void TestWebhookNotifier::everyEventArrivesOnceInOrder()
{
    fake::FakeServer receiver;
    receiver.route("POST", "/a", fake::Reply::text("ok"));
    // The second receiver is slow: the first is not held up by it, and both get everything.
    fake::Reply slow = fake::Reply::text("ok");
    slow.delay = std::chrono::milliseconds(30);
    receiver.route("POST", "/b", slow);
    constexpr int perStreamer = 15;
    {
        WebhookNotifier notifier(quick());
        for (int i = 0; i < perStreamer; ++i) {
            for (qint64 streamer : {1, 2})
                notifier.post(urlsOf(receiver, {"/a", "/b"}), eventOf(NotifyEvent::Kind::Ended, streamer, i));
        }
        QVERIFY(receiver.waitForRequests(4 * perStreamer, std::chrono::milliseconds(testwait::scaled(10000))));
    }
    for (const char *path : {"/a", "/b"}) {
        const auto requests = receiver.requestsTo(path);
        QCOMPARE(int(requests.size()), 2 * perStreamer);
        QMap<qint64, QList<int>> seen;
        for (const auto &r : requests) {
            QCOMPARE(QString::fromStdString(r.header("Content-Type")), QStringLiteral("application/json"));
            const auto body = nlohmann::json::parse(r.body);
            seen[body["streamer"]["id"].get<qint64>()] << body["code"].get<int>();
        }
        QList<int> expected;
        for (int i = 0; i < perStreamer; ++i)
            expected << i;
        QCOMPARE(seen.value(1), expected);
        QCOMPARE(seen.value(2), expected);
    }
}

void TestWebhookNotifier::failingReceiverIsTriedThreeTimes_data()
{
    QTest::addColumn<bool>("hang");
    QTest::newRow("answers 500") << false;
    QTest::newRow("never answers") << true;
}

void TestWebhookNotifier::failingReceiverIsTriedThreeTimes()
{
    QFETCH(bool, hang);
    fake::FakeServer receiver;
    fake::Reply bad = fake::Reply::text("no", 500);
    bad.hang = hang;
    receiver.route("POST", "/bad", bad);
    receiver.route("POST", "/good", fake::Reply::text("ok"));
    WebhookNotifier::Options options = quick();
    options.requestLimit = std::chrono::milliseconds(testwait::scaled(300));
    {
        WebhookNotifier notifier(options);
        for (int i = 0; i < 2; ++i)
            notifier.post(urlsOf(receiver, {"/bad", "/good"}), eventOf(NotifyEvent::Kind::Error, 1, i));
        // Both events gave up after three tries each; the good receiver got both at once.
        QVERIFY(QTest::qWaitFor([&] { return receiver.requestsTo("/bad").size() >= 6; }, testwait::scaled(10000)));
        QCOMPARE(int(receiver.requestsTo("/good").size()), 2);
    }
    const auto tries = receiver.requestsTo("/bad");
    QCOMPARE(int(tries.size()), 6);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(nlohmann::json::parse(tries[i].body)["reason"].get<std::string>(), std::to_string(i / 3));
}

void TestWebhookNotifier::queueIsBounded()
{
    fake::FakeServer receiver;
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    receiver.route("POST", "/held", [&](const fake::RecordedRequest &) {
        std::unique_lock<std::mutex> guard(lock);
        released.wait(guard, [&] { return open; });
        return fake::Reply::text("ok");
    });
    WebhookNotifier::Options options = quick();
    options.queueLimit = 3;
    {
        WebhookNotifier notifier(options);
        const QStringList urls = urlsOf(receiver, {"/held"});
        notifier.post(urls, eventOf(NotifyEvent::Kind::Ended, 1, 0));
        QVERIFY(receiver.waitForRequests(1));
        // One in flight and three waiting; what comes beyond is dropped, and post still returns.
        for (int i = 1; i < 10; ++i)
            notifier.post(urls, eventOf(NotifyEvent::Kind::Ended, 1, i));
        {
            std::lock_guard<std::mutex> guard(lock);
            open = true;
        }
        released.notify_all();
        QVERIFY(receiver.waitForRequests(4));
    }
    QList<int> codes;
    for (const auto &r : receiver.requestsTo("/held"))
        codes << nlohmann::json::parse(r.body)["code"].get<int>();
    QCOMPARE(codes, (QList<int>{0, 1, 2, 3}));
}

void TestWebhookNotifier::redirectIsNotFollowed()
{
    fake::FakeServer receiver;
    receiver.route("POST", "/moved", fake::Reply::redirect(receiver.localUrl("/elsewhere"), 307));
    receiver.route("*", "/elsewhere", fake::Reply::text("ok"));
    {
        WebhookNotifier notifier(quick());
        notifier.post(urlsOf(receiver, {"/moved"}), eventOf(NotifyEvent::Kind::Saved, 1, 0));
        // A redirect is no delivery: tried again, never followed.
        QVERIFY(QTest::qWaitFor([&] { return receiver.requestsTo("/moved").size() == 3; }, testwait::scaled(5000)));
    }
    QCOMPARE(int(receiver.requestsTo("/elsewhere").size()), 0);
}

void TestWebhookNotifier::hangingReceiverDoesNotHoldTheEnd()
{
    fake::FakeServer receiver;
    fake::Reply hang;
    hang.hang = true;
    receiver.route("POST", "/hang", hang);
    WebhookNotifier::Options options;
    options.drainLimit = std::chrono::milliseconds(200); // the request limit stays at its 10 s
    auto notifier = std::make_unique<WebhookNotifier>(options);
    for (int i = 0; i < 5; ++i)
        notifier->post(urlsOf(receiver, {"/hang"}), eventOf(NotifyEvent::Kind::Ended, 1, i));
    QVERIFY(receiver.waitForRequests(1));
    auto ended = std::async(std::launch::async, [&] { notifier.reset(); });
    // Well before a single request's limit, let alone the queue's five.
    QVERIFY(ended.wait_for(std::chrono::seconds(8)) == std::future_status::ready);
    QCOMPARE(int(receiver.requestsTo("/hang").size()), 1);
}

void TestWebhookNotifier::acceptedUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("local http") << QStringLiteral("http://127.0.0.1:8123/api/webhook/x") << true;
    QTest::newRow("https") << QStringLiteral("https://ntfy.example.org/korvane") << true;
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTP://localhost/hook") << true;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/x") << false;
    QTest::newRow("no host") << QStringLiteral("http:///x") << false;
    QTest::newRow("no scheme") << QStringLiteral("127.0.0.1:8123/x") << false;
    QTest::newRow("empty") << QStringLiteral("") << false;
}

void TestWebhookNotifier::acceptedUrls()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    QString reason;
    QCOMPARE(WebhookNotifier::acceptedUrl(url, &reason), accepted);
    QCOMPARE(reason.isEmpty(), accepted);
}

void TestWebhookNotifier::shownUrlKeepsNoSecret()
{
    const QString shown = WebhookNotifier::shownUrl(
        QStringLiteral("https://user:pw@hooks.example.org:8443/bot123:SECRET/send?token=t0k"));
    QCOMPARE(shown, QStringLiteral("https://hooks.example.org:8443"));
}

QTEST_GUILESS_MAIN(TestWebhookNotifier)
#include "tst_webhook_notifier.moc"
