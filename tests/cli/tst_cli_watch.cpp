// korvane-cli monitor and watch against the fake platforms: streamers stored with add, switched on
// with monitor, recorded by watch until SIGTERM; and watch following the switches while it runs.

#include <QDirIterator>
#include <QProcess>
#include <QtTest>
#include <csignal>

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include "../core/record/record_test_support.h"
#include "cli_process.h"
#include "douyin_rooms.h"
#include "record/download_thread.h"
#include "watch_platforms.h"

namespace {

using cli_process::jsonLines;
using cli_process::Run;
using watch_platforms::waitForOutput;

const QString kRoomA = QString::fromUtf8(douyin_rooms::kUrlA);
const QString kRoomB = QString::fromUtf8(douyin_rooms::kUrlB);

// The sizes of the cache files being written under `root`.
// The values of `key` in a unit file, in order ("Key=value" lines).
QStringList unitValues(const QString &path, const QString &key)
{
    QFile file(path);
    QStringList values;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(key + QLatin1Char('=')))
            values << line.mid(key.size() + 1).trimmed();
    }
    return values;
}

// users as the release before the monitoring flag made it, with one streamer.
bool makeOlderDatabase(const QString &path)
{
    sqlite3 *db = nullptr;
    const bool made =
        sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK &&
        sqlite3_exec(db,
                     "CREATE TABLE users (id INTEGER PRIMARY KEY, platform INTEGER DEFAULT 0, nickname VARCHAR(30), "
                     "userid VARCHAR(30), sec_uid VARCHAR(100), web_rid VARCHAR(20), unique_id VARCHAR(20), "
                     "avatar_url VARCHAR(250), remark VARCHAR(50), create_time TIMESTAMP DEFAULT "
                     "(datetime('now','localtime')), status INTEGER DEFAULT 0, sort INTEGER DEFAULT 0);"
                     "INSERT INTO users (nickname, userid) VALUES ('老主播', '77')",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return made;
}

// A command line of a unit (ExecStart=) as systemd splits it: words apart at spaces, a word in double
// quotes kept whole with \" and \\ read as the character, and %% as %.
QStringList unitCommand(const QString &line)
{
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted && c == QLatin1Char('\\') && i + 1 < line.size()) {
            word += line.at(++i);
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inWord = true;
        } else if (c == QLatin1Char(' ') && !quoted) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    for (QString &w : words)
        w.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return words;
}

QList<qint64> cacheSizes(const QString &root)
{
    QList<qint64> sizes;
    // The segments' files while they are written.
    QDirIterator it(root, {QStringLiteral("*.part")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        sizes << it.fileInfo().size();
    }
    return sizes;
}

} // namespace

class TestCliWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void monitorArguments_data();
    void monitorArguments();
    void watchRecordsSwitchedOnStreamersUntilSigterm();
    void watchFollowsTheSwitches();
    void watchSaysWhyARecordingStops_data();
    void watchSaysWhyARecordingStops();
    void watchUsage_data();
    void watchUsage();
    void watchWithoutPoolIsRefused();
    void streamersOfAnOlderReadOnlyFile();
    void unitsNameTheInstalledPrograms();
    void unitsPassSystemdAnalyze();
    void watchStartsAsItsUnitDoes();

private:
    QProcessEnvironment environment(const QString &profile) const;
    Run cli(const QStringList &args, const QString &profile) const;
    // A profile with `rooms` stored (ids 1, 2, ...) and recordings under `save`.
    // `settings`: more of config.yml after the save path.
    QString makeProfile(QTemporaryDir &dir, const QString &save, const QStringList &rooms = {kRoomA, kRoomB},
                        const QByteArray &settings = QByteArray());
    // Reads watch's output until every one of `parts` has appeared in it.
    // The build installed with `cmake --install` into a folder of this test; the units' folder.
    QString installedUnits();

    // An install prefix with a space, a % and Chinese, as a user may choose.
    QTemporaryDir m_prefix{QDir::tempPath() + QStringLiteral("/安装 前缀%-XXXXXX")};
    bool m_installed = false;

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
};

QProcessEnvironment TestCliWatch::environment(const QString &profile) const
{
    return watch_platforms::environment(*m_server, profile);
}

Run TestCliWatch::cli(const QStringList &args, const QString &profile) const
{
    return cli_process::runCli(args, environment(profile));
}

QString TestCliWatch::makeProfile(QTemporaryDir &dir, const QString &save, const QStringList &rooms,
                                  const QByteArray &extra)
{
    const QString dataDir = dir.path() + QStringLiteral("/Documents/Korvane");
    QDir().mkpath(dataDir);
    QFile settings(dataDir + QStringLiteral("/config.yml"));
    if (settings.open(QIODevice::WriteOnly))
        settings.write("basic:\n  savePath: " + save.toUtf8() + "\n" + extra);
    settings.close();
    for (const QString &room : rooms) {
        const Run added = cli({QStringLiteral("add"), room}, dir.path());
        if (added.exitCode != 0)
            qWarning("add %s: %s", qPrintable(room), added.err.constData());
    }
    return dir.path();
}

void TestCliWatch::initTestCase()
{
    QVERIFY(m_media.isValid());
    // Long enough that both are still recording when the test stops them.
    m_server = watch_platforms::roomsWithLongStream(m_media.path());
    QVERIFY(m_server);
}

void TestCliWatch::monitorArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("unknown id") << QStringList{QStringLiteral("9"), QStringLiteral("on")} << 1
                                << QByteArray("没有 id 为 9 的主播");
    QTest::newRow("deleted id") << QStringList{QStringLiteral("2"), QStringLiteral("on")} << 1
                                << QByteArray("没有 id 为 2 的主播");
    QTest::newRow("no state") << QStringList{QStringLiteral("1")} << 2 << QByteArray("usage: korvane-cli monitor");
    QTest::newRow("bad state") << QStringList{QStringLiteral("1"), QStringLiteral("yes")} << 2
                               << QByteArray("usage: korvane-cli monitor");
    QTest::newRow("bad id") << QStringList{QStringLiteral("x"), QStringLiteral("on")} << 2
                            << QByteArray("usage: korvane-cli monitor");
    QTest::newRow("too many") << QStringList{QStringLiteral("1"), QStringLiteral("on"), QStringLiteral("off")} << 2
                              << QByteArray("usage: korvane-cli monitor");
}

void TestCliWatch::monitorArguments()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, save.path());
    QCOMPARE(cli({QStringLiteral("remove"), QStringLiteral("2")}, profile).exitCode, 0);

    const Run run = cli(QStringList{QStringLiteral("monitor")} + args, profile);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains(err), run.err.constData());
    // Nothing was switched on.
    const auto rows = jsonLines(cli({QStringLiteral("streamers")}, profile).out);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0]["monitor"].get<int>(), 0);

    const Run help = cli({QStringLiteral("monitor"), QStringLiteral("--help")}, profile);
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("usage: korvane-cli monitor ID on|off"));
}

void TestCliWatch::watchRecordsSwitchedOnStreamersUntilSigterm()
{
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, save.path());
    for (const char *id : {"1", "2"}) {
        const Run on = cli({QStringLiteral("monitor"), QLatin1String(id), QStringLiteral("on")}, profile);
        QVERIFY2(on.exitCode == 0, on.err.constData());
        QCOMPARE(jsonLines(on.out).value(0)["monitor"].get<int>(), 1);
    }

    QProcess watch;
    watch.setProcessEnvironment(environment(profile));
    watch.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"), {QStringLiteral("watch")});
    QVERIFY(watch.waitForStarted());
    QByteArray out;
    const bool live = waitForOutput(watch, out, {"[1 小鹿“夜聊”] 开播", "[2 第二主播] 开播"}, cli_process::kWaitMs);
    QVERIFY2(live, (out + watch.readAllStandardError()).constData());
    // Both are writing their segments when the stop comes.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QList<qint64> sizes = cacheSizes(save.path());
            return sizes.size() == 2 && sizes[0] > 400000 && sizes[1] > 400000;
        },
        cli_process::kWaitMs));
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(cli_process::kWaitMs));
    out += watch.readAllStandardOutput();
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QVERIFY2(watch.exitCode() == 0, (out + watch.readAllStandardError()).constData());
    QVERIFY2(out.contains("[1 小鹿“夜聊”] 已保存：") && out.contains("[2 第二主播] 已保存："), out.constData());
    QVERIFY2(out.contains("[1 小鹿“夜聊”] 结束：3") && out.contains("[2 第二主播] 结束：3"), out.constData());

    // A finished entry with a playable MP4 for each, none left as being recorded.
    const auto entries = jsonLines(cli({QStringLiteral("history")}, profile).out);
    QSet<int> saved;
    for (const auto &entry : entries) {
        QVERIFY2(entry["status"].get<int>() != 0, entry.dump().c_str());
        if (entry["status"].get<int>() != 1)
            continue;
        const QString file = QDir(QString::fromStdString(entry["path"].get<std::string>()))
                                 .filePath(QString::fromStdString(entry["filename"].get<std::string>()));
        QVERIFY2(file.endsWith(QStringLiteral(".mp4")), qPrintable(file));
        const recordtest::Probe probe = recordtest::probe(file);
        QVERIFY2(probe.ok && probe.video == 1 && probe.audio == 1 && probe.duration > 1.0, qPrintable(file));
        saved.insert(entry["uid"].get<int>());
    }
    QCOMPARE(saved, (QSet<int>{1, 2}));
    QVERIFY(cacheSizes(save.path()).isEmpty());

    // Stopping watch is not turning the switches off.
    const auto rows = jsonLines(cli({QStringLiteral("streamers")}, profile).out);
    QCOMPARE(rows.size(), 2);
    for (const auto &row : rows)
        QCOMPARE(row["monitor"].get<int>(), 1);
}

void TestCliWatch::watchFollowsTheSwitches()
{
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, save.path(), {kRoomA});
    QProcess watch;
    watch.setProcessEnvironment(environment(profile));
    watch.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"),
                {QStringLiteral("watch"), QStringLiteral("--rescan"), QStringLiteral("1")});
    QVERIFY(watch.waitForStarted());
    QByteArray out;
    const auto expect = [&](const QList<QByteArray> &parts) {
        const bool seen = waitForOutput(watch, out, parts, cli_process::kWaitMs);
        if (!seen)
            qWarning("%s", (out + watch.readAllStandardError()).constData());
        return seen;
    };
    const auto monitor = [&](const char *id, const char *state) {
        return cli({QStringLiteral("monitor"), QLatin1String(id), QLatin1String(state)}, profile).exitCode;
    };

    // Added and switched on while watch runs: picked up.
    QCOMPARE(cli({QStringLiteral("add"), kRoomB}, profile).exitCode, 0);
    QCOMPARE(monitor("2", "on"), 0);
    QVERIFY(expect({"[2 第二主播] 监控", "[2 第二主播] 开播"}));
    QVERIFY(!out.contains("[1 "));
    // Switched off: its task stops and saves what it has.
    QCOMPARE(monitor("2", "off"), 0);
    QVERIFY(expect({"[2 第二主播] 停止监控", "[2 第二主播] 结束："}));
    // On again: a new task.
    out.clear();
    QCOMPARE(monitor("2", "on"), 0);
    QVERIFY(expect({"[2 第二主播] 监控"}));
    // The other switched on, and one removed.
    QCOMPARE(monitor("1", "on"), 0);
    QVERIFY(expect({"[1 小鹿“夜聊”] 监控"}));
    QCOMPARE(cli({QStringLiteral("remove"), QStringLiteral("2")}, profile).exitCode, 0);
    QVERIFY(expect({"[2 第二主播] 停止监控"}));

    watch.terminate();
    QVERIFY(watch.waitForFinished(cli_process::kWaitMs));
    out += watch.readAllStandardOutput();
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    QVERIFY2(out.contains("[1 小鹿“夜聊”] 结束："), out.constData());
    for (const auto &entry : jsonLines(cli({QStringLiteral("history")}, profile).out))
        QVERIFY2(entry["status"].get<int>() != 0, entry.dump().c_str());
}

// A recording that stops for a reason of its own says so in its event line: a broadcast at its
// segment limit (going on for the next broadcast with contMonitor, ending the task without), a
// save folder short of space (the task waits).
void TestCliWatch::watchSaysWhyARecordingStops_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("line");
    const QByteArray limit = "videoSplit:\n  videoSplitType: 2\n  videoSplitFileSize: 1\n  maxSplitCount: 1\n";
    QTest::newRow("segment limit, contMonitor on")
        << QByteArray("  contMonitor: true\n") + limit << QByteArray("[1 小鹿“夜聊”] 已达到最大分段数，等待下次开播\n");
    QTest::newRow("segment limit, contMonitor off")
        << QByteArray("  contMonitor: false\n") + limit
        << QByteArray("[1 小鹿“夜聊”] 结束：32 录制完成，已达到最大分段数。\n");
    QTest::newRow("save folder short of space")
        << QByteArray("  minFreeSpaceMB: 2000000000\n") << QByteArray("[1 小鹿“夜聊”] 出错：磁盘空间不足：");
}

void TestCliWatch::watchSaysWhyARecordingStops()
{
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, save.path(), {kRoomA}, settings);
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile).exitCode, 0);
    QProcess watch;
    watch.setProcessEnvironment(environment(profile));
    watch.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"), {QStringLiteral("watch")});
    QVERIFY(watch.waitForStarted());
    QByteArray out;
    const bool said = waitForOutput(watch, out, {line}, cli_process::kWaitMs);
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(cli_process::kWaitMs));
    out += watch.readAllStandardOutput();
    QVERIFY2(said, (out + watch.readAllStandardError()).constData());
    QCOMPARE(watch.exitCode(), 0);
}

void TestCliWatch::watchUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("a word") << QStringList{QStringLiteral("now")};
    QTest::newRow("rescan 0") << QStringList{QStringLiteral("--rescan"), QStringLiteral("0")};
    QTest::newRow("rescan 61") << QStringList{QStringLiteral("--rescan"), QStringLiteral("61")};
    QTest::newRow("rescan text") << QStringList{QStringLiteral("--rescan"), QStringLiteral("x")};
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--all")};
}

void TestCliWatch::watchUsage()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    m_server->clearLog();
    const Run run = cli(QStringList{QStringLiteral("watch")} + args, dir.path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("usage: korvane-cli watch"));
    QCOMPARE(m_server->requestCount(), std::size_t(0));
    // Nothing made in the profile.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestCliWatch::watchWithoutPoolIsRefused()
{
    QTemporaryDir dir;
    QTemporaryDir save;
    const QString profile = makeProfile(dir, save.path(), {kRoomA});
    QCOMPARE(cli({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}, profile).exitCode, 0);
    // The service's port leads nowhere: no pool.
    QProcessEnvironment env = environment(profile);
    env.insert(QStringLiteral("KORVANE_CONNECT_TO"), QStringLiteral("127.0.0.1:8111:127.0.0.1:1"));
    const Run run = cli_process::runCli({QStringLiteral("watch")}, env);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("启动失败！"), run.err.constData());
    QVERIFY2(!run.out.contains("[1 "), run.out.constData()); // no task was started
    QVERIFY(jsonLines(cli({QStringLiteral("history")}, profile).out).isEmpty());
}

// A data.db of the release before the flag that may not be written: listed, every switch off.
void TestCliWatch::streamersOfAnOlderReadOnlyFile()
{
    // Root may write anything: the command then runs as nobody. Nobody must reach the program and the
    // profile wherever the checkout lies (a folder only its owner may enter): both go to /tmp.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const bool asNobody = ::geteuid() == 0;
    if (asNobody && setpriv.isEmpty())
        QSKIP("running as root without setpriv");
    QTemporaryDir dir(QStringLiteral("/tmp/kvo-XXXXXX"));
    QVERIFY(dir.isValid());
    QString program = QStringLiteral(KORVANE_BIN_DIR "/korvane-cli");
    if (asNobody) {
        const QString copy = dir.path() + QStringLiteral("/korvane-cli");
        QVERIFY(QFile::copy(program, copy));
        program = copy;
    }
    const QString data = dir.path() + QStringLiteral("/Documents/Korvane");
    QVERIFY(QDir().mkpath(data));
    QVERIFY(makeOlderDatabase(data + QStringLiteral("/data.db")));
    const QFile::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFile::Permissions traversable =
        readable | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(data + QStringLiteral("/data.db"), readable));
    for (const QString &folder : {dir.path(), dir.path() + QStringLiteral("/Documents"), data})
        QVERIFY(QFile::setPermissions(folder, traversable));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("USERPROFILE"), dir.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    if (asNobody)
        p.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), program, QStringLiteral("streamers")});
    else
        p.start(program, {QStringLiteral("streamers")});
    QVERIFY(p.waitForFinished(cli_process::kWaitMs));
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(p.exitCode() == 0, err.constData());
    const auto rows = jsonLines(p.readAllStandardOutput());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0]["nickname"].get<std::string>(), std::string("老主播"));
    QCOMPARE(rows[0]["monitor"], nlohmann::ordered_json(0));
    for (const QString &folder : {dir.path(), dir.path() + QStringLiteral("/Documents"), data})
        QVERIFY(QFile::setPermissions(folder, traversable | QFileDevice::WriteOwner));
}

QString TestCliWatch::installedUnits()
{
    const QString units = m_prefix.path() + QStringLiteral("/lib/systemd/user");
    if (!m_installed) {
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(KORVANE_BIN_DIR "/.."),
                                                QStringLiteral("--prefix"), m_prefix.path()});
        m_installed = install.waitForFinished(cli_process::kWaitMs) && install.exitCode() == 0;
        if (!m_installed)
            qWarning("cmake --install: %s", install.readAll().constData());
    }
    return units;
}

void TestCliWatch::unitsNameTheInstalledPrograms()
{
    const QString units = installedUnits();
    QVERIFY(m_installed);
    const QString bin = m_prefix.path() + QStringLiteral("/bin/");
    const QString service = units + QStringLiteral("/korvane-service.service");
    const QString watch = units + QStringLiteral("/korvane-watch.service");
    // The prefix has a space and a %: the program's path is one quoted word, its % escaped.
    QVERIFY(bin.contains(QLatin1Char(' ')) && bin.contains(QLatin1Char('%')));
    QCOMPARE(unitCommand(unitValues(service, QStringLiteral("ExecStart")).value(0)),
             (QStringList{bin + QStringLiteral("korvane-service"), QStringLiteral("--pool"),
                          QStringLiteral("%E/korvane/pool.json")}));
    QCOMPARE(unitCommand(unitValues(watch, QStringLiteral("ExecStart")).value(0)),
             (QStringList{bin + QStringLiteral("korvane-cli"), QStringLiteral("watch")}));
    for (const QString &program : {QStringLiteral("korvane-service"), QStringLiteral("korvane-cli")})
        QVERIFY2(QFileInfo(bin + program).isExecutable(), qPrintable(program));
    QCOMPARE(unitValues(watch, QStringLiteral("After")), QStringList{QStringLiteral("korvane-service.service")});
    QCOMPARE(unitValues(watch, QStringLiteral("Wants")), QStringList{QStringLiteral("korvane-service.service")});
    for (const QString &unit : {service, watch}) {
        QCOMPARE(unitValues(unit, QStringLiteral("Restart")), QStringList{QStringLiteral("on-failure")});
        QCOMPARE(unitValues(unit, QStringLiteral("WantedBy")), QStringList{QStringLiteral("default.target")});
        // Both say when they are ready; a usage error is not started again; watch exits 0 when
        // stopped, so no other status needs to count as clean.
        QCOMPARE(unitValues(unit, QStringLiteral("Type")), QStringList{QStringLiteral("notify")});
        QCOMPARE(unitValues(unit, QStringLiteral("RestartPreventExitStatus")), QStringList{QStringLiteral("2")});
        QCOMPARE(unitValues(unit, QStringLiteral("SuccessExitStatus")), QStringList());
        for (const char *key : {"NoNewPrivileges", "PrivateTmp"})
            QCOMPARE(unitValues(unit, QLatin1String(key)), QStringList{QStringLiteral("yes")});
        QCOMPARE(unitValues(unit, QStringLiteral("ProtectSystem")), QStringList{QStringLiteral("strict")});
        QCOMPARE(unitValues(unit, QStringLiteral("UMask")), QStringList{QStringLiteral("0077")});
        QCOMPARE(unitValues(unit, QStringLiteral("RestrictAddressFamilies")),
                 QStringList{QStringLiteral("AF_UNIX AF_INET AF_INET6")});
    }
    // The data folder and the default save folder lie in the home folder; the service's socket in
    // the runtime folder, which it may write though the system is read-only, and which stays when it
    // stops (the window's instance marker is there too).
    QCOMPARE(unitValues(watch, QStringLiteral("ReadWritePaths")), QStringList{QStringLiteral("%h")});
    QCOMPARE(unitValues(service, QStringLiteral("RuntimeDirectory")), QStringList{QStringLiteral("korvane")});
    QCOMPARE(unitValues(service, QStringLiteral("RuntimeDirectoryMode")), QStringList{QStringLiteral("0700")});
    QCOMPARE(unitValues(service, QStringLiteral("RuntimeDirectoryPreserve")), QStringList{QStringLiteral("yes")});
}

void TestCliWatch::unitsPassSystemdAnalyze()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    const QString units = installedUnits();
    QVERIFY(m_installed);
    // A user manager of its own needs a runtime folder; nothing else of the session is used. Its
    // sockets' paths must fit in 108 bytes wherever the build tree lies: the folder is in /tmp.
    QTemporaryDir runtime(QStringLiteral("/tmp/kva-XXXXXX"));
    QVERIFY(runtime.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QProcess verify;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    verify.setProcessEnvironment(env);
    verify.start(analyze, {QStringLiteral("--user"), QStringLiteral("verify"),
                           units + QStringLiteral("/korvane-service.service"),
                           units + QStringLiteral("/korvane-watch.service")});
    QVERIFY(verify.waitForFinished(cli_process::kWaitMs));
    const QByteArray said = verify.readAllStandardOutput() + verify.readAllStandardError();
    QVERIFY2(verify.exitCode() == 0, said.constData());
    // Unknown keys and bad values are only warnings: none at all.
    QVERIFY2(!said.contains("korvane"), said.constData());

    // Confined: systemd's exposure rating of each unit at most 4.0 (of 10).
    for (const QString &unit : {QStringLiteral("korvane-service.service"), QStringLiteral("korvane-watch.service")}) {
        QProcess security;
        security.setProcessEnvironment(env);
        security.setWorkingDirectory(units);
        security.start(analyze, {QStringLiteral("security"), QStringLiteral("--user"), QStringLiteral("--offline=yes"),
                                 QStringLiteral("--no-pager"), unit});
        QVERIFY(security.waitForFinished(cli_process::kWaitMs));
        const QString report = QString::fromUtf8(security.readAllStandardOutput() + security.readAllStandardError());
        if (report.contains(QStringLiteral("--offline")) && !report.contains(QStringLiteral("exposure level")))
            QSKIP("this systemd-analyze cannot rate a unit file offline");
        const QRegularExpressionMatch level =
            QRegularExpression(QStringLiteral("Overall exposure level for \\S+: ([0-9.]+)")).match(report);
        QVERIFY2(level.hasMatch(), qPrintable(report));
        QVERIFY2(level.captured(1).toDouble() <= 4.0, qPrintable(report));
    }
}

void TestCliWatch::watchStartsAsItsUnitDoes()
{
    const QString units = installedUnits();
    QVERIFY(m_installed);
    const QString unit = units + QStringLiteral("/korvane-watch.service");
    const QStringList exec = unitCommand(unitValues(unit, QStringLiteral("ExecStart")).value(0));
    QVERIFY(exec.size() >= 2);
    QCOMPARE(unitValues(unit, QStringLiteral("Environment")), QStringList());
    QCOMPARE(unitValues(unit, QStringLiteral("WorkingDirectory")), QStringList());

    // A user manager's environment: the home folder and the runtime folder, no USERPROFILE, so the
    // data folder is ~/Documents/Korvane; the working folder is the home folder, no input. Only the
    // fake platforms' seam is added.
    QTemporaryDir home;
    QTemporaryDir runtime;
    QProcessEnvironment env;
    const QProcessEnvironment seam = cli_process::fakeServerEnvironment(*m_server);
    for (const QString &name : {QStringLiteral("KORVANE_CONNECT_TO"), QStringLiteral("KORVANE_CA_BUNDLE"),
                                QStringLiteral("PATH"), QStringLiteral("KORVANE_SERVICE_HOST")}) {
        if (seam.contains(name))
            env.insert(name, seam.value(name));
    }
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    const auto run = [&](const QStringList &args) { return cli_process::runCli(args, env); };
    QCOMPARE(run({QStringLiteral("add"), kRoomA}).exitCode, 0);
    QCOMPARE(run({QStringLiteral("monitor"), QStringLiteral("1"), QStringLiteral("on")}).exitCode, 0);

    QProcess watch;
    watch.setProcessEnvironment(env);
    watch.setWorkingDirectory(home.path());
    watch.setStandardInputFile(QProcess::nullDevice());
    watch.start(exec.first(), exec.mid(1));
    QVERIFY(watch.waitForStarted());
    QByteArray out;
    QVERIFY2(waitForOutput(watch, out, {"[1 小鹿“夜聊”] 开播"}, cli_process::kWaitMs),
             (out + watch.readAllStandardError()).constData());
    // systemctl stop sends KillSignal=, SIGTERM.
    QCOMPARE(unitValues(unit, QStringLiteral("KillSignal")), QStringList{QStringLiteral("SIGTERM")});
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(cli_process::kWaitMs));
    QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watch.exitCode(), 0);
    // Recorded into the default save path of that data folder.
    const auto entries = jsonLines(run({QStringLiteral("history")}).out);
    QVERIFY(!entries.isEmpty());
    QVERIFY2(QString::fromStdString(entries[0]["path"].get<std::string>())
                 .startsWith(home.path() + QStringLiteral("/Documents/Korvane/data/")),
             entries[0].dump().c_str());
}

QTEST_GUILESS_MAIN(TestCliWatch)
#include "tst_cli_watch.moc"
