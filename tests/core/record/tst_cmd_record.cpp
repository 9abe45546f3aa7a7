// korvane-cli record: one task headless against the fake platforms, per platform, and a stop by
// SIGTERM that keeps the segment.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <signal.h>
#include <unistd.h>

#include "../platform/platform_fixture.h"
#include "base/share_data.h"
#include "cli_process.h"
#include "config/config_manager.h"
#include "db/log_table.h"
#include "fake_server.h"
#include "platform/adapter_support.h"
#include "record/cache_lock.h"
#include "record/download_thread.h"
#include "record/recovery.h"
#include "record_test_support.h"

using namespace recordtest;

namespace {
const int kWaitMs = waitMs();
}

namespace {

const char *const kHuyaStreamHosts[] = {"al.flv.huya.com", "hs.flv.huya.com", "hw.flv.huya.com",
                                        "hy.flv.huya.com", "tx.flv.huya.com", "ws.flv.huya.com"};

} // namespace

class TestCmdRecord final : public QObject
{
    Q_OBJECT

private:
    fake::FakeServer m_server;
    QTemporaryDir m_media;
    QString m_flv;
    std::shared_ptr<std::atomic<int>> m_streams = std::make_shared<std::atomic<int>>(0);

    fake::Reply flvReply(std::uint64_t rate, const QString &file = QString()) const
    {
        fake::Reply r;
        r.contentType = "video/x-flv";
        fake::StreamBody body;
        body.file = (file.isEmpty() ? m_flv : file).toStdString();
        body.bytesPerSecond = rate;
        r.stream = body;
        return r;
    }

    // The three rooms' pages: live until their stream has been asked for `liveFor` times, then not
    // live (the broadcast is over).
    void routeRooms(int liveFor)
    {
        auto count = m_streams;
        auto page = [count, liveFor](std::string live, std::string offline, std::string type) {
            return [=](const fake::RecordedRequest &) {
                fake::Reply r = fake::Reply::html(count->load() < liveFor ? live : offline);
                r.contentType = type;
                return r;
            };
        };
        const std::string html = "text/html; charset=utf-8";
        m_server.route(
            "GET", "/614958372210",
            page(adapter_support::replaceAll(platform_fixture::fixtureOf("douyin", "live_room.html").toStdString(),
                                             "pull-flv-l11.douyincdn.com", fake::FakeServer::kStreamHostA),
                 platform_fixture::fixtureOf("douyin", "live_room_offline.html").toStdString(), html),
            "live.douyin.com");
        m_server.route(
            "GET", "/u/3xqwe7k5dhfmrsa",
            page(adapter_support::replaceAll(platform_fixture::fixtureOf("kuaishou", "live_room.html").toStdString(),
                                             "ali-live-pull.kwai.net", fake::FakeServer::kStreamHostB),
                 platform_fixture::fixtureOf("kuaishou", "not_live.html").toStdString(), html),
            "live.kuaishou.com");
        m_server.route(
            "GET", "/live_api/profile/public",
            page(adapter_support::replaceAll(platform_fixture::fixtureOf("kuaishou", "profile_live.json").toStdString(),
                                             "ali-live-pull.kwai.net", fake::FakeServer::kStreamHostB),
                 platform_fixture::fixtureOf("kuaishou", "profile_not_live.json").toStdString(), "application/json"),
            "live.kuaishou.com");
        m_server.route("GET", "/21979",
                       page(platform_fixture::fixtureOf("huya", "room_live.html").toStdString(),
                            platform_fixture::fixtureOf("huya", "room_offline.html").toStdString(), html),
                       "www.huya.com");
    }

    // The first stream request gets the sample at `rate`, later ones 404 (the broadcast is over).
    void serveStreams(std::uint64_t rate, const QString &file = QString())
    {
        auto count = m_streams;
        count->store(0);
        const fake::Reply first = flvReply(rate, file);
        const fake::Handler handler = [count, first](const fake::RecordedRequest &) {
            return count->fetch_add(1) == 0 ? first : fake::Reply::text("gone", 404);
        };
        m_server.route("GET", "/stage/*", handler, fake::FakeServer::kStreamHostA);
        m_server.route("GET", "/gifshow/*", handler, fake::FakeServer::kStreamHostB);
        for (const char *host : kHuyaStreamHosts)
            m_server.route("GET", "/src/*", handler, host);
    }

    void startCli(QProcess &cli, const QStringList &args, const QString &locale = QString()) const
    {
        std::vector<std::string> huyaStreams;
        for (const char *host : kHuyaStreamHosts)
            huyaStreams.push_back(m_server.plainEntry(host, 80));
        QProcessEnvironment env = cli_process::fakeServerEnvironment(m_server, huyaStreams);
        if (!locale.isEmpty()) {
            env.insert(QStringLiteral("LC_ALL"), locale);
            env.insert(QStringLiteral("LANG"), locale);
        }
        cli.setProcessEnvironment(env);
        cli.setStandardInputFile(QProcess::nullDevice());
        cli.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"), QStringList{QStringLiteral("record")} + args);
    }

    // Every stream request is refused: the broadcast is over.
    void serveNoStreams()
    {
        auto count = m_streams;
        count->store(0);
        const fake::Handler handler = [count](const fake::RecordedRequest &) {
            count->fetch_add(1);
            return fake::Reply::text("gone", 404);
        };
        m_server.route("GET", "/stage/*", handler, fake::FakeServer::kStreamHostA);
    }

    static QStringList douyinArgs(const QString &savePath)
    {
        return {QStringLiteral("--platform"),   QStringLiteral("0"),           QStringLiteral("--web-rid"),
                QStringLiteral("614958372210"), QStringLiteral("--save-path"), savePath};
    }

    // The one streamer folder under `savePath`.
    static QString streamerFolder(const QString &savePath)
    {
        const QDir platformDir(QDir(savePath).filePath(QStringLiteral("抖音")));
        const QStringList streamers = platformDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        return streamers.size() == 1 ? platformDir.filePath(streamers.first()) : QString();
    }

    static QVariantList logRow(qint64 id)
    {
        LogTable log;
        for (const QVariantList &row : log.select_all_data())
            if (row.value(0).toLongLong() == id)
                return row;
        return {};
    }

    static qint64 createdId(const QString &out)
    {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("记录创建：.* id=(\\d+)")).match(out);
        return m.hasMatch() ? m.captured(1).toLongLong() : 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo::exists(QStringLiteral(KORVANE_BIN_DIR "/korvane-cli")));
        QVERIFY(m_media.isValid());
        m_flv = makeFlv(m_media.path(), 10);
        QVERIFY(!m_flv.isEmpty());
        // The command reads the settings file of the shared profile: one live period, then the end.
        config.load_config();
        BasicSetting basic = config.basic();
        basic.contMonitor = false;
        config.setBasic(basic);
        QVERIFY(config.save_config());
        platform_fixture::servePool(m_server);
        routeRooms(1);
    }

    void init() { routeRooms(1); }

    void recordsEachPlatform_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("folder");
        QTest::newRow("douyin") << QStringList{QStringLiteral("--platform"), QStringLiteral("0"),
                                               QStringLiteral("--web-rid"), QStringLiteral("614958372210")}
                                << QStringLiteral("抖音");
        QTest::newRow("kuaishou") << QStringList{QStringLiteral("--platform"), QStringLiteral("1"),
                                                 QStringLiteral("--web-rid"),  QStringLiteral("3xqwe7k5dhfmrsa"),
                                                 QStringLiteral("--sec-uid"),  QStringLiteral("3xqwe7k5dhfmrsa")}
                                  << QStringLiteral("快手");
        QTest::newRow("huya") << QStringList{QStringLiteral("--platform"), QStringLiteral("2"),
                                             QStringLiteral("--web-rid"), QStringLiteral("21979")}
                              << QStringLiteral("虎牙");
    }
    void recordsEachPlatform()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, folder);
        serveStreams(0);
        QTemporaryDir save;
        QProcess cli;
        startCli(cli, args + QStringList{QStringLiteral("--nickname"), QStringLiteral("命令行"),
                                         QStringLiteral("--save-path"), save.path()});
        const bool ended = cli.waitForFinished(kWaitMs);
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        if (!ended)
            cli.kill();
        QVERIFY2(ended, qPrintable(out + QString::fromUtf8(cli.readAllStandardError())));
        QVERIFY2(cli.exitCode() == code(ExitStatusCode::CLOSE_LIVE),
                 qPrintable(out + QString::fromUtf8(cli.readAllStandardError())));
        QVERIFY(out.contains(QStringLiteral("状态：监控中...")));
        QVERIFY(out.contains(QStringLiteral("开始录制")));
        QVERIFY(out.contains(QStringLiteral("记录创建：")));
        QVERIFY(out.contains(QStringLiteral("status=1")));
        QVERIFY(out.trimmed().endsWith(QStringLiteral("结束：16")));
        const QDir platformDir(QDir(save.path()).filePath(folder));
        const QStringList streamers = platformDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(streamers.size(), 1);
        QVERIFY(streamers.first().startsWith(QStringLiteral("命令行_")));
        const QDir streamer(platformDir.filePath(streamers.first()));
        const QStringList mp4 = streamer.entryList({QStringLiteral("*.mp4")}, QDir::Files);
        QCOMPARE(mp4.size(), 1);
        const Probe p = probe(streamer.filePath(mp4.first()));
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        QVERIFY(qAbs(p.duration - 10.0) < 0.5);
        // The command shares this profile's database: the segment's entry is the newest row and
        // describes the file.
        LogTable log;
        const QList<QVariantList> rows = log.select_all_data();
        QVERIFY(!rows.isEmpty());
        QVariantList entry = rows.first();
        for (const QVariantList &row : rows)
            if (row.value(0).toLongLong() > entry.value(0).toLongLong())
                entry = row;
        QCOMPARE(entry.value(1).toInt(), args.value(1).toInt()); // platform
        QCOMPARE(entry.value(3).toString(), streamer.path());
        QCOMPARE(entry.value(4).toString(), mp4.first());
        QCOMPARE(entry.value(5).toLongLong(), QFileInfo(streamer.filePath(mp4.first())).size());
        QCOMPARE(entry.value(6).toInt(), 1);
    }

    void signalStopsAndKeepsTheSegment_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalStopsAndKeepsTheSegment()
    {
        QFETCH(int, sig);
        // 10 s of sample at a quarter of its rate: the stream is still running when the signal comes.
        serveStreams(static_cast<std::uint64_t>(QFileInfo(m_flv).size() / 40));
        QTemporaryDir save;
        QProcess cli;
        startCli(cli, {QStringLiteral("--platform"), QStringLiteral("0"), QStringLiteral("--web-rid"),
                       QStringLiteral("614958372210"), QStringLiteral("--save-path"), save.path()});
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(cli.readAllStandardOutput())).count(QStringLiteral("进度：")) >= 3, kWaitMs);
        QCOMPARE(::kill(static_cast<pid_t>(cli.processId()), sig), 0);
        QVERIFY(cli.waitForFinished(kWaitMs));
        out += QString::fromUtf8(cli.readAllStandardOutput());
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QVERIFY2(cli.exitCode() == code(ExitStatusCode::FINISHED_STOP), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("正在停止...")));
        QVERIFY(out.contains(QStringLiteral("status=1")));
        QCOMPARE(m_streams->load(), 1);
        // The segment is on disk, its cache gone, and its entry completed.
        QDirIterator files(save.path(), QDir::Files, QDirIterator::Subdirectories);
        QStringList names;
        while (files.hasNext()) {
            files.next();
            names << files.fileName();
            if (files.fileName().endsWith(QLatin1String(".mp4")))
                QVERIFY(files.fileInfo().size() > 0);
        }
        QCOMPARE(names.filter(QStringLiteral(".mp4")).size(), 1);
        QVERIFY2(!names.contains(QStringLiteral("cache.dat")), qPrintable(names.join(QLatin1Char(' '))));
        const QList<QVariantList> rows = LogTable().select_all_data();
        QVERIFY(!rows.isEmpty());
        QVariantList entry = rows.first();
        for (const QVariantList &row : rows)
            if (row.value(0).toLongLong() > entry.value(0).toLongLong())
                entry = row;
        QCOMPARE(entry.value(6).toInt(), 1);
        QCOMPARE(entry.value(4).toString(), names.filter(QStringLiteral(".mp4")).value(0));
    }

    // kill -9 in the middle of a segment, then a new start of the streamer completes its entry.
    void killedRecordingIsCompletedByTheNextStart()
    {
        serveStreams(static_cast<std::uint64_t>(QFileInfo(m_flv).size() / 40));
        QTemporaryDir save;
        QProcess cli;
        startCli(cli, douyinArgs(save.path()));
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(cli.readAllStandardOutput())).count(QStringLiteral("进度：")) >= 4, 60000);
        QCOMPARE(::kill(static_cast<pid_t>(cli.processId()), SIGKILL), 0);
        QVERIFY(cli.waitForFinished(60000));
        const qint64 id = createdId(out);
        QVERIFY2(id > 0, qPrintable(out));
        QCOMPARE(logRow(id).value(6).toInt(), 0);
        const QString folder = streamerFolder(save.path());
        // The segment's file as it was being written, its index and its sidecar.
        const QStringList parts = QDir(folder).entryList({QStringLiteral("*.mp4.part")}, QDir::Files);
        QCOMPARE(parts.size(), 1);
        const QString cache = QDir(folder).filePath(parts.first());
        QVERIFY(QFileInfo(cache).size() > 0);
        QVERIFY(QFile::exists(cache + QStringLiteral(".json")));
        QVERIFY(QFile::exists(cache + QStringLiteral(".idx")));
        const QString cacheTime = QFileInfo(cache).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

        serveNoStreams();
        QProcess again;
        // The recovering start under a locale with digits of its own: stored times stay ASCII.
        startCli(again, douyinArgs(save.path()), QStringLiteral("ar_EG.UTF-8"));
        QVERIFY(again.waitForFinished(120000));
        const QString out2 = QString::fromUtf8(again.readAllStandardOutput());
        QVERIFY2(out2.contains(QStringLiteral("记录完成：id=%1 ").arg(id)), qPrintable(out2));

        const QVariantList row = logRow(id);
        QCOMPARE(row.value(3).toString(), folder);
        const QString name = row.value(4).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d{6}\\.mp4$")).match(name).hasMatch(),
                 qPrintable(name + QLatin1Char('\n') + out2));
        const QString file = QDir(folder).filePath(name);
        QCOMPARE(row.value(5).toLongLong(), QFileInfo(file).size());
        QCOMPARE(row.value(6).toInt(), 1);
        QCOMPARE(row.value(8).toString(), cacheTime);
        const Probe p = probe(file);
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        QVERIFY2(p.duration > 0.5 && qAbs(p.duration - row.value(9).toInt()) < 1.5,
                 qPrintable(QStringLiteral("%1 %2").arg(p.duration).arg(row.value(9).toInt())));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{name});
        // One entry for the folder's one recording, and none left unfinished.
        int entries = 0;
        for (const QVariantList &r : LogTable().select_all_data()) {
            if (r.value(3).toString() != folder && r.value(0).toLongLong() != id)
                continue;
            ++entries;
            QVERIFY2(r.value(6).toInt() != 0, qPrintable(r.value(0).toString()));
        }
        QCOMPARE(entries, 1);
    }

    // Two recorders of one room: the second ends at once (exit 2) without a stream request.
    void secondRecorderOfAFolderEndsAtOnce()
    {
        serveStreams(static_cast<std::uint64_t>(QFileInfo(m_flv).size() / 40));
        // The room is live for both recorders.
        routeRooms(2);
        QTemporaryDir save;
        QProcess first;
        startCli(first, douyinArgs(save.path()));
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(first.readAllStandardOutput())).count(QStringLiteral("进度：")) >= 2, 60000);
        QProcess second;
        startCli(second, douyinArgs(save.path()));
        QVERIFY(second.waitForFinished(60000));
        const QString out2 = QString::fromUtf8(second.readAllStandardOutput());
        QCOMPARE(second.exitCode(), 2);
        QVERIFY2(out2.contains(QStringLiteral("状态：该主播正在录制中\n")), qPrintable(out2));
        QVERIFY(!out2.contains(QStringLiteral("记录创建")));
        QCOMPARE(m_streams->load(), 1);
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
        QVERIFY(first.waitForFinished(60000));
        out += QString::fromUtf8(first.readAllStandardOutput());
        QVERIFY2(first.exitCode() == code(ExitStatusCode::FINISHED_STOP), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("status=1")));
    }

    // The window's start-up scan finishing a crashed recording holds the folder's lock for a while:
    // a korvane-cli started meanwhile waits for it instead of saying someone records there.
    void waitsForAnotherProcesssStartUpScan()
    {
        serveStreams(static_cast<std::uint64_t>(QFileInfo(m_flv).size() / 40));
        QTemporaryDir save;
        // A first recording makes the streamer's folder.
        QProcess first;
        startCli(first, douyinArgs(save.path()));
        QString out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(first.readAllStandardOutput())).contains(QStringLiteral("进度：")), kWaitMs);
        QCOMPARE(::kill(static_cast<pid_t>(first.processId()), SIGTERM), 0);
        QVERIFY(first.waitForFinished(kWaitMs));
        const QString folder = streamerFolder(save.path());
        QVERIFY(!folder.isEmpty());

        // This process plays the recorder whose start-up scan holds the folder.
        auto lock = std::make_unique<CacheLock>();
        QVERIFY(lock->tryLock(folder));
        auto mark = std::make_unique<StartUpScanMark>(folder);
        serveStreams(static_cast<std::uint64_t>(QFileInfo(m_flv).size() / 40));
        QProcess cli;
        startCli(cli, douyinArgs(save.path()));
        out.clear();
        QVERIFY(!cli.waitForFinished(1500));
        out += QString::fromUtf8(cli.readAllStandardOutput());
        QVERIFY2(!out.contains(QStringLiteral("该主播正在录制中")), qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("开始录制")));
        mark.reset();
        lock.reset();
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(cli.readAllStandardOutput())).contains(QStringLiteral("进度：")), kWaitMs);
        QCOMPARE(::kill(static_cast<pid_t>(cli.processId()), SIGTERM), 0);
        QVERIFY(cli.waitForFinished(kWaitMs));
        out += QString::fromUtf8(cli.readAllStandardOutput());
        QVERIFY2(cli.exitCode() == code(ExitStatusCode::FINISHED_STOP), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("status=1")));
        // The mark went with the scan; none is left in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral("recovering")).size(), 0);
    }

    // Bytes that are no tag in the middle of the stream: stepped over, the one file holds the
    // stream before and after them, and the CLI's entry line names it.
    void garbageInTheStreamStillGivesOneFile()
    {
        QFile sample(m_flv);
        QVERIFY(sample.open(QIODevice::ReadOnly));
        QByteArray bytes = sample.readAll();
        bytes.insert(bytes.size() / 2, QByteArray(64, '\x1f'));
        const QString broken = m_media.filePath(QStringLiteral("broken.flv"));
        QFile brokenFile(broken);
        QVERIFY(brokenFile.open(QIODevice::WriteOnly));
        QCOMPARE(brokenFile.write(bytes), qint64(bytes.size()));
        brokenFile.close();
        serveStreams(0, broken);
        QTemporaryDir save;
        QProcess cli;
        startCli(cli, douyinArgs(save.path()));
        QVERIFY(cli.waitForFinished(120000));
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        const QString folder = streamerFolder(save.path());
        const QStringList files = QDir(folder).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().endsWith(QLatin1String(".mp4")), qPrintable(files.first()));
        const Probe p = probe(QDir(folder).filePath(files.first()));
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        QVERIFY2(out.contains(QStringLiteral("filename=%1 ").arg(files.first())), qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("status=1")));
    }

    // SIGTERM in the pause after a split (a stream without FLV tags is split by ending the
    // connection): the command ends as stopped, not as "the maximum of segments was reached".
    void signalInThePauseAfterASplitIsAStop()
    {
        const QString ts = makeFlv(m_media.path(), 10, QStringLiteral("split.ts"), 1500);
        QVERIFY(!ts.isEmpty());
        QVERIFY(QFileInfo(ts).size() > 1536 * 1024);
        auto count = m_streams;
        count->store(0);
        fake::Reply reply = flvReply(1048576);
        reply.stream->file = ts.toStdString();
        m_server.route(
            "GET", "/stage/*",
            [count, reply](const fake::RecordedRequest &) {
                count->fetch_add(1);
                return reply;
            },
            fake::FakeServer::kStreamHostA);
        const VideoSplit before = config.video_split();
        VideoSplit split;
        split.videoSplitType = 2;
        split.videoSplitFileSize = 1;
        split.maxSplitCount = 5;
        config.setVideoSplit(split);
        QVERIFY(config.save_config());
        QTemporaryDir save;
        QProcess cli;
        startCli(cli, douyinArgs(save.path()));
        QString out;
        // The first segment's entry is finished: the task now pauses a second before the next.
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += QString::fromUtf8(cli.readAllStandardOutput())).contains(QStringLiteral("记录完成：")), kWaitMs);
        QCOMPARE(::kill(static_cast<pid_t>(cli.processId()), SIGTERM), 0);
        const bool ended = cli.waitForFinished(kWaitMs);
        config.setVideoSplit(before);
        QVERIFY(config.save_config());
        out += QString::fromUtf8(cli.readAllStandardOutput());
        QVERIFY2(ended, qPrintable(out));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QVERIFY2(cli.exitCode() == code(ExitStatusCode::FINISHED_STOP), qPrintable(out));
        QCOMPARE(count->load(), 1);
        QCOMPARE(out.count(QStringLiteral("记录完成：")), 1);
        const qint64 id = createdId(out);
        const QVariantList row = logRow(id);
        QCOMPARE(row.value(6).toInt(), 1);
        const Probe p = probe(QDir(row.value(3).toString()).filePath(row.value(4).toString()));
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
    }

    // A disk that fills up (here: a file size limit on the process and its ffmpeg) ends the task
    // with the reason, keeps what was received under a name its entry gives, and exits 2 — also
    // with contMonitor on, where it used to make an empty entry and a stream request every second.
    void writeFailureEndsTheTaskAndKeepsTheBytes()
    {
        const QString big = makeFlv(m_media.path(), 20, QStringLiteral("big.flv"), 1000);
        QVERIFY(!big.isEmpty());
        auto count = m_streams;
        count->store(0);
        fake::Reply reply = flvReply(0);
        reply.stream->file = big.toStdString();
        m_server.route(
            "GET", "/stage/*",
            [count, reply](const fake::RecordedRequest &) {
                return count->fetch_add(1) == 0 ? reply : fake::Reply::text("gone", 404);
            },
            fake::FakeServer::kStreamHostA);
        // Above what the database and the log hold already, well below the stream.
        qint64 biggest = 0;
        QDirIterator it(shareData.data_dir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            biggest = std::max(biggest, QFileInfo(it.next()).size());
        const qint64 limit = biggest + 600 * 1024;
        QVERIFY(QFileInfo(big).size() > limit + 512 * 1024);

        const BasicSetting before = config.basic();
        BasicSetting basic = before;
        basic.contMonitor = true;
        config.setBasic(basic);
        QVERIFY(config.save_config());
        QTemporaryDir save;
        QProcess cli;
        std::vector<std::string> huyaStreams;
        cli.setProcessEnvironment(cli_process::fakeServerEnvironment(m_server, huyaStreams));
        cli.setStandardInputFile(QProcess::nullDevice());
        cli.start(QStringLiteral("prlimit"),
                  QStringList{QStringLiteral("--fsize=%1").arg(limit), QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"),
                              QStringLiteral("record")} +
                      douyinArgs(save.path()));
        const bool ended = cli.waitForFinished(kWaitMs);
        if (!ended)
            cli.kill();
        config.setBasic(before);
        QVERIFY(config.save_config());
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(ended, qPrintable(out + err));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QVERIFY2(cli.exitCode() == 2, qPrintable(out + err));
        // The reason is the system's (the file size limit), not a cut-short write's "Unknown error".
        const QString reason = QStringLiteral("写入失败：") + QString::fromLocal8Bit(std::strerror(EFBIG));
        QVERIFY2(err.contains(reason), qPrintable(err));
        QVERIFY2(out.contains(QStringLiteral("状态：") + reason), qPrintable(out));
        QVERIFY(out.trimmed().endsWith(QStringLiteral("结束：2")));
        // One stream request, one entry: no retry against the full disk.
        QCOMPARE(count->load(), 1);
        QCOMPARE(out.count(QStringLiteral("记录创建：")), 1);
        const qint64 id = createdId(out);
        QVERIFY(id > 0);
        const QVariantList row = logRow(id);
        QCOMPARE(row.value(6).toInt(), 1);
        const QString file = QDir(row.value(3).toString()).filePath(row.value(4).toString());
        QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));
        QCOMPARE(QFileInfo(file).size(), row.value(5).toLongLong());
        const Probe p = probe(file);
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
    }

    void refusesAnUnknownPlatform()
    {
        QProcess cli;
        startCli(cli, {QStringLiteral("--platform"), QStringLiteral("9")});
        QVERIFY(cli.waitForFinished(kWaitMs));
        QCOMPARE(cli.exitCode(), 2);
        QVERIFY(QString::fromUtf8(cli.readAllStandardError()).contains(QStringLiteral("未知平台")));
    }
};

QTEST_GUILESS_MAIN(TestCmdRecord)
#include "tst_cmd_record.moc"
