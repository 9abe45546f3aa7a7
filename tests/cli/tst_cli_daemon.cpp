// korvane-cli watch as a daemon against the fake platforms: readiness and stop under systemd's
// protocols (NOTIFY_SOCKET, JOURNAL_STREAM), SIGHUP, settings read again or kept, a room held by
// another watch, the cap on monitored streamers, --json, and import with --shard across two nodes.

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <memory>

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "../core/platform/platform_fixture.h"
#include "../core/record/record_test_support.h"
#include "cli_process.h"
#include "douyin_rooms.h"
#include "platform/adapter_support.h"
#include "watch_platforms.h"

namespace {

using cli_process::jsonLines;
using cli_process::Run;
using watch_platforms::waitForOutput;

// Four live rooms: the two of douyin_rooms and two more made from the same page.
const QStringList kRooms{
    QStringLiteral("https://live.douyin.com/614958372210"), QStringLiteral("https://live.douyin.com/614958372211"),
    QStringLiteral("https://live.douyin.com/614958372212"), QStringLiteral("https://live.douyin.com/614958372213")};
const char *const kNicknames[] = {douyin_rooms::kNicknameA, douyin_rooms::kNicknameB, "第三主播", "第四主播"};

// The readiness messages a program sends to $NOTIFY_SOCKET, as systemd's manager receives them.
class NotifySocket
{
public:
    NotifySocket()
    {
        char dir[] = "/tmp/kvn-XXXXXX";
        if (!::mkdtemp(dir))
            return;
        m_dir = QString::fromLocal8Bit(dir);
        m_path = m_dir + QStringLiteral("/notify");
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(m_path);
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~NotifySocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        QDir(m_dir).removeRecursively();
    }
    bool valid() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // Waits until a message holding `state` (such as "READY=1") has arrived since the last wait.
    bool waitFor(const QByteArray &state, int ms)
    {
        return QTest::qWaitFor(
            [&] {
                char buffer[4096];
                for (;;) {
                    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        break;
                    m_received += QByteArray(buffer, static_cast<int>(n)) + '\n';
                }
                const int at = m_received.indexOf(state);
                if (at < 0)
                    return false;
                m_received.remove(0, at + state.size());
                return true;
            },
            ms);
    }

private:
    QString m_dir;
    QString m_path;
    int m_fd = -1;
    QByteArray m_received;
};

// Waits until a segment being recorded under `root` holds media, so that a stop saves it.
bool waitForMedia(const QString &root)
{
    return QTest::qWaitFor(
        [&] {
            QDirIterator it(root, {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                if (it.fileInfo().size() > 100000)
                    return true;
            }
            return false;
        },
        cli_process::kWaitMs);
}

} // namespace

class TestCliDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void stopSignalWithoutTasksEndsWatch();
    void hangupReadsTheStreamersAgain();
    void changedSettingsAreRead();
    void brokenSettingsKeepTheLastGood();
    void taskEndedByItselfStartsAgainAfterOffAndOn();
    void roomHeldElsewhereIsTriedAgain();
    void capOnMonitoredStreamers();
    void jsonEvents();
    void importReportsEachLine();
    void twoShardsRecordEachStreamerOnce();
    void serviceEndsCleanlyOnSigterm();
    void readerGoneCostsNoRecording();
    void maxMonitoredBounds_data();
    void maxMonitoredBounds();
    void dataDirOption_data();
    void dataDirOption();
    void failingCommandsMakeNothing_data();
    void failingCommandsMakeNothing();
    void unreadableDataFolderFailsTheListing_data();
    void unreadableDataFolderFailsTheListing();
    void recorderRefusesUnknownOptions_data();
    void recorderRefusesUnknownOptions();

private:
    QProcessEnvironment environment(const QString &profile) const;
    Run cli(const QStringList &args, const QString &profile) const;
    // A profile whose config.yml holds `settings` under basic:, with the first `rooms` of kRooms stored.
    QString makeProfile(QTemporaryDir &dir, const QByteArray &settings, int rooms);
    static void writeSettings(const QString &profile, const QByteArray &text);
    // korvane-cli watch ARGS on `profile`, telling `notify` when it is ready; with `journal`, its
    // standard error is announced as the journal's stream.
    std::unique_ptr<QProcess> startWatch(const QString &profile, const QStringList &args, NotifySocket *notify,
                                         bool journal = false);
    static bool stop(QProcess &p, QByteArray &out);

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
    std::shared_ptr<std::atomic<bool>> m_roomALive = std::make_shared<std::atomic<bool>>(true);
};

QProcessEnvironment TestCliDaemon::environment(const QString &profile) const
{
    QProcessEnvironment env = watch_platforms::environment(*m_server, profile);
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    env.remove(QStringLiteral("JOURNAL_STREAM"));
    return env;
}

Run TestCliDaemon::cli(const QStringList &args, const QString &profile) const
{
    return cli_process::runCli(args, environment(profile));
}

void TestCliDaemon::writeSettings(const QString &profile, const QByteArray &text)
{
    const QString dataDir = profile + QStringLiteral("/Documents/Korvane");
    QDir().mkpath(dataDir);
    QFile settings(dataDir + QStringLiteral("/config.yml"));
    if (settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
        settings.write(text);
}

QString TestCliDaemon::makeProfile(QTemporaryDir &dir, const QByteArray &settings, int rooms)
{
    writeSettings(dir.path(), "basic:\n" + settings);
    for (int i = 0; i < rooms; ++i) {
        const Run added = cli({QStringLiteral("add"), kRooms[i]}, dir.path());
        if (added.exitCode != 0)
            qWarning("add %s: %s", qPrintable(kRooms[i]), added.err.constData());
    }
    return dir.path();
}

std::unique_ptr<QProcess> TestCliDaemon::startWatch(const QString &profile, const QStringList &args,
                                                    NotifySocket *notify, bool journal)
{
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = environment(profile);
    if (notify)
        env.insert(QStringLiteral("NOTIFY_SOCKET"), notify->path());
    p->setProcessEnvironment(env);
    const QString program = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");
    if (journal)
        // The journal's stream is the one standard error is: its device and inode.
        p->start(QStringLiteral("sh"), QStringList{QStringLiteral("-c"),
                                                   QStringLiteral("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) "
                                                                  "exec \"$0\" watch \"$@\""),
                                                   program} +
                                           args);
    else
        p->start(program, QStringList{QStringLiteral("watch")} + args);
    p->waitForStarted();
    return p;
}

bool TestCliDaemon::stop(QProcess &p, QByteArray &out)
{
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const bool ended = p.waitForFinished(cli_process::kWaitMs);
    out += p.readAllStandardOutput();
    return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void TestCliDaemon::initTestCase()
{
    QVERIFY(m_media.isValid());
    const QString flv = recordtest::makeFlv(m_media.path(), 8, QStringLiteral("room.flv"), 1000);
    QVERIFY(!flv.isEmpty());
    m_server = watch_platforms::roomsServer();

    using adapter_support::replaceAll;
    const std::string a = replaceAll(platform_fixture::fixtureOf("douyin", "live_room.html").toStdString(),
                                     "pull-flv-l11.douyincdn.com", fake::FakeServer::kStreamHostA);
    const std::string offline = platform_fixture::fixtureOf("douyin", "live_room_offline.html").toStdString();
    // Room A goes off the air when a test says so.
    m_server->route(
        "GET", "/614958372210",
        [a, offline, live = m_roomALive](const fake::RecordedRequest &) {
            return fake::Reply::html(*live ? a : offline);
        },
        "live.douyin.com");
    for (int n : {2, 3}) {
        const std::string room = std::to_string(614958372210LL + n);
        std::string page = replaceAll(a, "614958372210", room);
        page = replaceAll(page, "96582746153049", std::to_string(96582746153049LL + n));
        page = replaceAll(page, "MS4wLjABAAAAxL0Rkq3Gf5Jv9yZs2nH7tWc8bD1eQpUoIaF6mXrKjYg",
                          "MS4wLjABAAAAstreamer" + std::to_string(n) + "SecUid0000000000000000000000000");
        page = replaceAll(page, douyin_rooms::kNicknameA, kNicknames[n]);
        m_server->route("GET", "/" + room, fake::Reply::html(page), "live.douyin.com");
    }
    // Every stream request gets the file, paced to last about four seconds; none while room A is off
    // the air.
    const fake::Reply stream = watch_platforms::pacedStream(flv, 4);
    m_server->route(
        "GET", "/stage/*",
        [stream, live = m_roomALive](const fake::RecordedRequest &) {
            return *live ? stream : fake::Reply::text("gone", 404);
        },
        fake::FakeServer::kStreamHostA);
}

void TestCliDaemon::init()
{
    *m_roomALive = true;
}

// No task runs: a stop signal still ends watch, at once and with 0.
void TestCliDaemon::stopSignalWithoutTasksEndsWatch()
{
    QTemporaryDir dir;
    const QString profile = makeProfile(dir, {}, 1);
    NotifySocket notify;
    QVERIFY(notify.valid());
    auto watch = startWatch(profile, {}, &notify);
    QVERIFY(notify.waitFor("READY=1", cli_process::kWaitMs));
    QByteArray out;
    QVERIFY2(stop(*watch, out), (out + watch->readAllStandardError()).constData());
    QVERIFY(notify.waitFor("STOPPING=1", cli_process::kWaitMs));
}

// SIGHUP reads the streamers now (the next look would be a minute away) and does not stop watch.
void TestCliDaemon::hangupReadsTheStreamersAgain()
{
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, "  savePath: " + save.path().toUtf8() + "\n", 1);
    NotifySocket notify;
    QVERIFY(notify.valid());
    auto watch = startWatch(profile, {QStringLiteral("--rescan"), QStringLiteral("60")}, &notify);
    QVERIFY(notify.waitFor("READY=1", cli_process::kWaitMs));
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile).exitCode, 0);
    ::kill(static_cast<pid_t>(watch->processId()), SIGHUP);
    QVERIFY(notify.waitFor("RELOADING=1", cli_process::kWaitMs));
    QVERIFY(notify.waitFor("READY=1", cli_process::kWaitMs));
    QByteArray out;
    QVERIFY(waitForOutput(*watch, out, {"[1 小鹿“夜聊”] 监控"}, cli_process::kWaitMs));
    QCOMPARE(watch->state(), QProcess::Running);
    QVERIFY2(stop(*watch, out), out.constData());
}

// A config.yml changed while watch runs is read again: the next task records where it now says.
void TestCliDaemon::changedSettingsAreRead()
{
    QTemporaryDir dir;
    QTemporaryDir first;
    QTemporaryDir second;
    const QString profile = makeProfile(dir, "  savePath: " + first.path().toUtf8() + "\n", 1);
    NotifySocket notify;
    QVERIFY(notify.valid());
    auto watch = startWatch(profile, {QStringLiteral("--rescan"), QStringLiteral("1")}, &notify);
    QVERIFY(notify.waitFor("READY=1", cli_process::kWaitMs));
    writeSettings(profile, "basic:\n  savePath: " + second.path().toUtf8() + "\n");
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile).exitCode, 0);
    QByteArray out;
    QVERIFY(waitForOutput(*watch, out, {"[1 小鹿“夜聊”] 开播"}, cli_process::kWaitMs));
    QVERIFY(waitForMedia(second.path()));
    QVERIFY2(stop(*watch, out), out.constData());
    QVERIFY2(out.contains("已保存：" + second.path().toUtf8() + "/"), out.constData());
}

// A config.yml that does not parse keeps the settings in use, is copied to config.yml.bad and is
// reported as an error, with its priority when standard error is the journal.
void TestCliDaemon::brokenSettingsKeepTheLastGood()
{
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, "  savePath: " + save.path().toUtf8() + "\n", 1);
    NotifySocket notify;
    QVERIFY(notify.valid());
    auto watch = startWatch(profile, {QStringLiteral("--rescan"), QStringLiteral("1")}, &notify, true);
    QVERIFY(notify.waitFor("READY=1", cli_process::kWaitMs));
    const QByteArray broken = "basic:\n  savePath: [unclosed\n";
    writeSettings(profile, broken);
    QByteArray err;
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += watch->readAllStandardError();
            return err.contains("<3>配置文件无法读取");
        },
        cli_process::kWaitMs));
    QVERIFY2(err.startsWith("<") && !err.contains("\n2"), err.constData());
    QFile bad(profile + QStringLiteral("/Documents/Korvane/config.yml.bad"));
    QVERIFY(bad.open(QIODevice::ReadOnly));
    QCOMPARE(bad.readAll(), broken);
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile).exitCode, 0);
    QByteArray out;
    QVERIFY(waitForOutput(*watch, out, {"[1 小鹿“夜聊”] 开播"}, cli_process::kWaitMs));
    QVERIFY(waitForMedia(save.path()));
    QVERIFY2(stop(*watch, out), out.constData());
    QVERIFY2(out.contains("已保存：" + save.path().toUtf8() + "/"), out.constData());
    // Every line of the log carries its priority and no time stamp of its own.
    err += watch->readAllStandardError();
    for (const QByteArray &line : err.split('\n')) {
        if (!line.isEmpty())
            QVERIFY2(QRegularExpression(QStringLiteral("^<[346]>[^0-9]")).match(QString::fromUtf8(line)).hasMatch(),
                     line.constData());
    }
    QVERIFY(err.contains("\n<6>"));
}

// A task that ended by itself (the broadcast over, contMonitor off) starts again once its switch has
// been turned off and on.
void TestCliDaemon::taskEndedByItselfStartsAgainAfterOffAndOn()
{
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile =
        makeProfile(dir, "  savePath: " + save.path().toUtf8() + "\n  contMonitor: false\n  checkSpan: 15\n", 1);
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile).exitCode, 0);
    auto watch = startWatch(profile, {QStringLiteral("--rescan"), QStringLiteral("1")}, nullptr);
    QByteArray out;
    QVERIFY(waitForOutput(*watch, out, {"[1 小鹿“夜聊”] 开播"}, cli_process::kWaitMs));
    *m_roomALive = false; // the stream ends after a few seconds; the room is then off the air
    QVERIFY(waitForOutput(*watch, out, {"[1 小鹿“夜聊”] 结束："}, cli_process::kWaitMs));
    QVERIFY2(!out.contains("结束：3"), out.constData()); // not a stop
    *m_roomALive = true;
    out.clear();
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("off")}, profile).exitCode, 0);
    // Seen off by a few looks.
    QTest::qWait(3000);
    out += watch->readAllStandardOutput();
    QVERIFY2(!out.contains("监控"), out.constData());
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile).exitCode, 0);
    QVERIFY(waitForOutput(*watch, out, {"[1 小鹿“夜聊”] 监控", "[1 小鹿“夜聊”] 开播"}, cli_process::kWaitMs));
    QVERIFY2(stop(*watch, out), out.constData());
}

// Two watches on one data folder: the second finds the room recorded by the first and takes it over
// when the first stops, without being restarted.
void TestCliDaemon::roomHeldElsewhereIsTriedAgain()
{
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, "  savePath: " + save.path().toUtf8() + "\n", 1);
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile).exitCode, 0);
    auto first = startWatch(profile, {QStringLiteral("--rescan"), QStringLiteral("1")}, nullptr);
    QByteArray firstOut;
    QVERIFY(waitForOutput(*first, firstOut, {"[1 小鹿“夜聊”] 开播"}, cli_process::kWaitMs));
    auto second = startWatch(profile, {QStringLiteral("--rescan"), QStringLiteral("1")}, nullptr);
    QByteArray secondOut;
    QVERIFY(waitForOutput(*second, secondOut, {"[1 小鹿“夜聊”] 出错：该主播正在录制中"}, cli_process::kWaitMs));
    QVERIFY2(stop(*first, firstOut), firstOut.constData());
    QVERIFY(waitForOutput(*second, secondOut, {"[1 小鹿“夜聊”] 开播"}, cli_process::kWaitMs));
    QVERIFY2(stop(*second, secondOut), secondOut.constData());
}

// basic.maxMonitored caps the tasks: the first by id run, the others wait, said once.
void TestCliDaemon::capOnMonitoredStreamers()
{
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, "  savePath: " + save.path().toUtf8() + "\n  maxMonitored: 2\n", 3);
    for (const char *id : {"3", "2", "1"})
        QCOMPARE(cli({QStringLiteral("monitor"), QLatin1String(id), QStringLiteral("on")}, profile).exitCode, 0);
    auto watch = startWatch(profile, {QStringLiteral("--rescan"), QStringLiteral("1")}, nullptr);
    QByteArray out;
    QVERIFY(waitForOutput(*watch, out, {"[1 小鹿“夜聊”] 开播", "[2 第二主播] 开播", "1 个主播等待监控"},
                          cli_process::kWaitMs));
    QTest::qWait(2500); // a few more looks
    out += watch->readAllStandardOutput();
    QVERIFY2(!out.contains("[3 "), out.constData());
    QCOMPARE(out.count("等待监控"), 1);
    // One switched off: the one waiting takes its place.
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("off")}, profile).exitCode, 0);
    QVERIFY(waitForOutput(*watch, out, {"[3 第三主播] 监控"}, cli_process::kWaitMs));
    QVERIFY2(stop(*watch, out), out.constData());
}

void TestCliDaemon::jsonEvents()
{
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, "  savePath: " + save.path().toUtf8() + "\n", 1);
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile).exitCode, 0);
    auto watch = startWatch(profile, {QStringLiteral("--json")}, nullptr);
    QByteArray out;
    QVERIFY(waitForOutput(*watch, out, {"\"event\":\"live\""}, cli_process::kWaitMs));
    QVERIFY(waitForMedia(save.path()));
    QVERIFY2(stop(*watch, out), out.constData());
    QStringList events;
    for (const nlohmann::ordered_json &line : jsonLines(out)) {
        QVERIFY2(line.is_object() && line["time"].is_string() && line["event"].is_string(), line.dump().c_str());
        QVERIFY(QDateTime::fromString(QString::fromStdString(line["time"].get<std::string>()), Qt::ISODateWithMs)
                    .isValid());
        const QString event = QString::fromStdString(line["event"].get<std::string>());
        events << event;
        if (event == QLatin1String("stopping"))
            continue;
        QCOMPARE(line["streamer"]["id"].get<int>(), 1);
        QCOMPARE(line["streamer"]["nickname"].get<std::string>(), std::string(douyin_rooms::kNicknameA));
        QCOMPARE(line["streamer"]["platform"].get<int>(), 0);
        if (event == QLatin1String("saved")) {
            const QString path = QString::fromStdString(line["path"].get<std::string>());
            QVERIFY2(path.startsWith(save.path()) && QFileInfo(path).size() == line["size"].get<qint64>(),
                     line.dump().c_str());
            QVERIFY(line["duration"].is_number_integer());
        }
        if (event == QLatin1String("ended"))
            QCOMPARE(line["code"].get<int>(), 3);
    }
    QCOMPARE(events, (QStringList{QStringLiteral("monitor"), QStringLiteral("live"), QStringLiteral("stopping"),
                                  QStringLiteral("saved"), QStringLiteral("ended")}));
}

void TestCliDaemon::importReportsEachLine()
{
    QTemporaryDir dir;
    const QString profile = makeProfile(dir, {}, 0);
    QFile list(dir.filePath(QStringLiteral("list.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write((kRooms[0] + QStringLiteral("\n\n# a comment\nhttps://www.bilibili.com/660000\n") + kRooms[1] +
                QStringLiteral("\n") + kRooms[0] + QStringLiteral("\n"))
                   .toUtf8());
    list.close();
    const Run run = cli({QStringLiteral("import"), list.fileName()}, profile);
    QCOMPARE(run.exitCode, 1); // one refused
    const auto lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 4);
    const auto result = [&](int i) { return QString::fromStdString(lines[i]["result"].get<std::string>()); };
    QCOMPARE(lines[0]["line"].get<int>(), 1);
    QCOMPARE(result(0), QStringLiteral("stored"));
    QCOMPARE(lines[1]["line"].get<int>(), 4);
    QCOMPARE(result(1), QStringLiteral("refused"));
    // The reason the window's add dialog gives for the same line.
    QCOMPARE(lines[1]["reason"].get<std::string>(), std::string("不支持的链接格式！\n只能添加抖音、快手或虎牙的地址：直"
                                                                "播间、用户主页或APP分享链接（可以是整段分享文字）。"));
    QCOMPARE(result(2), QStringLiteral("stored"));
    QCOMPARE(result(3), QStringLiteral("exists"));
    // The stored ones are listed as the import printed them.
    const auto stored = jsonLines(cli({QStringLiteral("streamers")}, profile).out);
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored[0], lines[2]["streamer"]);
    QCOMPARE(stored[1], lines[0]["streamer"]);

    // Again from standard input: everything is already there.
    QProcess again;
    again.setProcessEnvironment(environment(profile));
    again.setStandardInputFile(list.fileName());
    again.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"), {QStringLiteral("import"), QStringLiteral("-")});
    QVERIFY(again.waitForFinished(cli_process::kWaitMs));
    int exists = 0;
    for (const auto &line : jsonLines(again.readAllStandardOutput()))
        exists += line["result"] == "exists" ? 1 : 0;
    QCOMPARE(exists, 3);
    QCOMPARE(jsonLines(cli({QStringLiteral("streamers")}, profile).out).size(), 2);
}

// Two nodes, each its own data folder, import one list of four and run watch --shard I/2: together
// they record each streamer exactly once.
void TestCliDaemon::twoShardsRecordEachStreamerOnce()
{
    QTemporaryDir save;
    QTemporaryDir listDir;
    QFile list(listDir.filePath(QStringLiteral("streamers.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(kRooms.join(QLatin1Char('\n')).toUtf8() + '\n');
    list.close();
    QTemporaryDir dirs[2];
    QString profiles[2];
    std::unique_ptr<QProcess> watches[2];
    QByteArray outs[2];
    for (int node = 0; node < 2; ++node) {
        // The second node imports the list in another order: the share does not follow row ids.
        profiles[node] =
            makeProfile(dirs[node], "  savePath: " + save.path().toUtf8() + "/" + QByteArray::number(node) + "\n", 0);
        if (node == 1) {
            QStringList reversed = kRooms;
            std::reverse(reversed.begin(), reversed.end());
            QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
            list.write(reversed.join(QLatin1Char('\n')).toUtf8() + '\n');
            list.close();
        }
        const Run imported = cli({QStringLiteral("import"), list.fileName()}, profiles[node]);
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
        for (int id = 1; id <= 4; ++id)
            QCOMPARE(
                cli({QStringLiteral("monitor"), QString::number(id), QStringLiteral("on")}, profiles[node]).exitCode,
                0);
        watches[node] = startWatch(
            profiles[node], {QStringLiteral("--json"), QStringLiteral("--shard"), QStringLiteral("%1/2").arg(node)},
            nullptr);
    }
    QMap<QString, int> recordedBy; // nickname -> node
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (int node = 0; node < 2; ++node) {
                outs[node] += watches[node]->readAllStandardOutput();
                while (outs[node].contains('\n')) {
                    const int end = outs[node].indexOf('\n');
                    const auto line = nlohmann::ordered_json::parse(outs[node].left(end).toStdString());
                    outs[node].remove(0, end + 1);
                    if (line["event"] != "live")
                        continue;
                    const QString nickname = QString::fromStdString(line["streamer"]["nickname"].get<std::string>());
                    if (recordedBy.contains(nickname) && recordedBy[nickname] != node)
                        recordedBy[nickname] = -1; // both nodes: a fault
                    else
                        recordedBy[nickname] = node;
                }
            }
            return recordedBy.size() == 4;
        },
        cli_process::kWaitMs));
    QTest::qWait(1500); // a node that would also take one has started it by now
    for (int node = 0; node < 2; ++node) {
        QByteArray rest;
        QVERIFY(stop(*watches[node], rest));
        outs[node] += rest;
        for (const auto &line : jsonLines(outs[node])) {
            if (line["event"] == "live") {
                const QString nickname = QString::fromStdString(line["streamer"]["nickname"].get<std::string>());
                if (recordedBy.value(nickname, node) != node)
                    recordedBy[nickname] = -1;
            }
        }
    }
    QStringList expected;
    for (const char *nickname : kNicknames)
        expected << QString::fromUtf8(nickname);
    expected.sort();
    QStringList seen = recordedBy.keys();
    seen.sort();
    QCOMPARE(seen, expected);
    for (auto it = recordedBy.begin(); it != recordedBy.end(); ++it)
        QVERIFY2(it.value() >= 0, qPrintable(it.key() + QStringLiteral(" recorded by both")));
}

// systemctl stop: korvane-service ends with 0, after telling systemd it was ready.
void TestCliDaemon::serviceEndsCleanlyOnSigterm()
{
    QTemporaryDir dir;
    QFile pool(dir.filePath(QStringLiteral("pool.json")));
    QVERIFY(pool.open(QIODevice::WriteOnly));
    pool.write(R"([[{"id": 1, "cookie": "a=b"}], [], []])");
    pool.close();
    NotifySocket notify;
    QVERIFY(notify.valid());
    QProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NOTIFY_SOCKET"), notify.path());
    env.insert(QStringLiteral("USERPROFILE"), dir.path());
    service.setProcessEnvironment(env);
    service.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-service"),
                  {QStringLiteral("--pool"), pool.fileName(), QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(notify.waitFor("READY=1", cli_process::kWaitMs));
    ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
    QVERIFY(service.waitForFinished(cli_process::kWaitMs));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QVERIFY2(service.exitCode() == 0, service.readAllStandardError().constData());
}

// The reader of watch's output goes away (korvane-cli watch | head -n 1): watch goes on recording,
// and a stop still ends it with 0.
void TestCliDaemon::readerGoneCostsNoRecording()
{
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, "  savePath: " + save.path().toUtf8() + "\n", 1);
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile).exitCode, 0);
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    const QString statusFile = dir.filePath(QStringLiteral("status"));
    QProcess shell;
    shell.setProcessEnvironment(environment(profile));
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"),
                 QStringLiteral("(\"$0\" watch --rescan 1 & echo $! > \"$1\"; wait $!; echo $? > \"$2\") | head -n 1"),
                 QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"), pidFile, statusFile});
    QVERIFY(shell.waitForStarted());
    QByteArray first;
    QVERIFY(QTest::qWaitFor(
        [&] {
            first += shell.readAllStandardOutput();
            return first.contains('\n');
        },
        cli_process::kWaitMs));
    QCOMPARE(first, QByteArray("[1 小鹿“夜聊”] 监控\n"));
    // 开播 and the lines after it were written to a closed pipe; the recording goes on.
    QVERIFY(waitForMedia(save.path()));
    QFile pid(pidFile);
    QVERIFY(pid.open(QIODevice::ReadOnly));
    const pid_t watchPid = static_cast<pid_t>(pid.readAll().trimmed().toInt());
    QVERIFY(watchPid > 0);
    QCOMPARE(::kill(watchPid, 0), 0);
    QCOMPARE(::kill(watchPid, SIGTERM), 0);
    QVERIFY(shell.waitForFinished(cli_process::kWaitMs));
    QFile status(statusFile);
    QVERIFY(status.open(QIODevice::ReadOnly));
    QCOMPARE(status.readAll().trimmed(), QByteArray("0"));
    const auto entries = jsonLines(cli({QStringLiteral("history")}, profile).out);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0]["status"].get<int>(), 1);
}

void TestCliDaemon::maxMonitoredBounds_data()
{
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("used");
    QTest::newRow("absent") << QByteArray() << QByteArray("20");
    QTest::newRow("within") << QByteArray("  maxMonitored: 120\n") << QByteArray("120");
    QTest::newRow("above 500") << QByteArray("  maxMonitored: 1000\n") << QByteArray("500");
    QTest::newRow("zero") << QByteArray("  maxMonitored: 0\n") << QByteArray("1");
}

void TestCliDaemon::maxMonitoredBounds()
{
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, used);
    QTemporaryDir dir;
    const QString profile = makeProfile(dir, given, 0);
    const Run shown = cli({QStringLiteral("config"), QStringLiteral("show")}, profile);
    QCOMPARE(shown.exitCode, 0);
    QVERIFY2(shown.out.contains("\n  maxMonitored: " + used + "\n"), shown.out.constData());
}

void TestCliDaemon::failingCommandsMakeNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("monitor of no streamer")
        << QStringList{QStringLiteral("monitor"), QStringLiteral("9"), QStringLiteral("on")} << 1;
    QTest::newRow("remove of no streamer") << QStringList{QStringLiteral("remove"), QStringLiteral("9")} << 1;
    QTest::newRow("record --id of no streamer")
        << QStringList{QStringLiteral("record"), QStringLiteral("--id"), QStringLiteral("9")} << 2;
    QTest::newRow("resolve") << QStringList{QStringLiteral("resolve"), kRooms[0]} << 0;
    QTest::newRow("resolve refused") << QStringList{QStringLiteral("resolve"), QStringLiteral("https://x.example/")}
                                     << 1;
    QTest::newRow("streamers") << QStringList{QStringLiteral("streamers")} << 0;
    QTest::newRow("history") << QStringList{QStringLiteral("history")} << 0;
    QTest::newRow("import usage") << QStringList{QStringLiteral("import")} << 2;
    QTest::newRow("watch usage") << QStringList{QStringLiteral("watch"), QStringLiteral("--shard"),
                                                QStringLiteral("2/2")}
                                 << 2;
}

// Commands that only read, or fail before they would write, leave an empty profile empty.
void TestCliDaemon::failingCommandsMakeNothing()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    const Run run = cli(args, dir.path());
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestCliDaemon::unreadableDataFolderFailsTheListing_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("streamers") << QStringLiteral("streamers");
    QTest::newRow("history") << QStringLiteral("history");
}

// A data folder that is there but cannot be read is an error (1, the reason on standard error), not
// an empty list. Root reads everything: the command then runs as nobody, from /tmp.
void TestCliDaemon::unreadableDataFolderFailsTheListing()
{
    QFETCH(QString, command);
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const bool asNobody = ::geteuid() == 0;
    if (asNobody && setpriv.isEmpty())
        QSKIP("running as root without setpriv");
    QTemporaryDir dir(QStringLiteral("/tmp/kvr-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString profile = makeProfile(dir, {}, 1);
    QString program = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");
    if (asNobody) {
        QVERIFY(QFile::copy(program, dir.filePath(QStringLiteral("korvane-cli"))));
        program = dir.filePath(QStringLiteral("korvane-cli"));
        QVERIFY(QFile::setPermissions(dir.path(),
                                      QFile::permissions(dir.path()) | QFileDevice::ExeOther | QFileDevice::ReadOther));
        QVERIFY(
            QFile::setPermissions(profile + QStringLiteral("/Documents"),
                                  QFile::permissions(profile + QStringLiteral("/Documents")) | QFileDevice::ExeOther));
    }
    const QString data = profile + QStringLiteral("/Documents/Korvane");
    const QFile::Permissions before = QFile::permissions(data);
    QVERIFY(QFile::setPermissions(data, QFileDevice::Permissions()));
    QProcess p;
    p.setProcessEnvironment(environment(profile));
    p.setWorkingDirectory(dir.path());
    if (asNobody)
        p.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), program, command});
    else
        p.start(program, {command});
    QVERIFY(p.waitForFinished(cli_process::kWaitMs));
    const QByteArray err = p.readAllStandardError();
    QVERIFY(QFile::setPermissions(data, before));
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QVERIFY2(err.contains("无法读取数据文件夹"), err.constData());
}

// Which data folder a program uses: --data-dir, else KORVANE_DATA_DIR, else the profile's.
void TestCliDaemon::dataDirOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("environment"); // KORVANE_DATA_DIR, relative to the test's folder
    QTest::addColumn<QString>("expected");    // the data folder, relative to the test's folder; empty: usage error
    const QStringList show{QStringLiteral("config"), QStringLiteral("show")};
    QTest::newRow("the profile's") << show << QString() << QStringLiteral("profile/Documents/Korvane");
    QTest::newRow("KORVANE_DATA_DIR") << show << QStringLiteral("env dir") << QStringLiteral("env dir");
    QTest::newRow("--data-dir first") << QStringList{QStringLiteral("--data-dir"), QStringLiteral("选项 dir")} + show
                                      << QStringLiteral("env dir") << QStringLiteral("选项 dir");
    QTest::newRow("--data-dir= after the command")
        << show + QStringList{QStringLiteral("--data-dir=选项 dir")} << QString() << QStringLiteral("选项 dir");
    QTest::newRow("no folder") << show + QStringList{QStringLiteral("--data-dir")} << QString() << QString();
    QTest::newRow("twice") << QStringList{QStringLiteral("--data-dir"), QStringLiteral("a"),
                                          QStringLiteral("--data-dir"), QStringLiteral("b")} +
                                  show
                           << QString() << QString();
}

void TestCliDaemon::dataDirOption()
{
    QFETCH(QStringList, args);
    QFETCH(QString, environment);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("profile"))));
    QProcessEnvironment env = this->environment(dir.filePath(QStringLiteral("profile")));
    if (!environment.isEmpty())
        env.insert(QStringLiteral("KORVANE_DATA_DIR"), environment);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"), args);
    QVERIFY(p.waitForFinished(cli_process::kWaitMs));
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    if (expected.isEmpty()) {
        QCOMPARE(p.exitCode(), 2);
        QVERIFY2(err.contains("--data-dir"), err.constData());
        return;
    }
    QVERIFY2(p.exitCode() == 0, err.constData());
    QVERIFY2(out.contains("  savePath: " + dir.filePath(expected).toUtf8() + "/data\n"), out.constData());
    // A command that only reads makes no folder.
    QVERIFY(!QFileInfo::exists(dir.filePath(expected)));
}

void TestCliDaemon::recorderRefusesUnknownOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--bogus") << QStringList{QStringLiteral("--bogus")};
    QTest::newRow("-x") << QStringList{QStringLiteral("-x")};
    QTest::newRow("after a Qt option") << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"),
                                                      QStringLiteral("--hidden")};
}

// An unknown option is answered at once, without a display and without the data folder.
void TestCliDaemon::recorderRefusesUnknownOptions()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    QProcessEnvironment env = environment(dir.path());
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KORVANE_BIN_DIR "/korvane"), args);
    QVERIFY(p.waitForFinished(cli_process::kWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.startsWith("korvane: unknown option '" + args.last().toUtf8() + "'") && err.contains("usage: korvane"),
             err.constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestCliDaemon)
#include "tst_cli_daemon.moc"
