// The recording task with the real Douyin adapter against the fake platform server: a live room
// whose pull addresses lead to a real FLV served paced, stalled or answered with a status.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "../platform/platform_fixture.h"
#include "base/clock.h"
#include "base/share_data.h"
#include "config/config_manager.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "fake_server.h"
#include "hevc_flv.h"
#include "record/download_thread.h"
#include "record_test_support.h"

using namespace recordtest;

namespace {
const int kWaitMs = waitMs();
}

namespace {

constexpr char kRoom[] = "614958372210";

struct Collected
{
    QList<int> finished;
    QList<QPair<int, LogPayload>> logs;
    QStringList progress;
};

QVariant valueOf(const LogPayload &payload, const QString &key)
{
    for (const auto &p : payload)
        if (p.first == key)
            return p.second;
    return {};
}

// Video frames in a media file, as ffprobe counts its packets.
int videoFrames(const QString &path)
{
    QProcess ffprobe;
    ffprobe.setStandardInputFile(QProcess::nullDevice());
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("v:0"), QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=nb_read_packets"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    ffprobe.waitForFinished(waitMs());
    return QString::fromLatin1(ffprobe.readAllStandardOutput()).trimmed().toInt();
}

// What `ffmpeg -v error` says while decoding the whole file: empty for a clean file.
QString decodeErrors(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                            QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(waitMs()) || ffmpeg.exitCode() != 0)
        return QStringLiteral("ffmpeg failed: ") + QString::fromUtf8(ffmpeg.readAll());
    return QString::fromUtf8(ffmpeg.readAll());
}

// One stream field of the first video stream, as ffprobe gives it.
QString videoField(const QString &path, const QString &field)
{
    QProcess ffprobe;
    ffprobe.setStandardInputFile(QProcess::nullDevice());
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("stream=") + field,
                   QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    ffprobe.waitForFinished(waitMs());
    return QString::fromLatin1(ffprobe.readAllStandardOutput()).trimmed();
}

} // namespace

class TestRecordE2e final : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
    QString m_flv;    // 10 s, small
    QString m_bigFlv; // 20 s at about 1 Mbit/s
    qint64 m_userRow = 0;
    std::string m_page;                           // the room's live page, its pull addresses on the fake CDN
    std::string m_offlinePage;                    // the same room not live
    std::optional<flvfixture::Elementary> m_hevc; // 20 s of HEVC and AAC, made when first needed
    std::shared_ptr<std::atomic<int>> m_streamRequests = std::make_shared<std::atomic<int>>(0);

    UserInfo record() const
    {
        UserInfo info(PlatformType::DOUYIN);
        info.id = m_userRow;
        info.nickname = QStringLiteral("测试主播");
        info.user_id = QStringLiteral("96582746153049");
        info.sec_uid = QStringLiteral("MS4wLjABAAAA-test");
        info.web_rid = QString::fromLatin1(kRoom);
        info.unique_id = QStringLiteral("dy42");
        return info;
    }

    // The stream route, `reply` answering request `n`; the room's page says live until the stream
    // has been asked for `liveFor` times, then not live (the broadcast is over).
    void serveStream(std::function<fake::Reply(int n)> reply, int liveFor = 1)
    {
        auto count = m_streamRequests;
        count->store(0);
        m_server->route(
            "GET", "/stage/*", [count, reply](const fake::RecordedRequest &) { return reply(count->fetch_add(1)); },
            fake::FakeServer::kStreamHostA);
        m_server->route(
            "GET", std::string("/") + kRoom,
            [count, liveFor, live = m_page, offline = m_offlinePage](const fake::RecordedRequest &) {
                return fake::Reply::html(count->load() < liveFor ? live : offline);
            },
            "live.douyin.com");
    }
    static constexpr int kLiveAllAlong = std::numeric_limits<int>::max();

    fake::Reply flvReply(const QString &file, std::uint64_t rate, std::uint64_t stallAfter = fake::kNever) const
    {
        fake::Reply r;
        r.contentType = "video/x-flv";
        fake::StreamBody body;
        body.file = file.toStdString();
        body.bytesPerSecond = rate;
        body.stallAfter = stallAfter;
        r.stream = body;
        return r;
    }

    // Runs one task until it ends; its end code, events and progress texts.
    Collected runTask(double clockFactor, QString *folder = nullptr, int timeoutMs = kWaitMs)
    {
        Collected c;
        const QString savePath =
            QDir::temp().filePath(QStringLiteral("save-%1").arg(QRandomGenerator::global()->generate()));
        QDir().mkpath(savePath);
        DownloadThread task(record(), savePath);
        task.setClock(std::make_shared<FastClock>(clockFactor));
        connect(
            &task, &DownloadThread::finished, this, [&c](int code) { c.finished << code; }, Qt::QueuedConnection);
        connect(
            &task, &DownloadThread::signal_outLog, this,
            [&c](int kind, const LogPayload &payload) { c.logs << qMakePair(kind, payload); }, Qt::QueuedConnection);
        connect(
            &task, &DownloadThread::signal_updateItem, this,
            [&c](int kind, const QVariantList &values) {
                if (kind == code(UpdateType::PROGRESS))
                    c.progress << values.value(0).toString();
            },
            Qt::QueuedConnection);
        task.start();
        if (!QTest::qWaitFor([&c] { return !c.finished.isEmpty(); }, timeoutMs))
            qWarning("the task did not end in time");
        task.stop();
        if (!task.wait(static_cast<unsigned long>(kWaitMs)))
            qWarning("the task did not end after its stop");
        QCoreApplication::processEvents();
        if (folder)
            *folder = QDir(savePath).filePath(QStringLiteral("抖音/测试主播_dy42"));
        return c;
    }

    // `bytes` served as the room's one stream (later requests: 404) and recorded by a task to its
    // end, the broadcast's break-off.
    void broadcastOnce(const QString &name, const QByteArray &bytes, Collected *c, QString *folder)
    {
        const QString path = m_media.filePath(name);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), bytes.size());
        out.close();
        serveStream([this, path](int n) { return n == 0 ? flvReply(path, 0) : fake::Reply::text("gone", 404); });
        *c = runTask(100, folder);
        QCOMPARE(c->finished, QList<int>{code(ExitStatusCode::CLOSE_LIVE)});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        m_flv = makeFlv(m_media.path(), 10);
        m_bigFlv = makeFlv(m_media.path(), 20, QStringLiteral("big.flv"), 1000);
        QVERIFY(!m_flv.isEmpty() && !m_bigFlv.isEmpty());
        QVERIFY(QFileInfo(m_bigFlv).size() > 2 * 1048576);

        m_server = platform_fixture::startWithPool();
        std::string page = platform_fixture::fixtureText("live_room.html");
        for (std::size_t at; (at = page.find("pull-flv-l11.douyincdn.com")) != std::string::npos;)
            page.replace(at, std::strlen("pull-flv-l11.douyincdn.com"), fake::FakeServer::kStreamHostA);
        m_page = page;
        m_offlinePage = platform_fixture::fixtureText("live_room_offline.html");
        m_server->route("GET", std::string("/") + kRoom, fake::Reply::html(page), "live.douyin.com");

        UserTable users;
        users.create_table();
        const auto row = users.insert_data({{QStringLiteral("platform"), 0},
                                            {QStringLiteral("nickname"), QStringLiteral("测试主播")},
                                            {QStringLiteral("userid"), QStringLiteral("96582746153049")}});
        QVERIFY(row);
        m_userRow = row->second;
        LogTable log;
        log.create_table();
    }

    void init()
    {
        m_server->route("GET", std::string("/") + kRoom, fake::Reply::html(m_page), "live.douyin.com");
        BasicSetting basic;
        basic.contMonitor = false;
        config.setBasic(basic);
        VideoSplit split;
        split.videoSplitType = 0;
        config.setVideoSplit(split);
    }

    void cleanup() { QCOMPARE(shareData.currentRecordCount(), 0); }

    void recordsALiveRoomIntoAnMp4()
    {
        serveStream([this](int n) { return n == 0 ? flvReply(m_flv, 0) : fake::Reply::text("gone", 404); });
        QString folder;
        const Collected c = runTask(100, &folder);
        // The stream ended by itself; the platform then said the broadcast was over.
        QCOMPARE(c.finished, QList<int>{code(ExitStatusCode::CLOSE_LIVE)});
        QCOMPARE(m_streamRequests->load(), 1);
        QCOMPARE(c.logs.size(), 2);
        QCOMPARE(c.logs[0].first, code(DataType::CREATE));
        QCOMPARE(c.logs[1].first, code(DataType::UPDATE));
        const LogPayload &u = c.logs[1].second;
        QCOMPARE(valueOf(u, QStringLiteral("status")).toInt(), 1);
        QCOMPARE(valueOf(u, QStringLiteral("path")).toString(), folder);
        const QString out = QDir(folder).filePath(valueOf(u, QStringLiteral("filename")).toString());
        QCOMPARE(QFileInfo(out).size(), valueOf(u, QStringLiteral("filesize")).toLongLong());
        const Probe p = probe(out);
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        QVERIFY2(qAbs(p.duration - 10.0) < 0.5, qPrintable(QString::number(p.duration)));
        QVERIFY(!QFile::exists(QDir(folder).filePath(QStringLiteral("cache.dat"))));
        // The pull address is the configured quality's.
        const auto streams = m_server->requestsTo("/stage/stream-117858218224844824_or4.flv");
        QCOMPARE(streams.size(), 1u);
    }

    // Splits by size on one connection: the segments hold every frame of the broadcast between
    // them, each file plays on its own, and their lengths add up to the broadcast's.
    void splitsBySizeLoseNothing()
    {
        VideoSplit split;
        split.videoSplitType = 2;
        split.videoSplitFileSize = 1;
        split.maxSplitCount = 10;
        config.setVideoSplit(split);
        serveStream(
            [this](int n) { return n == 0 ? flvReply(m_bigFlv, 2 * 1048576) : fake::Reply::text("gone", 404); });
        QString folder;
        const Collected c = runTask(100, &folder);
        QCOMPARE(c.finished, QList<int>{code(ExitStatusCode::CLOSE_LIVE)});
        // One connection for all the segments; then the platform said the broadcast was over.
        QCOMPARE(m_streamRequests->load(), 1);
        QList<LogPayload> updates;
        for (const auto &l : c.logs)
            if (l.first == code(DataType::UPDATE))
                updates << l.second;
        QVERIFY2(updates.size() >= 3, qPrintable(QString::number(updates.size())));
        int frames = 0;
        double seconds = 0;
        for (const LogPayload &u : updates) {
            QCOMPARE(valueOf(u, QStringLiteral("status")).toInt(), 1);
            const QString file = QDir(folder).filePath(valueOf(u, QStringLiteral("filename")).toString());
            const Probe p = probe(file);
            QVERIFY(p.ok);
            QCOMPARE(p.video, 1);
            QCOMPARE(p.audio, 1);
            frames += videoFrames(file);
            seconds += p.duration;
        }
        // 20 s at 25 frames a second.
        QCOMPARE(frames, 500);
        QVERIFY2(qAbs(seconds - 20.0) < 0.5, qPrintable(QString::number(seconds)));
        QVERIFY(QDir(folder).entryList({QStringLiteral("cache*")}, QDir::Files).isEmpty());
    }

    // A CDN that restarts mid-stream: its clock starts from 0 again, or it sends a new FLV header
    // with the same sequence headers. Without a split asked the broadcast stays one file with one
    // entry, its timestamps made continuous: the frames step at the frame rate across the restarts.
    // Kept as FLV (saveFileType flv) the file is repaired the same way.
    void restartedStreamStaysOneFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("parts");
        QTest::addColumn<int>("partSeconds");
        QTest::addColumn<QString>("fileType");
        QTest::newRow("timestamps from 0 again") << "reset" << 2 << 10 << "mp4";
        QTest::newRow("a second FLV header") << "header" << 2 << 10 << "mp4";
        QTest::newRow("a new FLV header every 4 s for 40 s") << "header" << 10 << 4 << "mp4";
        QTest::newRow("flv: timestamps from 0 again") << "reset" << 2 << 10 << "flv";
        QTest::newRow("flv: a new FLV header every 4 s for 40 s") << "header" << 10 << 4 << "flv";
    }
    void restartedStreamStaysOneFile()
    {
        QFETCH(QString, kind);
        QFETCH(int, parts);
        QFETCH(int, partSeconds);
        QFETCH(QString, fileType);
        BasicSetting basic = config.basic();
        basic.saveFileType = fileType;
        config.setBasic(basic);
        const QString part = makeFlv(m_media.path(), partSeconds, QStringLiteral("part%1.flv").arg(partSeconds));
        QVERIFY(!part.isEmpty());
        QFile a(part);
        QVERIFY(a.open(QIODevice::ReadOnly));
        const QByteArray first = a.readAll();
        QByteArray joined = first;
        for (int i = 1; i < parts; ++i)
            joined += kind == QLatin1String("reset") ? first.mid(13) : first;
        Collected c;
        QString folder;
        broadcastOnce(QStringLiteral("%1_%2.flv").arg(kind).arg(parts), joined, &c, &folder);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(c.logs.size(), 2);
        QCOMPARE(c.logs[1].first, code(DataType::UPDATE));
        const LogPayload &u = c.logs[1].second;
        QCOMPARE(valueOf(u, QStringLiteral("status")).toInt(), 1);
        const QString name = valueOf(u, QStringLiteral("filename")).toString();
        QVERIFY2(name.endsWith(QLatin1Char('.') + fileType), qPrintable(name));
        const QString file = QDir(folder).filePath(name);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{name});
        QCOMPARE(decodeErrors(file), QString());
        const Probe p = probe(file);
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        const double total = parts * partSeconds;
        QVERIFY2(p.duration >= total - 2.0 && p.duration < total + 0.5, qPrintable(QString::number(p.duration)));
        QCOMPARE(videoFrames(file), parts * partSeconds * 25);
        QProcess ffprobe;
        ffprobe.setStandardInputFile(QProcess::nullDevice());
        ffprobe.start(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                       QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("packet=dts_time"),
                       QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
        ffprobe.waitForFinished(waitMs());
        const QStringList dts =
            QString::fromLatin1(ffprobe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(dts.size(), parts * partSeconds * 25);
        for (int i = 1; i < dts.size(); ++i)
            QVERIFY2(qAbs(dts[i].toDouble() - dts[i - 1].toDouble() - 0.04) < 0.0015,
                     qPrintable(QStringLiteral("%1 -> %2").arg(dts[i - 1], dts[i])));
    }

    // The streamer switches resolution: a new sequence header mid-stream. Two files, two entries,
    // each file of one configuration, decoding without an error.
    void resolutionChangeGivesTwoEntries()
    {
        const auto small = flvfixture::encode(m_media.path(), 6, QStringLiteral("libx264"));
        const auto large = flvfixture::encode(m_media.path(), 6, QStringLiteral("libx264"), QStringLiteral("640x360"));
        QVERIFY(small && large);
        flvfixture::Options rest;
        rest.fileHeader = false;
        rest.shiftMs = 6000;
        const QByteArray joined = flvfixture::writeFlv(*small) + flvfixture::writeFlv(*large, rest);
        Collected c;
        QString folder;
        broadcastOnce(QStringLiteral("switch.flv"), joined, &c, &folder);
        if (QTest::currentTestFailed())
            return;
        QList<LogPayload> updates;
        for (const auto &l : c.logs)
            if (l.first == code(DataType::UPDATE))
                updates << l.second;
        QCOMPARE(c.logs.size(), 4);
        QCOMPARE(updates.size(), 2);
        QStringList sizes;
        int frames = 0;
        for (const LogPayload &u : updates) {
            QCOMPARE(valueOf(u, QStringLiteral("status")).toInt(), 1);
            const QString file = QDir(folder).filePath(valueOf(u, QStringLiteral("filename")).toString());
            QVERIFY2(file.endsWith(QLatin1String(".mp4")), qPrintable(file));
            QCOMPARE(decodeErrors(file), QString());
            sizes << videoField(file, QStringLiteral("width,height"));
            frames += videoFrames(file);
        }
        sizes.sort();
        QCOMPARE(sizes, QStringList({QStringLiteral("320,240"), QStringLiteral("640,360")}));
        QVERIFY2(frames >= 300 * 95 / 100, qPrintable(QString::number(frames)));
    }

    // HEVC the way Douyin sends it (codec id 12, or Enhanced FLV "hvc1"), 20 s of it served as the
    // room's stream: one MP4 with HEVC and AAC that decodes without an error and holds the frames.
    void hevcStreamGivesACleanMp4_data()
    {
        QTest::addColumn<int>("tags");
        QTest::newRow("codec id 12") << int(flvfixture::VideoTags::CodecId);
        QTest::newRow("Enhanced FLV hvc1") << int(flvfixture::VideoTags::Enhanced);
    }
    void hevcStreamGivesACleanMp4()
    {
        QFETCH(int, tags);
        if (!m_hevc)
            m_hevc = flvfixture::encode(m_media.path(), 20, QStringLiteral("libx265"));
        QVERIFY(m_hevc && m_hevc->hevc);
        flvfixture::Options options;
        options.tags = flvfixture::VideoTags(tags);
        Collected c;
        QString folder;
        broadcastOnce(QStringLiteral("hevc%1.flv").arg(tags), flvfixture::writeFlv(*m_hevc, options), &c, &folder);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(c.logs.size(), 2);
        const LogPayload &u = c.logs[1].second;
        QCOMPARE(valueOf(u, QStringLiteral("status")).toInt(), 1);
        const QString name = valueOf(u, QStringLiteral("filename")).toString();
        QVERIFY2(name.endsWith(QLatin1String(".mp4")), qPrintable(name));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{name});
        const QString file = QDir(folder).filePath(name);
        QCOMPARE(decodeErrors(file), QString());
        QCOMPARE(videoField(file, QStringLiteral("codec_name")), QStringLiteral("hevc"));
        const Probe p = probe(file);
        QVERIFY(p.ok);
        QCOMPARE(p.audio, 1);
        const int sent = m_hevc->videoFrames();
        QVERIFY2(videoFrames(file) >= sent * 9 / 10,
                 qPrintable(QStringLiteral("%1 of %2").arg(videoFrames(file)).arg(sent)));
    }

    // The network gone from 20 s to 80 s of a broadcast that goes on, through the real adapter and
    // the fake server: during the outage the room page (or only the stream server) answers 503 and
    // the stream being read is cut. The task lives on, says so on the card, changes no cookie and
    // records again once the network is back.
    void outageKeepsTheTaskAndRecordsAgain_data()
    {
        QTest::addColumn<bool>("pagesDown");
        QTest::addColumn<bool>("contMonitor");
        QTest::newRow("page and stream, contMonitor off") << true << false;
        QTest::newRow("page and stream, contMonitor on") << true << true;
        QTest::newRow("only the stream server, contMonitor off") << false << false;
        QTest::newRow("only the stream server, contMonitor on") << false << true;
    }
    void outageKeepsTheTaskAndRecordsAgain()
    {
        QFETCH(bool, pagesDown);
        QFETCH(bool, contMonitor);
        BasicSetting basic = config.basic();
        basic.contMonitor = contMonitor;
        basic.checkSpan = 10;
        config.setBasic(basic);

        // Slower under the sanitizers, so that the outage still spans the checks it is meant to.
        auto clock = std::make_shared<FastClock>(25.0 / KORVANE_TEST_SLOWDOWN);
        const Clock::TimePoint begin = clock->now();
        const QDateTime wallBegin = clock->currentDateTime();
        auto elapsed = [clock, begin] { return Clock::seconds(clock->now() - begin); };
        auto down = [elapsed] {
            const double t = elapsed();
            return t >= 20 && t < 80;
        };
        // Every stream request gets 10 s of the sample at the pace of the task's clock; one that
        // would still run at 20 s is cut there.
        const qint64 size = QFileInfo(m_flv).size();
        const std::uint64_t rate = static_cast<std::uint64_t>(size * clock->factor() / 10);
        auto answered = std::make_shared<std::vector<double>>();
        auto lock = std::make_shared<std::mutex>();
        m_server->route(
            "GET", "/stage/*",
            [=](const fake::RecordedRequest &) {
                const double t = elapsed();
                if (down())
                    return fake::Reply::text("Service Unavailable", 503);
                {
                    std::lock_guard<std::mutex> guard(*lock);
                    answered->push_back(t);
                }
                fake::Reply r = flvReply(m_flv, rate);
                if (t < 20 && t + 10 > 20)
                    r.stream->cutAfter = static_cast<std::uint64_t>(size * (20 - t) / 10);
                return r;
            },
            fake::FakeServer::kStreamHostA);
        if (pagesDown)
            m_server->route(
                "GET", std::string("/") + kRoom,
                [=, page = m_page](const fake::RecordedRequest &) {
                    return down() ? fake::Reply::text("Service Unavailable", 503) : fake::Reply::html(page);
                },
                "live.douyin.com");

        const platform_fixture::LogWatch log;
        const QString savePath =
            QDir::temp().filePath(QStringLiteral("save-%1").arg(QRandomGenerator::global()->generate()));
        QDir().mkpath(savePath);
        DownloadThread task(record(), savePath);
        task.setClock(clock);
        QStringList statuses;
        QList<int> finished;
        QList<LogPayload> updates;
        connect(
            &task, &DownloadThread::signal_updateItem, this,
            [&](int kind, const QVariantList &values) {
                if (kind == code(UpdateType::STATUS))
                    statuses << values.value(0).toString();
            },
            Qt::QueuedConnection);
        connect(
            &task, &DownloadThread::finished, this, [&](int c) { finished << c; }, Qt::QueuedConnection);
        connect(
            &task, &DownloadThread::signal_outLog, this,
            [&](int kind, const LogPayload &payload) {
                if (kind == code(DataType::UPDATE))
                    updates << payload;
            },
            Qt::QueuedConnection);
        task.start();
        QTRY_VERIFY_WITH_TIMEOUT(elapsed() >= 180, waitMs(60000));
        QCoreApplication::processEvents();
        const bool alive = task.isRunning();
        const QList<int> endedEarly = finished;
        task.stop();
        QVERIFY(task.wait(static_cast<unsigned long>(waitMs(60000))));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        m_server->route("GET", std::string("/") + kRoom, fake::Reply::html(m_page), "live.douyin.com");

        QVERIFY2(alive && endedEarly.isEmpty(), qPrintable(QStringLiteral("ended with %1; statuses: %2")
                                                               .arg(endedEarly.value(0))
                                                               .arg(statuses.join(QStringLiteral(" | ")))));
        QVERIFY2(!statuses.contains(QStringLiteral("请求过快，请稍后重试")),
                 qPrintable(statuses.join(QStringLiteral(" | "))));
        QVERIFY(!log.added().contains(QStringLiteral("切换CK")));
        if (pagesDown) {
            QVERIFY2(statuses.contains(QStringLiteral("网络异常，15 秒后重试")),
                     qPrintable(statuses.join(QStringLiteral(" | "))));
            for (const QString &s : statuses)
                QVERIFY2(!s.startsWith(QStringLiteral("获取用户信息失败")), qPrintable(s));
        }
        {
            std::lock_guard<std::mutex> guard(*lock);
            QVERIFY2(std::any_of(answered->begin(), answered->end(), [](double t) { return t >= 80; }),
                     "the stream was not asked for after the outage");
        }
        // A segment with media that began after the network came back, completed as a recording.
        const QDateTime back = wallBegin.addSecs(80);
        bool recordedAfter = false;
        for (const LogPayload &u : updates) {
            const QDateTime started = QDateTime::fromString(valueOf(u, QStringLiteral("begin_time")).toString(),
                                                            QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            recordedAfter = recordedAfter || (valueOf(u, QStringLiteral("status")).toInt() == 1 && started >= back);
        }
        QVERIFY2(recordedAfter, qPrintable(QString::number(updates.size())));
    }

    void splitsByTime()
    {
        VideoSplit split;
        split.videoSplitType = 1;
        split.videoSplitTime = 1;
        split.maxSplitCount = 1;
        config.setVideoSplit(split);
        serveStream([this](int) { return flvReply(m_bigFlv, 1048576); });
        QString folder;
        const Collected c = runTask(100, &folder);
        QCOMPARE(c.finished, QList<int>{code(ExitStatusCode::SPLIT)});
        QCOMPARE(c.logs.size(), 2);
        const int duration = valueOf(c.logs[1].second, QStringLiteral("duration")).toInt();
        // The cut waits for the next keyframe, at most a second of the sample (about 12 s of this clock).
        QVERIFY2(duration >= 60 && duration <= 80, qPrintable(QString::number(duration)));
        QCOMPARE(valueOf(c.logs[1].second, QStringLiteral("status")).toInt(), 1);
    }

    void stalledStreamEndsAsCloseLiveWithItsDataSaved()
    {
        const qint64 half = QFileInfo(m_flv).size() / 2;
        serveStream(
            [this, half](int n) {
                return n == 0 ? flvReply(m_flv, 0, static_cast<std::uint64_t>(half)) : fake::Reply::text("gone", 404);
            },
            2);
        QString folder;
        const Collected c = runTask(100, &folder);
        QCOMPARE(c.finished, QList<int>{code(ExitStatusCode::CLOSE_LIVE)});
        // The idle limit broke the stalled read off; the room was still reported live, so the
        // stream was asked for once more (404 twice), and the platform then said it was over.
        QCOMPARE(m_streamRequests->load(), 3);
        QCOMPARE(c.logs.size(), 2);
        QCOMPARE(valueOf(c.logs[1].second, QStringLiteral("status")).toInt(), 1);
        const Probe p = probe(QDir(folder).filePath(valueOf(c.logs[1].second, QStringLiteral("filename")).toString()));
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QVERIFY(p.duration > 2.0 && p.duration < 8.0);
    }

    void statusAnswers_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("secondHasBody");
        QTest::addColumn<int>("finished");
        QTest::addColumn<int>("entries");
        QTest::newRow("404 twice") << 404 << 404 << false << code(ExitStatusCode::CLOSE_LIVE) << 0;
        // A refused stream is no end by itself: the platform, asked next, says the broadcast is over.
        QTest::newRow("403 twice") << 403 << 403 << false << code(ExitStatusCode::CLOSE_LIVE) << 0;
        QTest::newRow("503 then 200") << 503 << 200 << true << code(ExitStatusCode::CLOSE_LIVE) << 1;
        // The body of the second 500 is recorded; the next segment finds the room gone.
        QTest::newRow("500 twice") << 500 << 500 << true << code(ExitStatusCode::CLOSE_LIVE) << 1;
    }
    void statusAnswers()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(bool, secondHasBody);
        QFETCH(int, finished);
        QFETCH(int, entries);
        serveStream([=](int n) {
            if (n == 0)
                return fake::Reply::text("no", first);
            if (n == 1) {
                fake::Reply r = secondHasBody ? flvReply(m_flv, 0) : fake::Reply::text("no", second);
                r.status = second;
                return r;
            }
            return fake::Reply::text("gone", 404);
        });
        QString folder;
        const Collected c = runTask(100, &folder);
        QCOMPARE(c.finished, QList<int>{finished});
        QCOMPARE(c.logs.size(), entries * 2);
        QVERIFY(!QFile::exists(QDir(folder).filePath(QStringLiteral("cache.dat"))));
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), entries);
        if (entries > 0)
            QCOMPARE(valueOf(c.logs[1].second, QStringLiteral("status")).toInt(), 1);
    }

    void unansweredStreamRequestMakesNoEntryAndKeepsMonitoring()
    {
        // The stream server takes the connection and never answers: the request's time limit ends
        // the attempt, which counts as no response, so there is no second attempt and no entry.
        // That is the network's fault, not the broadcast's end: the task goes back to monitoring
        // and asks again after its next check, until it is stopped.
        serveStream(
            [](int) {
                fake::Reply r;
                r.hang = true;
                return r;
            },
            kLiveAllAlong);
        const platform_fixture::LogWatch log;
        QString folder;
        const Collected c = runTask(100, &folder);
        // One end, the stop's: a task that ended by itself would have asked only once.
        QCOMPARE(c.finished.size(), 1);
        QVERIFY(m_streamRequests->load() >= 2);
        QCOMPARE(c.logs.size(), 0);
        QVERIFY(log.added().contains(QStringLiteral("请求视频流异常 ")));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    // After its stream ends or fails, the task asks the platform whether the broadcast goes on: a
    // stream that ended cleanly and whose next request gets no answer, one that cannot even be
    // connected, a CDN that answers 200 with a JSON error. Once the room is no longer live, the task
    // ends with CLOSE_LIVE without contMonitor and records nothing more; with it, it goes on
    // monitoring without asking for the stream again.
    void streamEndsAreAnsweredByThePlatform_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("contMonitor");
        QTest::addColumn<int>("streams"); // stream requests in all
        QTest::addColumn<int>("saved");   // entries with a file
        QTest::addColumn<int>("nothing"); // entries without one
        for (const bool on : {false, true}) {
            const char *suffix = on ? ", contMonitor on" : ", contMonitor off";
            QTest::newRow(qPrintable(QStringLiteral("clean end, then no answer") + QLatin1String(suffix)))
                << "clean" << on << 2 << 1 << 0;
            QTest::newRow(qPrintable(QStringLiteral("transport failure") + QLatin1String(suffix)))
                << "transport" << on << 1 << 0 << 0;
            QTest::newRow(qPrintable(QStringLiteral("200 with a JSON error") + QLatin1String(suffix)))
                << "json" << on << 2 << 0 << 2;
        }
    }
    void streamEndsAreAnsweredByThePlatform()
    {
        QFETCH(QString, path);
        QFETCH(bool, contMonitor);
        QFETCH(int, streams);
        QFETCH(int, saved);
        QFETCH(int, nothing);
        BasicSetting basic = config.basic();
        basic.contMonitor = contMonitor;
        config.setBasic(basic);
        auto dropped = [] {
            fake::Reply r;
            r.drop = true;
            return r;
        };
        if (path == QLatin1String("clean"))
            serveStream([this, dropped](int n) { return n == 0 ? flvReply(m_flv, 0) : dropped(); }, 2);
        else if (path == QLatin1String("transport"))
            serveStream([dropped](int) { return dropped(); }, 1);
        else
            serveStream([](int) { return fake::Reply::json(R"({"code":4001,"msg":"stream not found"})"); }, 2);
        const std::string room = std::string("/") + kRoom;
        const std::size_t pagesBefore = m_server->requestsTo(room).size();

        const QString savePath =
            QDir::temp().filePath(QStringLiteral("save-%1").arg(QRandomGenerator::global()->generate()));
        QDir().mkpath(savePath);
        DownloadThread task(record(), savePath);
        task.setClock(std::make_shared<FastClock>(100));
        QList<int> finished;
        QList<LogPayload> updates;
        connect(
            &task, &DownloadThread::finished, this, [&finished](int c) { finished << c; }, Qt::QueuedConnection);
        connect(
            &task, &DownloadThread::signal_outLog, this,
            [&updates](int kind, const LogPayload &payload) {
                if (kind == code(DataType::UPDATE))
                    updates << payload;
            },
            Qt::QueuedConnection);
        task.start();
        if (contMonitor) {
            // The broadcast is over once the stream was asked for `streams` times; then a few more
            // checks of the room, no longer live, and the task is still there.
            QTRY_VERIFY_WITH_TIMEOUT(m_streamRequests->load() >= streams, kWaitMs);
            const std::size_t pages = m_server->requestsTo(room).size();
            QTRY_VERIFY_WITH_TIMEOUT(m_server->requestsTo(room).size() >= pages + 3, kWaitMs);
            QCoreApplication::processEvents();
            QVERIFY(finished.isEmpty());
            QVERIFY(task.isRunning());
            task.stop();
            QTRY_COMPARE_WITH_TIMEOUT(finished, QList<int>{code(ExitStatusCode::STOP)}, kWaitMs);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(finished, QList<int>{code(ExitStatusCode::CLOSE_LIVE)}, kWaitMs);
        }
        QVERIFY(task.wait(static_cast<unsigned long>(kWaitMs)));
        QCoreApplication::processEvents();
        QCOMPARE(m_streamRequests->load(), streams);
        // Asked at the start and after each stream.
        QVERIFY(m_server->requestsTo(room).size() - pagesBefore >= std::size_t(streams) + 1);
        int withFile = 0;
        int without = 0;
        for (const LogPayload &u : updates)
            (valueOf(u, QStringLiteral("status")).toInt() == 1 ? withFile : without) += 1;
        QCOMPARE(withFile, saved);
        QCOMPARE(without, nothing);
    }

    void cutOffStreamEndsAsCloseLiveWithItsDataSaved()
    {
        const qint64 half = QFileInfo(m_flv).size() / 2;
        serveStream([this, half](int n) {
            fake::Reply r = flvReply(m_flv, 0);
            r.stream->cutAfter = static_cast<std::uint64_t>(half);
            return n == 0 ? r : fake::Reply::text("gone", 404);
        });
        QString folder;
        const Collected c = runTask(100, &folder);
        QCOMPARE(c.finished, QList<int>{code(ExitStatusCode::CLOSE_LIVE)});
        QCOMPARE(m_streamRequests->load(), 1);
        QCOMPARE(c.logs.size(), 2);
        QCOMPARE(valueOf(c.logs[1].second, QStringLiteral("status")).toInt(), 1);
        const Probe p = probe(QDir(folder).filePath(valueOf(c.logs[1].second, QStringLiteral("filename")).toString()));
        QVERIFY(p.ok);
        QCOMPARE(p.audio, 1);
    }

    // A stop while the stream is stalled is seen at once, not when the read's idle limit (5 s)
    // breaks the connection off: the task ends as stopped, with what it received saved.
    void stopDuringAStallEndsAsStopped()
    {
        const qint64 half = QFileInfo(m_flv).size() / 2;
        serveStream([this, half](int) { return flvReply(m_flv, 0, static_cast<std::uint64_t>(half)); });
        const QString savePath =
            QDir::temp().filePath(QStringLiteral("save-%1").arg(QRandomGenerator::global()->generate()));
        QDir().mkpath(savePath);
        const QString folder = QDir(savePath).filePath(QStringLiteral("抖音/测试主播_dy42"));
        Collected c;
        DownloadThread task(record(), savePath);
        connect(
            &task, &DownloadThread::finished, this, [&c](int code) { c.finished << code; }, Qt::QueuedConnection);
        connect(
            &task, &DownloadThread::signal_outLog, this,
            [&c](int kind, const LogPayload &payload) { c.logs << qMakePair(kind, payload); }, Qt::QueuedConnection);
        task.start();
        // The stall begins once the first half is in (less what the file still buffers: the last
        // second of media and the muxer's buffer).
        const auto partBytes = [folder] {
            qint64 bytes = 0;
            for (const QFileInfo &f : QDir(folder).entryInfoList({QStringLiteral("*.part")}, QDir::Files))
                bytes += f.size();
            return bytes;
        };
        QTRY_VERIFY_WITH_TIMEOUT(partBytes() >= half * 7 / 10, kWaitMs);
        task.stop();
        QTRY_COMPARE_WITH_TIMEOUT(c.finished.size(), 1, kWaitMs);
        QVERIFY(task.wait(static_cast<unsigned long>(kWaitMs)));
        QCoreApplication::processEvents();
        QCOMPARE(c.finished.first(), code(ExitStatusCode::FINISHED_STOP));
        QCOMPARE(m_streamRequests->load(), 1);
        QCOMPARE(c.logs.size(), 2);
        QCOMPARE(valueOf(c.logs[1].second, QStringLiteral("status")).toInt(), 1);
        const Probe p = probe(QDir(folder).filePath(valueOf(c.logs[1].second, QStringLiteral("filename")).toString()));
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
    }

    // A CDN that answers 200 with a JSON error text for a minute, contMonitor on: no recording, no
    // file, and the stream is asked for about once a check, not once a second.
    void jsonErrorBodyIsNoRecordingAndIsAskedForLessOften()
    {
        BasicSetting basic = config.basic();
        basic.contMonitor = true;
        config.setBasic(basic);
        serveStream([](int) { return fake::Reply::json(R"({"code":4001,"msg":"stream not found"})"); }, kLiveAllAlong);
        const QString savePath =
            QDir::temp().filePath(QStringLiteral("save-%1").arg(QRandomGenerator::global()->generate()));
        QDir().mkpath(savePath);
        auto clock = std::make_shared<FastClock>(25);
        QList<int> finished;
        QList<LogPayload> updates;
        DownloadThread task(record(), savePath);
        task.setClock(clock);
        connect(
            &task, &DownloadThread::finished, this, [&finished](int code) { finished << code; }, Qt::QueuedConnection);
        connect(
            &task, &DownloadThread::signal_outLog, this,
            [&updates](int kind, const LogPayload &payload) {
                if (kind == code(DataType::UPDATE))
                    updates << payload;
            },
            Qt::QueuedConnection);
        const Clock::TimePoint begin = clock->now();
        task.start();
        QTRY_VERIFY_WITH_TIMEOUT(Clock::seconds(clock->now() - begin) >= 60, kWaitMs);
        task.stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        QVERIFY(task.wait(static_cast<unsigned long>(kWaitMs)));
        QCoreApplication::processEvents();
        const int requests = m_streamRequests->load();
        QVERIFY2(requests >= 2 && requests <= 12, qPrintable(QString::number(requests)));
        QVERIFY(!updates.isEmpty());
        for (const LogPayload &u : updates) {
            QCOMPARE(valueOf(u, QStringLiteral("status")).toInt(), 2);
            QCOMPARE(valueOf(u, QStringLiteral("filename")).toString(), QString());
        }
        const QString folder = QDir(savePath).filePath(QStringLiteral("抖音/测试主播_dy42"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A room the platform reports live whose stream answers 404: after two captures in a row that
    // got nothing, the task waits checkSpan before it looks again (pages and stream requests
    // counted in the server's log).
    void deadStreamIsAskedForLessOften()
    {
        BasicSetting basic = config.basic();
        basic.contMonitor = true;
        basic.checkSpan = 15;
        config.setBasic(basic);
        serveStream([](int) { return fake::Reply::text("gone", 404); }, kLiveAllAlong);
        const std::size_t pagesBefore = m_server->requestsTo(std::string("/") + kRoom).size();
        const QString savePath =
            QDir::temp().filePath(QStringLiteral("save-%1").arg(QRandomGenerator::global()->generate()));
        QDir().mkpath(savePath);
        // Slow enough that the real time of the HTTP requests adds little to the task's clock.
        auto clock = std::make_shared<FastClock>(25);
        QList<int> finished;
        DownloadThread task(record(), savePath);
        task.setClock(clock);
        connect(
            &task, &DownloadThread::finished, this, [&finished](int code) { finished << code; }, Qt::QueuedConnection);
        const Clock::TimePoint begin = clock->now();
        task.start();
        QTRY_VERIFY_WITH_TIMEOUT(Clock::seconds(clock->now() - begin) >= 120, kWaitMs);
        task.stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        QVERIFY(task.wait(static_cast<unsigned long>(kWaitMs)));
        const int pages = static_cast<int>(m_server->requestsTo(std::string("/") + kRoom).size() - pagesBefore);
        // Two quick rounds, then about one every 17 s: some eight page lookups in 120 s, where the
        // one-second pause made about thirty-five (and twice as many stream requests).
        QVERIFY2(pages >= 4 && pages <= 11, qPrintable(QString::number(pages)));
        QVERIFY2(m_streamRequests->load() <= 2 * pages, qPrintable(QString::number(m_streamRequests->load())));
    }
};

QTEST_GUILESS_MAIN(TestRecordE2e)
#include "tst_record_e2e.moc"
