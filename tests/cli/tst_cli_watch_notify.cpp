// korvane-cli watch posting its events to the webhooks of config.yml while it records two
// streamers of the fake platforms: each event once and in order per streamer at a working
// receiver, and a receiver that hangs or answers 500 costs no recording and no prompt end.

#include <QProcess>
#include <QtTest>
#include <csignal>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "../core/record/record_test_support.h"
#include "cli_process.h"
#include "douyin_rooms.h"
#include "watch_platforms.h"

namespace {

using cli_process::jsonLines;
using cli_process::Run;

} // namespace

class TestCliWatchNotify : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eventsReachTheWebhooks();

private:
    QProcessEnvironment environment(const QString &profile) const;

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
};

QProcessEnvironment TestCliWatchNotify::environment(const QString &profile) const
{
    return watch_platforms::environment(*m_server, profile);
}

void TestCliWatchNotify::initTestCase()
{
    QVERIFY(m_media.isValid());
    m_server = watch_platforms::roomsWithLongStream(m_media.path());
    QVERIFY(m_server);
}

void TestCliWatchNotify::eventsReachTheWebhooks()
{
    fake::FakeServer receivers;
    receivers.route("POST", "/ok", fake::Reply::text("ok"));
    receivers.route("POST", "/fails", fake::Reply::text("no", 500));
    fake::Reply hang;
    hang.hang = true;
    receivers.route("POST", "/hangs", hang);

    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = dir.path();
    const QString dataDir = profile + QStringLiteral("/Documents/Korvane");
    QVERIFY(QDir().mkpath(dataDir));
    QFile settings(dataDir + QStringLiteral("/config.yml"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("basic:\n  savePath: " + save.path().toUtf8() + "\nnotify:\n  webhooks:\n");
    for (const char *path : {"/hangs", "/fails", "/ok"})
        settings.write("    - " + QByteArray::fromStdString(receivers.localUrl(path)) + "\n");
    settings.close();
    for (const char *room : {douyin_rooms::kUrlA, douyin_rooms::kUrlB}) {
        const Run added = cli_process::runCli({QStringLiteral("add"), QString::fromUtf8(room)}, environment(profile));
        QVERIFY2(added.exitCode == 0, added.err.constData());
    }
    for (const char *id : {"1", "2"}) {
        const Run on = cli_process::runCli({QStringLiteral("monitor"), QLatin1String(id), QStringLiteral("on")},
                                           environment(profile));
        QVERIFY2(on.exitCode == 0, on.err.constData());
    }

    QProcess watch;
    watch.setProcessEnvironment(environment(profile));
    watch.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"), {QStringLiteral("watch")});
    QVERIFY(watch.waitForStarted());
    QByteArray out;
    const auto liveAtReceiver = [&] {
        int live = 0;
        for (const auto &r : receivers.requestsTo("/ok"))
            live += nlohmann::json::parse(r.body)["event"] == "live" ? 1 : 0;
        return live;
    };
    const bool live = QTest::qWaitFor(
        [&] {
            out += watch.readAllStandardOutput();
            return liveAtReceiver() == 2;
        },
        cli_process::kWaitMs);
    QVERIFY2(live, (out + watch.readAllStandardError()).constData());
    // Let both write some of their segments, then stop.
    QTest::qWait(1500);
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(cli_process::kWaitMs));
    out += watch.readAllStandardOutput();
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QVERIFY2(watch.exitCode() == 0, (out + watch.readAllStandardError()).constData());
    QVERIFY2(out.contains("[1 小鹿“夜聊”] 已保存：") && out.contains("[2 第二主播] 已保存："), out.constData());

    // At the working receiver: per streamer live, saved, ended, each once, in this order.
    QMap<qint64, QStringList> events;
    QMap<qint64, nlohmann::json> savedBody;
    for (const auto &r : receivers.requestsTo("/ok")) {
        QCOMPARE(QString::fromStdString(r.header("Content-Type")), QStringLiteral("application/json"));
        const auto body = nlohmann::json::parse(r.body);
        const qint64 id = body["streamer"]["id"].get<qint64>();
        events[id] << QString::fromStdString(body["event"].get<std::string>());
        if (body["event"] == "saved")
            savedBody[id] = body;
        if (body["event"] == "ended")
            QCOMPARE(body["code"].get<int>(), 3);
        if (body["event"] == "live")
            QVERIFY(body.contains("room_title"));
    }
    const QStringList expected{QStringLiteral("live"), QStringLiteral("saved"), QStringLiteral("ended")};
    QCOMPARE(events.value(1), expected);
    QCOMPARE(events.value(2), expected);
    QCOMPARE(QString::fromStdString(savedBody[1]["streamer"]["nickname"].get<std::string>()),
             QStringLiteral("小鹿“夜聊”"));
    for (qint64 id : {1, 2}) {
        const QFileInfo file(QString::fromStdString(savedBody[id]["path"].get<std::string>()));
        QVERIFY2(file.isFile(), qPrintable(file.filePath()));
        QCOMPARE(savedBody[id]["size"].get<qint64>(), file.size());
        QVERIFY(savedBody[id]["duration"].get<int>() >= 1);
    }
    // The failing receivers were asked too.
    QVERIFY(!receivers.requestsTo("/fails").empty());
    QVERIFY(!receivers.requestsTo("/hangs").empty());

    // The recordings are whole, as without any webhook.
    const auto entries = jsonLines(cli_process::runCli({QStringLiteral("history")}, environment(profile)).out);
    int saved = 0;
    for (const auto &entry : entries) {
        if (entry["status"].get<int>() != 1)
            continue;
        const QString file = QDir(QString::fromStdString(entry["path"].get<std::string>()))
                                 .filePath(QString::fromStdString(entry["filename"].get<std::string>()));
        const recordtest::Probe probe = recordtest::probe(file);
        QVERIFY2(probe.ok && probe.video == 1 && probe.duration > 0.5, qPrintable(file));
        ++saved;
    }
    QCOMPARE(saved, 2);
}

QTEST_GUILESS_MAIN(TestCliWatchNotify)
#include "tst_cli_watch_notify.moc"
