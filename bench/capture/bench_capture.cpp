// The engine's side of the capture benchmark. One mode per run; each prints one JSON line with
// its own CPU time (user + system, this process only), wall time and peak RSS.
//   unpaced URL CACHE          one capture of URL into CACHE through the capture loop
//   record URL TASKS SAVE      TASKS recording tasks at once, each pulling URL until it ends
//   monitor URL TASKS SECONDS SPAN   TASKS tasks checking URL (a not-live room) every SPAN s
//   split URL SAVE MIB         one recording task pulling URL into SAVE, split every MIB MiB
//   remux CACHE OUT            the in-process remux of the file CACHE into OUT (the cache is kept)

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "base/clock.h"
#include "config/config_manager.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "net/http.h"
#include "record/capture.h"
#include "record/download_thread.h"
#include "record/save_video.h"
#include "record/segment_file.h"

namespace {

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::unique_ptr<net::StreamResponse> openStream(net::Session &session, const QString &url)
{
    net::Request request;
    request.url = url.toStdString();
    request.connectTimeout = std::chrono::seconds(5);
    request.idleTimeout = std::chrono::seconds(5);
    return session.openStream(request);
}

// Plays a room on the benchmark server: `record` mode reports it live with one pull address until
// its single stream has been asked for; `monitor` mode asks the server
// at every check and reports it not live.
class BenchPlatform final : public LivePlatform
{
public:
    // `id` is the streamer's public number: every task is a room of its own, as one room is never
    // recorded twice at once.
    BenchPlatform(QString url, bool live, QString id) : m_url(std::move(url)), m_live(live), m_id(std::move(id)) {}

    LookupResult getVideoInfo(const QString &) override { return {}; }
    LookupResult getUserInfoByUserHomepage(const QString &, const QString &) override { return lookup(); }
    int checkUrlValid(const QString &) override { return 0; }
    LookupResult getVideoInfoBySharelink(const QString &) override { return {}; }
    void changeCookie() override {}
    std::unique_ptr<net::StreamResponse> requestVideoStream(const QString &video_url) override
    {
        if (m_streams++ > 0)
            return nullptr;
        return openStream(m_streamSession, video_url);
    }
    QString get_unique_id(const QString &) override { return m_id; }
    LookupResult getVideoInfoById(const QString &) override { return lookup(); }

private:
    LookupResult lookup()
    {
        UserInfo info;
        info.nickname = QStringLiteral("bench");
        if (m_live) {
            // One broadcast: once its stream has been asked for, the room is no longer live, and
            // the check the task makes after the stream ends it.
            if (m_streams == 0)
                info.flv_pull_url = UserInfo::QualityUrls{{QStringLiteral("蓝光"), m_url}};
            return {info, QString()};
        }
        net::Request request;
        request.url = m_url.toStdString();
        const net::Response response = session.send(request);
        if (!response.ok())
            return {};
        return {info, QString()};
    }

    QString m_url;
    bool m_live;
    QString m_id;
    int m_streams = 0;
    net::Session m_streamSession;
};

// `recording`: how many tasks began recording (record mode), so that a run where some did not
// is not taken for a cheap one.
void report(const char *mode, double wall, double cpu, std::uint64_t bytes, int recording = 0)
{
    std::printf("{\"mode\": \"%s\", \"wall_s\": %.3f, \"cpu_s\": %.3f, \"children_cpu_s\": %.3f, \"bytes\": %llu, "
                "\"peak_rss_kb\": %ld, \"recording_tasks\": %d}\n",
                mode, wall, cpu, cpuSeconds(RUSAGE_CHILDREN), static_cast<unsigned long long>(bytes), peakRssKb(),
                recording);
    std::fflush(stdout);
}

std::vector<std::unique_ptr<DownloadThread>> makeTasks(const QString &url, int count, const QString &save, bool live)
{
    std::vector<std::unique_ptr<DownloadThread>> tasks;
    for (int i = 0; i < count; ++i) {
        UserInfo info(PlatformType::DOUYIN);
        info.nickname = QStringLiteral("bench%1").arg(i);
        info.web_rid = QString::number(i);
        auto task =
            std::make_unique<DownloadThread>(std::make_shared<SharedUserInfo>(info), save,
                                             std::make_unique<BenchPlatform>(url, live, QString::number(1000 + i)));
        tasks.push_back(std::move(task));
    }
    return tasks;
}

} // namespace

// Bytes this process passed to write() so far (the kernel's count, /proc/self/io "wchar").
std::uint64_t bytesWritten()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    const auto start = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    auto wall = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };

    if (mode == QLatin1String("unpaced") && args.size() == 3) {
        net::Session session;
        std::unique_ptr<net::StreamResponse> stream = openStream(session, args[1]);
        if (stream->status() != 200) {
            std::fprintf(stderr, "stream: %ld %s\n", stream->status(), stream->error().c_str());
            return 1;
        }
        const Clock &clock = *Clock::instance();
        const CaptureOutcome outcome = captureToFile(*stream, args[2], clock, clock.now(), nullptr,
                                                     [](const CaptureReport &) { return ReportAction::Continue; });
        report("unpaced", wall(), cpuSeconds(RUSAGE_SELF) - cpu0, outcome.total);
        return outcome.closed ? 1 : 0;
    }

    // The recorder's own path for one segment: the stream through the capture loop into the
    // segment's file, muxed as it arrives, then finished and renamed into place.
    if (mode == QLatin1String("mux") && args.size() == 4) {
        net::Session session;
        std::unique_ptr<net::StreamResponse> stream = openStream(session, args[1]);
        if (stream->status() != 200) {
            std::fprintf(stderr, "stream: %ld %s\n", stream->status(), stream->error().c_str());
            return 1;
        }
        QString error;
        std::unique_ptr<SegmentFile> file = SegmentFile::create(args[2], args[3], &error);
        if (!file) {
            std::fprintf(stderr, "segment: %s\n", error.toUtf8().constData());
            return 1;
        }
        struct Target final : CaptureTarget
        {
            SegmentFile *file;
            bool write(const char *data, std::size_t size) override { return file->write(data, size); }
            QString error() const override { return file->error(); }
        } target;
        target.file = file.get();
        const std::uint64_t written0 = bytesWritten();
        const Clock &clock = *Clock::instance();
        const CaptureOutcome outcome = captureStream(*stream, target, clock, clock.now(), nullptr,
                                                     [](const CaptureReport &) { return ReportAction::Continue; });
        const auto ended = std::chrono::steady_clock::now();
        const SegmentFile::Result result = file->finish(args[3]);
        const double finish_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
        const std::uint64_t written = bytesWritten() - written0;
        if (!result.saved) {
            std::fprintf(stderr, "segment: %s\n", result.error.toUtf8().constData());
            return 1;
        }
        std::printf("{\"mode\": \"mux\", \"wall_s\": %.3f, \"cpu_s\": %.3f, \"bytes\": %llu, \"saved\": %lld, "
                    "\"written\": %llu, \"finish_s\": %.3f, \"peak_rss_kb\": %ld}\n",
                    wall(), cpuSeconds(RUSAGE_SELF) - cpu0, static_cast<unsigned long long>(outcome.total),
                    static_cast<long long>(result.size), static_cast<unsigned long long>(written), finish_s,
                    peakRssKb());
        return 0;
    }

    if (mode == QLatin1String("remux") && args.size() == 3) {
        const RemuxReport result = remuxFile(args[1], args[2]);
        report("remux", wall(), cpuSeconds(RUSAGE_SELF) - cpu0, 0);
        if (result.result != RemuxResult::Saved)
            std::fprintf(stderr, "remux: %s\n", result.reason.toUtf8().constData());
        return result.result == RemuxResult::Saved ? 0 : 1;
    }

    BasicSetting basic;
    basic.contMonitor = false;
    // The benchmark wants every task recording at once; the settings file would cap this at 10.
    basic.concurrencyTask = 100;
    VideoSplit split;
    split.videoSplitType = 0;
    config.setVideoSplit(split);
    UserTable().create_table();
    LogTable().create_table();

    if (mode == QLatin1String("record") && args.size() == 4) {
        config.setBasic(basic);
        auto tasks = makeTasks(args[1], args[2].toInt(), args[3], true);
        std::atomic<int> recording{0};
        for (auto &t : tasks)
            QObject::connect(t.get(), &DownloadThread::signal_updateItem, [&recording](int kind, const QVariantList &) {
                if (kind == code(UpdateType::BEGIN_RECORD))
                    recording.fetch_add(1);
            });
        for (auto &t : tasks)
            t->start();
        for (auto &t : tasks)
            t->wait();
        report("record", wall(), cpuSeconds(RUSAGE_SELF) - cpu0, 0, recording.load());
        return 0;
    }
    if (mode == QLatin1String("split") && args.size() == 4) {
        basic.saveFileType = QStringLiteral("mp4");
        config.setBasic(basic);
        VideoSplit bySize;
        bySize.videoSplitType = 2;
        bySize.videoSplitFileSize = args[3].toInt();
        bySize.maxSplitCount = 100000;
        config.setVideoSplit(bySize);
        auto tasks = makeTasks(args[1], 1, args[2], true);
        std::atomic<int> segments{0};
        QObject::connect(tasks[0].get(), &DownloadThread::signal_outLog, [&segments](int kind, const LogPayload &) {
            if (kind == code(DataType::UPDATE))
                segments.fetch_add(1);
        });
        tasks[0]->start();
        tasks[0]->wait();
        report("split", wall(), cpuSeconds(RUSAGE_SELF) - cpu0, 0, segments.load());
        return 0;
    }
    if (mode == QLatin1String("monitor") && args.size() == 5) {
        basic.checkSpan = args[4].toInt();
        config.setBasic(basic);
        auto tasks = makeTasks(args[1], args[2].toInt(), QDir::tempPath(), false);
        for (auto &t : tasks)
            t->start();
        std::this_thread::sleep_for(std::chrono::seconds(args[3].toInt()));
        for (auto &t : tasks)
            t->stop();
        for (auto &t : tasks)
            t->wait();
        report("monitor", wall(), cpuSeconds(RUSAGE_SELF) - cpu0, 0);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: korvane-bench-capture unpaced URL CACHE | mux URL FOLDER NAME | record URL TASKS SAVE | "
                 "monitor URL TASKS SECONDS SPAN | split URL SAVE MIB | remux CACHE OUT\n");
    return 2;
}
