#include <QtTest>
#include <csignal>

#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include "cli_process.h"
#include "config_document.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "korvane_version.h"
#include "silent_listener.h"

namespace {

using cli_process::keys;
using cli_process::Run;

// Runs korvane-cli with its data folder under `profile`.
Run runCli(const QString &profile, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("USERPROFILE"), profile);
    return cli_process::runCli(args, env);
}

// The environment of a desktop session without USERPROFILE: the data folder follows HOME and the
// user-dirs file in `configHome`.
QProcessEnvironment desktopEnvironment(const QString &home, const QString &configHome)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("USERPROFILE"));
    if (home.isEmpty())
        env.remove(QStringLiteral("HOME"));
    else
        env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return env;
}

void writeChineseUserDirs(const QString &configHome)
{
    QVERIFY(QDir().mkpath(configHome));
    QFile file(configHome + QStringLiteral("/user-dirs.dirs"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("XDG_DESKTOP_DIR=\"$HOME/桌面\"\nXDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
}

QList<nlohmann::ordered_json> jsonLines(const QByteArray &out)
{
    QList<nlohmann::ordered_json> lines;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty())
            lines << nlohmann::ordered_json::parse(line.toStdString());
    }
    return lines;
}

} // namespace

class TestCliFoundation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void configShowOnEmptyFolder();
    void configShowAppliesClamps();
    void streamers();
    void history();
    void badArguments_data();
    void badArguments();
    void readingLeavesFreshProfileAlone_data();
    void readingLeavesFreshProfileAlone();
    void commandHelp_data();
    void commandHelp();
    void programsAnswerHelpAndVersion_data();
    void programsAnswerHelpAndVersion();
    void serviceDownGivesReasonOnStandardError_data();
    void serviceDownGivesReasonOnStandardError();
    void dataFolderFollowsDesktopDocuments_data();
    void dataFolderFollowsDesktopDocuments();
    void dataFolderWithoutHome();
    void bashCompletion_data();
    void bashCompletion();
    void logFileGetsWhatStandardErrorDoesNot();
    void fullDisk_data();
    void fullDisk();

private:
    QTemporaryDir m_profile;
    QString m_dataDir;
};

void TestCliFoundation::init()
{
    m_profile.~QTemporaryDir();
    new (&m_profile) QTemporaryDir();
    QVERIFY(m_profile.isValid());
    m_dataDir = m_profile.path() + QStringLiteral("/Documents/Korvane");
}

void TestCliFoundation::configShowOnEmptyFolder()
{
    const Run run = runCli(m_profile.path(), {QStringLiteral("config"), QStringLiteral("show")});
    QCOMPARE(run.exitCode, 0);
    const QByteArray expected = defaultConfigDocument(m_dataDir);
    QCOMPARE(run.out, expected);
    // Showing writes nothing.
    QVERIFY(!QFileInfo::exists(m_dataDir + QStringLiteral("/config.yml")));
}

void TestCliFoundation::configShowAppliesClamps()
{
    QVERIFY(QDir().mkpath(m_dataDir));
    QFile file(m_dataDir + QStringLiteral("/config.yml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("proxy:\n  host: x\nbasic:\n  checkSpan: 5\n  concurrencyTask: 50\n  resolution: 超清\n  extra: 1\n");
    file.close();
    const Run run = runCli(m_profile.path(), {QStringLiteral("config"), QStringLiteral("show")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith("basic:\n  checkSpan: 15\n"), run.out.constData());
    QVERIFY(run.out.contains("\n  concurrencyTask: 10\n"));
    QVERIFY(run.out.contains("\n  resolution: 超清\n"));
    QVERIFY(!run.out.contains("proxy"));
    QVERIFY(!run.out.contains("extra"));
    QVERIFY(run.out.contains("\nvideoSplit:\n"));
    // Reading makes no folder, not even the log's inside an existing data folder.
    QCOMPARE(QDir(m_dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("config.yml")});
}

void TestCliFoundation::streamers()
{
    QVERIFY(QDir().mkpath(m_dataDir));
    const QString db = m_dataDir + QStringLiteral("/data.db");
    {
        UserTable users(db);
        users.create_table();
        for (const QString &userid : {QStringLiteral("first"), QStringLiteral("deleted"), QStringLiteral("third")}) {
            users.insert_data({{QStringLiteral("platform"), 2},
                               {QStringLiteral("nickname"), QStringLiteral("主播 \"") + userid},
                               {QStringLiteral("userid"), userid},
                               {QStringLiteral("sort"), qlonglong(1714550400123LL)}});
        }
        users.delete_data({QStringLiteral("userid"), QStringLiteral("deleted")});
        QVERIFY(users.setMonitor(1, true));
    }
    const Run run = runCli(m_profile.path(), {QStringLiteral("streamers")});
    QCOMPARE(run.exitCode, 0);
    const auto lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 2);
    const std::vector<std::string> expectedKeys = {"id",      "platform", "nickname",  "userid",
                                                   "sec_uid", "web_rid",  "unique_id", "avatar_url",
                                                   "remark",  "sort",     "monitor"};
    QCOMPARE(keys(lines[0]), expectedKeys);
    // Newest id first, the deleted streamer left out.
    QCOMPARE(lines[0]["id"], nlohmann::ordered_json(3));
    QCOMPARE(lines[0]["userid"], nlohmann::ordered_json("third"));
    QCOMPARE(lines[0]["nickname"], nlohmann::ordered_json("主播 \"third"));
    QCOMPARE(lines[1]["id"], nlohmann::ordered_json(1));
    // The monitoring switch: on for the first streamer only.
    QCOMPARE(lines[0]["monitor"], nlohmann::ordered_json(0));
    QCOMPARE(lines[1]["monitor"], nlohmann::ordered_json(1));
    QVERIFY(lines[0]["sort"].is_number_integer());
    QCOMPARE(lines[0]["sort"].get<std::int64_t>(), std::int64_t(1714550400123LL));
    QCOMPARE(lines[0]["platform"], nlohmann::ordered_json(2));
    QVERIFY(lines[0]["remark"].is_null());
}

void TestCliFoundation::history()
{
    // On a fresh folder the command prints nothing and creates nothing.
    const Run empty = runCli(m_profile.path(), {QStringLiteral("history")});
    QCOMPARE(empty.exitCode, 0);
    QCOMPARE(empty.out, QByteArray());
    const QString db = m_dataDir + QStringLiteral("/data.db");
    QVERIFY(!QFileInfo::exists(db));

    QVERIFY(QDir().mkpath(m_dataDir));
    {
        UserTable users(db);
        users.create_table();
        LogTable(db).create_table();
        const qint64 uid = users
                               .insert_data({{QStringLiteral("nickname"), QStringLiteral("主播")},
                                             {QStringLiteral("userid"), QStringLiteral("42")}})
                               ->second;
        users.delete_data({QStringLiteral("userid"), QStringLiteral("42")});
        LogTable log(db);
        const qint64 id = log.insert_data({{QStringLiteral("platform"), 1},
                                           {QStringLiteral("uid"), uid},
                                           {QStringLiteral("begin_time"), QStringLiteral("2024-05-01 10:00:00")}})
                              ->second;
        log.update_data({{QStringLiteral("path"), QStringLiteral("/rec/快手/主播_x")},
                         {QStringLiteral("filename"), QStringLiteral("a.mp4")},
                         {QStringLiteral("filesize"), qlonglong(5000000000LL)},
                         {QStringLiteral("status"), 1},
                         {QStringLiteral("end_time"), QStringLiteral("2024-05-01 10:10:00")},
                         {QStringLiteral("duration"), 600}},
                        {QStringLiteral("id"), id});
    }
    const Run run = runCli(m_profile.path(), {QStringLiteral("history")});
    QCOMPARE(run.exitCode, 0);
    const auto lines = jsonLines(run.out);
    QCOMPARE(lines.size(), 1);
    const auto expected = nlohmann::ordered_json::parse(R"({"nickname":"主播","userid":"42","id":1,"platform":1,
        "uid":1,"path":"/rec/快手/主播_x","filename":"a.mp4","filesize":5000000000,"status":1,
        "begin_time":"2024-05-01 10:00:00","end_time":"2024-05-01 10:10:00","duration":600})");
    QCOMPARE(lines[0].dump(), expected.dump());
}

void TestCliFoundation::badArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("config without show") << QStringList{QStringLiteral("config")};
    QTest::newRow("config other") << QStringList{QStringLiteral("config"), QStringLiteral("set")};
    QTest::newRow("streamers with argument") << QStringList{QStringLiteral("streamers"), QStringLiteral("x")};
    QTest::newRow("history with argument") << QStringList{QStringLiteral("history"), QStringLiteral("--all")};
}

void TestCliFoundation::badArguments()
{
    QFETCH(QStringList, args);
    const Run run = runCli(m_profile.path(), args);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(run.err.contains("usage"));
}

void TestCliFoundation::readingLeavesFreshProfileAlone_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0;
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0;
    QTest::newRow("add --help") << QStringList{QStringLiteral("add"), QStringLiteral("--help")} << 0;
    QTest::newRow("resolve --help") << QStringList{QStringLiteral("resolve"), QStringLiteral("--help")} << 0;
    QTest::newRow("record --id 1 --help")
        << QStringList{QStringLiteral("record"), QStringLiteral("--id"), QStringLiteral("1"), QStringLiteral("-h")}
        << 0;
    QTest::newRow("no command") << QStringList() << 2;
    QTest::newRow("unknown command") << QStringList{QStringLiteral("--verbose")} << 2;
    QTest::newRow("config show") << QStringList{QStringLiteral("config"), QStringLiteral("show")} << 0;
    QTest::newRow("streamers") << QStringList{QStringLiteral("streamers")} << 0;
    QTest::newRow("history") << QStringList{QStringLiteral("history")} << 0;
    QTest::newRow("bad arguments") << QStringList{QStringLiteral("history"), QStringLiteral("x")} << 2;
}

void TestCliFoundation::readingLeavesFreshProfileAlone()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    const Run run = runCli(m_profile.path(), args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(!run.err.contains("配置文件对象初始化"), run.err.constData());
    // Not even the Documents folder.
    QCOMPARE(QDir(m_profile.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestCliFoundation::commandHelp_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("exitStatus"); // a line the help shows
    const QByteArray common = "  1    refused or failed; the reason is on standard error\n";
    for (const char *name : {"add", "remove", "resolve", "check", "config", "streamers", "history"})
        QTest::newRow(name) << QString::fromLatin1(name) << common;
    QTest::newRow("pool") << QStringLiteral("pool") << QByteArray("  254  the cookie pool could not be had");
    QTest::newRow("record") << QStringLiteral("record") << QByteArray("  3    FINISHED_STOP: ");
}

// Every command answers --help with its usage on standard output and status 0, whatever else
// stands beside it; nothing is downloaded, made or stored.
void TestCliFoundation::commandHelp()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, exitStatus);
    for (const QStringList &args :
         {QStringList{command, QStringLiteral("--help")},
          QStringList{command, QStringLiteral("https://v.douyin.com/x/"), QStringLiteral("-h")}}) {
        const Run run = runCli(m_profile.path(), args);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.startsWith("usage: korvane-cli " + command.toUtf8() + ' '), run.out.constData());
        QVERIFY2(run.out.contains("\nexit status:\n"), run.out.constData());
        QVERIFY2(run.out.contains(exitStatus), run.out.constData());
        QCOMPARE(run.err, QByteArray());
    }
    // The program's own help lists the command and the exit statuses.
    const Run all = runCli(m_profile.path(), {QStringLiteral("--help")});
    QVERIFY(all.out.contains("\n  " + command.toUtf8() + ' '));
    QVERIFY(all.out.contains(exitStatus));
    QCOMPARE(QDir(m_profile.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestCliFoundation::programsAnswerHelpAndVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    for (const char *program : {"korvane", "korvane-cli", "korvane-service", "Upgrade"}) {
        for (const char *option : {"--help", "--version"})
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(program), QLatin1String(option))))
                << QString::fromLatin1(program) << QString::fromLatin1(option);
    }
    // The short and word forms of --version.
    QTest::newRow("korvane -v") << QStringLiteral("korvane") << QStringLiteral("-v");
    QTest::newRow("korvane-cli -V") << QStringLiteral("korvane-cli") << QStringLiteral("-V");
    QTest::newRow("korvane-cli version") << QStringLiteral("korvane-cli") << QStringLiteral("version");
}

// At once, with status 0, without a display (the recorder must not try to open one) and without
// touching the profile, even where a log folder waits for records.
void TestCliFoundation::programsAnswerHelpAndVersion()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    const QString logs = m_dataDir + QStringLiteral("/logs");
    QVERIFY(QDir().mkpath(logs));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("USERPROFILE"), m_profile.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KORVANE_BIN_DIR "/") + program, {option});
    QVERIFY(p.waitForFinished(cli_process::kWaitMs));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QByteArray out = p.readAllStandardOutput();
    QCOMPARE(p.readAllStandardError(), QByteArray());
    QCOMPARE(p.exitCode(), 0);
    if (option != QLatin1String("--help")) {
        QCOMPARE(out, program.toUtf8() + ' ' + KORVANE_VERSION "\n");
        QCOMPARE(QByteArray(KORVANE_VERSION), QByteArray("1.2"));
    } else {
        const QByteArray first = out.left(out.indexOf('\n'));
        QVERIFY2(first.toLower().startsWith("usage: ") && first.contains(program.toUtf8()), out.constData());
        QVERIFY2(out.contains("xit status"), out.constData());
    }
    QCOMPARE(QDir(logs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QCOMPARE(QDir(m_dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("logs")});
}

void TestCliFoundation::serviceDownGivesReasonOnStandardError_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("pool") << QStringList{QStringLiteral("pool")} << 254;
    QTest::newRow("add") << QStringList{QStringLiteral("add"), QStringLiteral("https://live.douyin.com/80017709309")}
                         << 1;
    QTest::newRow("check") << QStringList{QStringLiteral("check"), QStringLiteral("--platform"), QStringLiteral("0"),
                                          QStringLiteral("--web-rid"), QStringLiteral("80017709309")}
                           << 1;
}

// With the cookie service away, standard output (what `| jq` reads) stays empty and standard
// error says why.
void TestCliFoundation::serviceDownGivesReasonOnStandardError()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    // A port nobody listens on (any more), in place of the service's.
    QByteArray connectTo;
    {
        const SilentListener listener;
        QVERIFY(listener.isListening());
        connectTo = listener.connectTo();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("USERPROFILE"), m_profile.path());
    env.insert(QStringLiteral("KORVANE_CONNECT_TO"), QString::fromLatin1(connectTo));
    const Run run = cli_process::runCli(args, env);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("获取Cookie失败：无法连接Cookie服务"), run.err.constData());
    QVERIFY2(run.err.contains("启动失败！\n"), run.err.constData());
}

void TestCliFoundation::dataFolderFollowsDesktopDocuments_data()
{
    QTest::addColumn<bool>("keptFolder");
    QTest::newRow("user-dirs names 文档") << false;
    QTest::newRow("an existing Documents/Korvane is kept") << true;
}

void TestCliFoundation::dataFolderFollowsDesktopDocuments()
{
    QFETCH(bool, keptFolder);
    const QString home = m_profile.path() + QStringLiteral("/我的 家");
    writeChineseUserDirs(home + QStringLiteral("/.config"));
    if (keptFolder)
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Documents/Korvane")));
    const QString expected =
        home + (keptFolder ? QStringLiteral("/Documents/Korvane") : QStringLiteral("/文档/Korvane"));
    const Run run = cli_process::runCli({QStringLiteral("config"), QStringLiteral("show")},
                                        desktopEnvironment(home, home + QStringLiteral("/.config")));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, defaultConfigDocument(expected));
    // Showing made neither folder.
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/文档")));
    QCOMPARE(QDir(home + QStringLiteral("/Documents")).exists(), keptFolder);
}

// Without HOME the home folder is the user database's, not "/".
void TestCliFoundation::dataFolderWithoutHome()
{
    const passwd *entry = getpwuid(getuid());
    QVERIFY(entry && entry->pw_dir && *entry->pw_dir);
    const QString home = QFile::decodeName(entry->pw_dir);
    const QString configHome = m_profile.path() + QStringLiteral("/config");
    writeChineseUserDirs(configHome);
    const QString kept = home + QStringLiteral("/Documents/Korvane");
    const Run run =
        cli_process::runCli({QStringLiteral("config"), QStringLiteral("show")}, desktopEnvironment({}, configHome));
    QCOMPARE(run.exitCode, 0);
    // The user's real data folder may hold settings of its own: only the folder is compared.
    const QString dataDir = QFileInfo(kept).isDir() ? kept : home + QStringLiteral("/文档/Korvane");
    QVERIFY2(run.out.contains("\n  savePath: " + dataDir.toUtf8() + "/data\n"), run.out.constData());
}

void TestCliFoundation::bashCompletion_data()
{
    QTest::addColumn<QStringList>("words"); // after the program; the last is the word being completed
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("commands") << QStringList{QString()}
                              << QStringList{QStringLiteral("--data-dir"), QStringLiteral("--help"),
                                             QStringLiteral("--version"),  QStringLiteral("add"),
                                             QStringLiteral("check"),      QStringLiteral("config"),
                                             QStringLiteral("history"),    QStringLiteral("import"),
                                             QStringLiteral("monitor"),    QStringLiteral("pool"),
                                             QStringLiteral("record"),     QStringLiteral("remove"),
                                             QStringLiteral("resolve"),    QStringLiteral("streamers"),
                                             QStringLiteral("token"),      QStringLiteral("version"),
                                             QStringLiteral("watch")};
    QTest::newRow("a command begun") << QStringList{QStringLiteral("re")}
                                     << QStringList{QStringLiteral("record"), QStringLiteral("remove"),
                                                    QStringLiteral("resolve")};
    QTest::newRow("platforms") << QStringList{QStringLiteral("record"), QStringLiteral("--platform"), QString()}
                               << QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};
    QTest::newRow("record options") << QStringList{QStringLiteral("record"), QStringLiteral("--s")}
                                    << QStringList{QStringLiteral("--save-path"), QStringLiteral("--sec-uid")};
    QTest::newRow("stored ids for record") << QStringList{QStringLiteral("record"), QStringLiteral("--id"), QString()}
                                           << QStringList{QStringLiteral("1"), QStringLiteral("3")};
    QTest::newRow("stored ids for remove")
        << QStringList{QStringLiteral("remove"), QString()}
        << QStringList{QStringLiteral("--help"), QStringLiteral("1"), QStringLiteral("3")};
    QTest::newRow("monitor on or off") << QStringList{QStringLiteral("monitor"), QStringLiteral("3"), QString()}
                                       << QStringList{QStringLiteral("off"), QStringLiteral("on")};
    QTest::newRow("config") << QStringList{QStringLiteral("config"), QString()}
                            << QStringList{QStringLiteral("--help"), QStringLiteral("show")};
    QTest::newRow("no option for an address") << QStringList{QStringLiteral("add"), QString()} << QStringList();
}

// The completion installed for bash, run as bash runs it, over a data folder with two stored
// streamers (ids 1 and 3; 2 is deleted).
void TestCliFoundation::bashCompletion()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);
    QVERIFY(QDir().mkpath(m_dataDir));
    {
        UserTable users(m_dataDir + QStringLiteral("/data.db"));
        users.create_table();
        for (const QString &userid : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            users.insert_data({{QStringLiteral("platform"), 0}, {QStringLiteral("userid"), userid}});
        users.delete_data({QStringLiteral("userid"), QStringLiteral("b")});
    }
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("USERPROFILE"), m_profile.path());
    bash.setProcessEnvironment(env);
    const QString script =
        QStringLiteral("source \"$1\" && shift && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _korvane_cli && "
                       "printf '%s\\n' \"${COMPREPLY[@]}\"");
    bash.start(QStringLiteral("bash"),
               QStringList{QStringLiteral("-c"), script, QStringLiteral("bash"),
                           QStringLiteral(KORVANE_SOURCE_DIR "/packaging/korvane-cli.bash-completion"),
                           QStringLiteral(KORVANE_BIN_DIR "/korvane-cli")} +
                   words);
    QVERIFY(bash.waitForFinished(cli_process::kWaitMs));
    QCOMPARE(bash.readAllStandardError(), QByteArray());
    QCOMPARE(bash.exitCode(), 0);
    QStringList replies = QString::fromUtf8(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    replies.sort();
    QCOMPARE(replies, expected);
}

void TestCliFoundation::logFileGetsWhatStandardErrorDoesNot()
{
    const QString logs = m_dataDir + QStringLiteral("/logs");
    QVERIFY(QDir().mkpath(logs));
    const Run run = runCli(m_profile.path(), {QStringLiteral("config"), QStringLiteral("show")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QFile log(logs + QStringLiteral("/korvane.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(log.readAll()).contains(QStringLiteral("配置文件对象初始化")));
    QCOMPARE(QDir(m_dataDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("logs")});
}

void TestCliFoundation::fullDisk_data()
{
    QTest::addColumn<QString>("how");
    // A file size limit makes every write that grows a file fail as on a full disk (EFBIG); a
    // small tmpfs that is filled up is the real thing (ENOSPC), where mounting is allowed.
    QTest::newRow("file size limit") << QStringLiteral("rlimit");
    QTest::newRow("full tmpfs") << QStringLiteral("tmpfs");
}

// A profile as it is after the window has run (a log folder, one streamer with one recording) on
// a disk that is full: the commands that read still answer, one that writes says the disk is full.
void TestCliFoundation::fullDisk()
{
    QFETCH(QString, how);
    const QString documents = m_profile.path() + QStringLiteral("/Documents");
    QVERIFY(QDir().mkpath(documents));
    if (how == QLatin1String("tmpfs")) {
        // A mount of this process's own namespace, which the commands it starts share.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", QFile::encodeName(documents).constData(), "tmpfs", 0, "size=256k") != 0)
            QSKIP("mounting a tmpfs is not allowed here");
    }
    const auto unmount = qScopeGuard([&] {
        if (how == QLatin1String("tmpfs"))
            umount(QFile::encodeName(documents).constData());
    });
    const QString logs = m_dataDir + QStringLiteral("/logs");
    QVERIFY(QDir().mkpath(logs));
    const QString db = m_dataDir + QStringLiteral("/data.db");
    {
        UserTable users(db);
        users.create_table();
        LogTable log(db);
        log.create_table();
        const qint64 uid =
            users.insert_data({{QStringLiteral("nickname"), QStringLiteral("主播")}, {QStringLiteral("userid"), 7}})
                ->second;
        log.insert_data(
            {{QStringLiteral("uid"), uid}, {QStringLiteral("begin_time"), QStringLiteral("2024-05-01 10:00:00")}});
    }
    // Earlier runs' records, as long as the database, so that a size limit stops both.
    QFile log(logs + QStringLiteral("/korvane.log"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    QVERIFY(log.write(QByteArray(static_cast<int>(QFileInfo(db).size()), 'x')) > 0);
    log.close();

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto *previous = std::signal(SIGXFSZ, SIG_IGN); // inherited by the commands
    const QString filler = documents + QStringLiteral("/filler");
    if (how == QLatin1String("rlimit")) {
        rlimit small = saved;
        small.rlim_cur = static_cast<rlim_t>(QFileInfo(db).size());
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    } else {
        QFile fill(filler);
        QVERIFY(fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size()) {
        }
    }
    const Run streamers = runCli(m_profile.path(), {QStringLiteral("streamers")});
    const Run history = runCli(m_profile.path(), {QStringLiteral("history")});
    const Run shown = runCli(m_profile.path(), {QStringLiteral("config"), QStringLiteral("show")});
    const Run removed = runCli(m_profile.path(), {QStringLiteral("remove"), QStringLiteral("1")});
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);
    QFile::remove(filler);

    QVERIFY2(streamers.exitCode == 0, streamers.err.constData());
    QCOMPARE(jsonLines(streamers.out).size(), 1);
    QCOMPARE(jsonLines(streamers.out).first()["nickname"], nlohmann::ordered_json("主播"));
    QVERIFY2(history.exitCode == 0, history.err.constData());
    QCOMPARE(jsonLines(history.out).size(), 1);
    QVERIFY2(shown.exitCode == 0, shown.err.constData());
    QCOMPARE(shown.out, defaultConfigDocument(m_dataDir));
    QCOMPARE(removed.exitCode, 1);
    QCOMPARE(removed.out, QByteArray());
    QVERIFY2(removed.err.contains("警告: database or disk is full\n"), removed.err.constData());
    // With room again nothing was lost, and the log file takes records again.
    const Run after = runCli(m_profile.path(), {QStringLiteral("streamers")});
    QCOMPARE(jsonLines(after.out).size(), 1);
    QVERIFY(QFileInfo(logs + QStringLiteral("/korvane.log")).size() > QFileInfo(db).size());
}

QTEST_GUILESS_MAIN(TestCliFoundation)
#include "tst_cli_foundation.moc"
