// korvane-cli add, record --id, history and remove against the fake platforms, as a user runs
// them one after the other in one profile, under an Arabic locale (whose own digits Qt would
// otherwise write into dates and times).

#include <QRegularExpression>
#include <QtTest>

#include <nlohmann/json.hpp>

#include "../core/platform/platform_fixture.h"
#include "../core/record/record_test_support.h"
#include "cli_process.h"
#include "platform/adapter_support.h"

namespace {

using cli_process::jsonLines;
using cli_process::Run;

const char *const kHuyaStreamHosts[] = {"al.flv.huya.com", "hs.flv.huya.com", "hw.flv.huya.com",
                                        "hy.flv.huya.com", "tx.flv.huya.com", "ws.flv.huya.com"};

const QString kRoom = QStringLiteral("https://live.douyin.com/614958372210");

QString text(const nlohmann::ordered_json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

} // namespace

class TestCliStreamers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void addRecordHistoryRemove();
    void addRefusals_data();
    void addRefusals();
    void addTakesHuyaAndShareTexts_data();
    void addTakesHuyaAndShareTexts();
    void recordUsage_data();
    void recordUsage();
    void huyaTimeStampUnderArabicLocale();

private:
    Run cli(const QStringList &args, const QString &profile) const;
    void serveStreams();
    QString makeProfile(QTemporaryDir &dir) const;

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
    QString m_flv;
    std::shared_ptr<std::atomic<int>> m_streams = std::make_shared<std::atomic<int>>(0);
};

Run TestCliStreamers::cli(const QStringList &args, const QString &profile) const
{
    std::vector<std::string> huyaStreams;
    for (const char *host : kHuyaStreamHosts)
        huyaStreams.push_back(m_server->plainEntry(host, 80));
    QProcessEnvironment env = cli_process::fakeServerEnvironment(*m_server, huyaStreams);
    env.insert(QStringLiteral("USERPROFILE"), profile);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("ar_EG.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("ar_EG.UTF-8"));
    return cli_process::runCli(args, env);
}

// A profile whose settings end a task after one live period.
QString TestCliStreamers::makeProfile(QTemporaryDir &dir) const
{
    const QString dataDir = dir.path() + QStringLiteral("/Documents/Korvane");
    QDir().mkpath(dataDir);
    QFile settings(dataDir + QStringLiteral("/config.yml"));
    if (settings.open(QIODevice::WriteOnly))
        settings.write("basic:\n  contMonitor: false\n");
    return dir.path();
}

// The first stream request gets the sample, later ones 404 (the broadcast is over).
void TestCliStreamers::serveStreams()
{
    fake::Reply first;
    first.contentType = "video/x-flv";
    fake::StreamBody body;
    body.file = m_flv.toStdString();
    first.stream = body;
    auto count = m_streams;
    count->store(0);
    const fake::Handler handler = [count, first](const fake::RecordedRequest &) {
        return count->fetch_add(1) == 0 ? first : fake::Reply::text("gone", 404);
    };
    m_server->route("GET", "/stage/*", handler, fake::FakeServer::kStreamHostA);
    for (const char *host : kHuyaStreamHosts)
        m_server->route("GET", "/src/*", handler, host);
}

void TestCliStreamers::initTestCase()
{
    QVERIFY(m_media.isValid());
    m_flv = recordtest::makeFlv(m_media.path(), 3);
    QVERIFY(!m_flv.isEmpty());
    fake::ServerOptions options;
    options.hosts = fake::FakeServer::defaultHosts();
    options.hosts.push_back("p11.douyinpic.com");
    options.hosts.push_back("huyaimg.msstatic.com");
    m_server = std::make_unique<fake::FakeServer>(options);
    platform_fixture::servePool(*m_server);
    // The rooms are live until their stream has been asked for: one broadcast, then over.
    auto count = m_streams;
    auto room = [count](const std::string &live, const std::string &offline) {
        return [count, live, offline](const fake::RecordedRequest &) {
            return fake::Reply::html(count->load() == 0 ? live : offline);
        };
    };
    m_server->route(
        "GET", "/614958372210",
        room(adapter_support::replaceAll(platform_fixture::fixtureOf("douyin", "live_room.html").toStdString(),
                                         "pull-flv-l11.douyincdn.com", fake::FakeServer::kStreamHostA),
             platform_fixture::fixtureOf("douyin", "live_room_offline.html").toStdString()),
        "live.douyin.com");
    m_server->route("GET", "/aweme/*", fake::Reply::text("\xff\xd8\xff\xe0 avatar"), "p11.douyinpic.com");
    m_server->route("GET", "/avatar/*", fake::Reply::text("\xff\xd8\xff\xe0 avatar"), "huyaimg.msstatic.com");
    m_server->route("GET", "/21979",
                    room(platform_fixture::fixtureOf("huya", "room_live.html").toStdString(),
                         platform_fixture::fixtureOf("huya", "room_offline.html").toStdString()),
                    "www.huya.com");
}

void TestCliStreamers::addRecordHistoryRemove()
{
    QTemporaryDir dir;
    const QString profile = makeProfile(dir);
    QTemporaryDir save;

    const Run added = cli({QStringLiteral("add"), kRoom}, profile);
    QVERIFY2(added.exitCode == 0, added.err.constData());
    const auto addedLines = jsonLines(added.out);
    QCOMPARE(addedLines.size(), 1);
    const nlohmann::ordered_json record = addedLines.first();
    QCOMPARE(record["id"].get<int>(), 1);
    QCOMPARE(record["platform"].get<int>(), 0);
    QCOMPARE(text(record["nickname"]), QStringLiteral("小鹿“夜聊”"));
    QVERIFY(record["sort"].get<std::int64_t>() > 1700000000000LL);
    QCOMPARE(record["monitor"].get<int>(), 0);

    // Stored as the window stores it: the list shows it as add printed it, the same fields in the
    // same order.
    const Run listed = cli({QStringLiteral("streamers")}, profile);
    QCOMPARE(listed.exitCode, 0);
    const auto rows = jsonLines(listed.out);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0], record);
    QCOMPARE(rows[0]["id"].get<int>(), 1);
    QCOMPARE(text(rows[0]["userid"]), text(record["userid"]));
    QCOMPARE(text(rows[0]["sec_uid"]), text(record["sec_uid"]));
    QCOMPARE(text(rows[0]["web_rid"]), text(record["web_rid"]));
    QCOMPARE(rows[0]["sort"].get<std::int64_t>(), record["sort"].get<std::int64_t>());

    // The same streamer again is refused as the window refuses it.
    const Run again = cli({QStringLiteral("add"), kRoom}, profile);
    QCOMPARE(again.exitCode, 1);
    QCOMPARE(again.out, QByteArray());
    QVERIFY2(again.err.contains("提示: 添加失败，该主播已存在。 昵称是：小鹿“夜聊”\n"), again.err.constData());

    serveStreams();
    const Run recorded = cli({QStringLiteral("record"), QStringLiteral("--id"), QStringLiteral("1"),
                              QStringLiteral("--save-path"), save.path()},
                             profile);
    QVERIFY2(recorded.exitCode == 16, (recorded.out + recorded.err).constData());
    QVERIFY(recorded.out.contains("status=1"));

    // The entry points at the stored streamer, so the history lists it.
    const Run history = cli({QStringLiteral("history")}, profile);
    QCOMPARE(history.exitCode, 0);
    const auto entries = jsonLines(history.out);
    QCOMPARE(entries.size(), 1);
    const nlohmann::ordered_json &entry = entries.first();
    QCOMPARE(text(entry["nickname"]), QStringLiteral("小鹿“夜聊”"));
    QCOMPARE(text(entry["userid"]), text(record["userid"]));
    QCOMPARE(entry["uid"].get<int>(), 1);
    QCOMPARE(entry["platform"].get<int>(), 0);
    QCOMPARE(entry["status"].get<int>(), 1);
    // Dates and times in ASCII digits under the Arabic locale: the file name of the default rule
    // "$date_$time" and both stored times.
    const QString filename = text(entry["filename"]);
    QVERIFY2(
        QRegularExpression(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\\.mp4$")).match(filename).hasMatch(),
        qPrintable(filename));
    const QRegularExpression stamp(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$"));
    QVERIFY2(stamp.match(text(entry["begin_time"])).hasMatch(), qPrintable(text(entry["begin_time"])));
    QVERIFY2(stamp.match(text(entry["end_time"])).hasMatch(), qPrintable(text(entry["end_time"])));
    QVERIFY(text(entry["begin_time"]) <= text(entry["end_time"]));
    const QString folder = text(entry["path"]);
    QVERIFY2(folder.startsWith(save.path() + QStringLiteral("/抖音/")), qPrintable(folder));
    QVERIFY(QFileInfo(QDir(folder).filePath(filename)).size() > 0);
    QCOMPARE(entry["filesize"].get<qint64>(), QFileInfo(QDir(folder).filePath(filename)).size());

    // Removed: no longer listed, its recording stays in the history, and it can no longer be recorded.
    // monitor and remove print the streamer as the list does.
    const Run switched = cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile);
    QVERIFY2(switched.exitCode == 0, switched.err.constData());
    nlohmann::ordered_json on = record;
    on["monitor"] = 1;
    QCOMPARE(jsonLines(switched.out).value(0), on);
    QCOMPARE(jsonLines(cli({QStringLiteral("streamers")}, profile).out).value(0), on);
    const Run removed = cli({QStringLiteral("remove"), QStringLiteral("1")}, profile);
    QVERIFY2(removed.exitCode == 0, removed.err.constData());
    QCOMPARE(jsonLines(removed.out), QList<nlohmann::ordered_json>{on});
    QCOMPARE(cli({QStringLiteral("streamers")}, profile).out, QByteArray());
    QCOMPARE(jsonLines(cli({QStringLiteral("history")}, profile).out).size(), 1);
    const Run gone = cli({QStringLiteral("record"), QStringLiteral("--id"), QStringLiteral("1")}, profile);
    QCOMPARE(gone.exitCode, 2);
    QVERIFY2(gone.err.contains("没有 id 为 1 的主播"), gone.err.constData());
    const Run twice = cli({QStringLiteral("remove"), QStringLiteral("1")}, profile);
    QCOMPARE(twice.exitCode, 1);
    QVERIFY(twice.err.contains("没有 id 为 1 的主播"));

    // Added again after the removal (live again): a new row with a new id.
    m_streams->store(0);
    const Run readded = cli({QStringLiteral("add"), kRoom}, profile);
    QVERIFY2(readded.exitCode == 0, readded.err.constData());
    QCOMPARE(jsonLines(readded.out).value(0)["id"].get<int>(), 2);
}

void TestCliStreamers::addRefusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("other site") << QStringList{QStringLiteral("https://www.bilibili.com/21979")} << 1
                                << QByteArray("提示: 不支持的链接格式！\n");
    QTest::newRow("lookup failed") << QStringList{QStringLiteral("https://live.douyin.com/700000000404")} << 1
                                   << QByteArray("提示: 获取主播信息失败！\n");
    QTest::newRow("no address") << QStringList() << 2 << QByteArray("usage: korvane-cli add URL");
    QTest::newRow("two addresses") << QStringList{kRoom, kRoom} << 2 << QByteArray("usage: korvane-cli add URL");
}

void TestCliStreamers::addRefusals()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    const QString profile = makeProfile(dir);
    const Run run = cli(QStringList{QStringLiteral("add")} + args, profile);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(err), run.err.constData());
    QCOMPARE(cli({QStringLiteral("streamers")}, profile).out, QByteArray());
}

void TestCliStreamers::addTakesHuyaAndShareTexts_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<int>("platform");
    QTest::addColumn<QString>("web_rid");
    QTest::newRow("Huya room") << QStringLiteral("https://www.huya.com/21979") << 2 << QStringLiteral("21979");
    QTest::newRow("Huya share text") << QStringLiteral(
                                            "【虎牙直播】小鹿正在直播，快来看 https://m.huya.com/21979?shareid=7")
                                     << 2 << QStringLiteral("21979");
    QTest::newRow("Douyin share text") << QStringLiteral("7.95 复制打开抖音，看看【小鹿】 ") + kRoom +
                                              QStringLiteral(" xyz")
                                       << 0 << QString();
}

void TestCliStreamers::addTakesHuyaAndShareTexts()
{
    QFETCH(QString, pasted);
    QFETCH(int, platform);
    QFETCH(QString, web_rid);
    QTemporaryDir dir;
    const QString profile = makeProfile(dir);
    const Run run = cli({QStringLiteral("add"), pasted}, profile);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const nlohmann::ordered_json record = jsonLines(run.out).value(0);
    QCOMPARE(record["platform"].get<int>(), platform);
    if (!web_rid.isEmpty())
        QCOMPARE(text(record["web_rid"]), web_rid);
    QVERIFY(cli({QStringLiteral("streamers")}, profile).out.contains(record["nickname"].get<std::string>().c_str()));
}

void TestCliStreamers::recordUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--id and --platform") << QStringList{QStringLiteral("--id"), QStringLiteral("1"),
                                                        QStringLiteral("--platform"), QStringLiteral("0")};
    QTest::newRow("--id and --web-rid") << QStringList{QStringLiteral("--id"), QStringLiteral("1"),
                                                       QStringLiteral("--web-rid"), QStringLiteral("1")};
    QTest::newRow("neither") << QStringList{QStringLiteral("--save-path"), QStringLiteral("/tmp")};
}

void TestCliStreamers::recordUsage()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    const QString profile = makeProfile(dir);
    m_server->clearLog();
    const Run run = cli(QStringList{QStringLiteral("record")} + args, profile);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("korvane-cli record --id ID"));
    QCOMPARE(m_server->requestCount(), std::size_t(0));
}

void TestCliStreamers::huyaTimeStampUnderArabicLocale()
{
    QTemporaryDir dir;
    const QString profile = makeProfile(dir);
    QTemporaryDir save;
    serveStreams();
    m_server->clearLog();
    const Run run =
        cli({QStringLiteral("record"), QStringLiteral("--platform"), QStringLiteral("2"), QStringLiteral("--web-rid"),
             QStringLiteral("21979"), QStringLiteral("--save-path"), save.path()},
            profile);
    QVERIFY2(run.exitCode == 16, (run.out + run.err).constData());
    int streamRequests = 0;
    for (const fake::RecordedRequest &request : m_server->requests()) {
        if (request.path.rfind("/src/", 0) != 0)
            continue;
        ++streamRequests;
        QString timeStamp;
        for (const auto &[name, value] : request.queryItems()) {
            if (name == "timeStamp")
                timeStamp = QString::fromStdString(value);
        }
        // yyyy-MM-dd_HH:mm:ss.<milliseconds>
        QVERIFY2(
            QRegularExpression(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{1,3}$"))
                .match(timeStamp)
                .hasMatch(),
            qPrintable(timeStamp));
    }
    QVERIFY(streamRequests >= 1);
}

QTEST_GUILESS_MAIN(TestCliStreamers)
#include "tst_cli_streamers.moc"
