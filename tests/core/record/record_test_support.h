#pragma once

// Test doubles and media helpers shared by the recording engine's tests.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include "net/http.h"
#include "platform/live_platform.h"

namespace recordtest {

// How long a test waits for its condition before it fails: seconds, not QtTest's 300 s; more in
// sanitizer trees, whose code runs several times slower.
inline int waitMs(int ms = 15000)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return ms * 4;
#else
    return ms;
#endif
}

// A stream body played from a script of steps: data (in pieces of at most 1024 bytes, as a slow
// network hands them over, and at most the caller's buffer),
// an empty chunk, an error, the end. Each read may take some real time, so that a fast clock sees
// time pass while data flows.
class ScriptedStream final : public net::StreamResponse
{
public:
    struct Step
    {
        enum Kind
        {
            Data,
            Empty,
            Error,
            End
        } kind = End;
        QByteArray bytes;
    };

    static constexpr std::size_t kPiece = 1024;

    explicit ScriptedStream(long status = 200) : m_status(status) {}
    ~ScriptedStream() override
    {
        if (m_onGone)
            m_onGone();
    }

    ScriptedStream &data(const QByteArray &bytes)
    {
        m_steps.push_back({Step::Data, bytes});
        return *this;
    }
    ScriptedStream &empty(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            m_steps.push_back({Step::Empty, {}});
        return *this;
    }
    ScriptedStream &error()
    {
        m_steps.push_back({Step::Error, {}});
        return *this;
    }
    // Called once, on the reading thread, when the script reaches its end.
    ScriptedStream &onEnd(std::function<void()> hook)
    {
        m_onEnd = std::move(hook);
        return *this;
    }
    // Called when the stream is let go (destroyed), on the thread that lets it go.
    ScriptedStream &onGone(std::function<void()> hook)
    {
        m_onGone = std::move(hook);
        return *this;
    }
    // Real time each read takes.
    ScriptedStream &pace(std::chrono::microseconds per_read)
    {
        m_pace = per_read;
        return *this;
    }

    long status() const override { return m_status; }
    const net::Fields &headers() const override { return m_headers; }
    std::string header(std::string_view) const override { return {}; }
    std::string error() const override { return m_error; }
    ReadResult read(char *buffer, std::size_t max) override
    {
        if (m_pace.count() > 0)
            std::this_thread::sleep_for(m_pace);
        while (!m_steps.empty()) {
            Step &step = m_steps.front();
            switch (step.kind) {
            case Step::Data: {
                if (m_offset >= step.bytes.size()) {
                    m_steps.pop_front();
                    m_offset = 0;
                    continue;
                }
                const std::size_t n = std::min<std::size_t>(std::min<std::size_t>(max, kPiece),
                                                            static_cast<std::size_t>(step.bytes.size() - m_offset));
                std::memcpy(buffer, step.bytes.constData() + m_offset, n);
                m_offset += static_cast<int>(n);
                return {ReadStatus::Data, n};
            }
            case Step::Empty:
                m_steps.pop_front();
                return {ReadStatus::Data, 0};
            case Step::Error:
                m_steps.pop_front();
                m_error = "connection reset by the script";
                return {ReadStatus::Error, 0};
            case Step::End:
                return end();
            }
        }
        return end();
    }
    void close() override { m_steps.clear(); }

private:
    ReadResult end()
    {
        if (m_onEnd)
            std::exchange(m_onEnd, nullptr)();
        return {ReadStatus::End, 0};
    }

    std::function<void()> m_onEnd;
    std::function<void()> m_onGone;
    long m_status;
    net::Fields m_headers;
    std::string m_error;
    std::deque<Step> m_steps;
    int m_offset = 0;
    std::chrono::microseconds m_pace{0};
};

// An adapter whose lookups and streams the test scripts. Lookups are taken from a queue; when it
// runs dry the last one repeats. Calls arrive on the task's thread: everything is locked.
class FakePlatform final : public LivePlatform
{
public:
    using StreamMaker = std::function<std::unique_ptr<net::StreamResponse>(const QString &url)>;

    void pushLookup(const LookupResult &result)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lookups.push_back(result);
    }
    void setStreams(StreamMaker maker)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_streams = std::move(maker);
    }
    void setUniqueId(const QString &id)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_uniqueId = id;
    }
    // Called at every lookup, on the task's thread, before the result is taken.
    void setOnLookup(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onLookup = std::move(hook);
    }

    int lookups() const { return m_lookupCount.load(); }
    int cookieChanges() const { return m_cookieChanges.load(); }
    QStringList requestedUrls() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_urls;
    }
    QStringList lookupKinds() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_kinds;
    }

    LookupResult getVideoInfo(const QString &) override { return next(QStringLiteral("page")); }
    LookupResult getUserInfoByUserHomepage(const QString &, const QString &) override
    {
        return next(QStringLiteral("homepage"));
    }
    int checkUrlValid(const QString &) override { return 0; }
    LookupResult getVideoInfoBySharelink(const QString &) override { return {}; }
    void changeCookie() override { m_cookieChanges.fetch_add(1); }
    std::unique_ptr<net::StreamResponse> requestVideoStream(const QString &video_url) override
    {
        StreamMaker maker;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_urls << video_url;
            maker = m_streams;
        }
        return maker ? maker(video_url) : nullptr;
    }
    QString get_unique_id(const QString &) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_uniqueId;
    }
    LookupResult getVideoInfoById(const QString &) override { return next(QStringLiteral("id")); }

private:
    LookupResult next(const QString &kind)
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            hook = m_onLookup;
        }
        if (hook)
            hook();
        m_lookupCount.fetch_add(1);
        std::lock_guard<std::mutex> guard(m_lock);
        m_kinds << kind;
        if (m_lookups.empty())
            return {};
        LookupResult result = m_lookups.front();
        if (m_lookups.size() > 1)
            m_lookups.pop_front();
        return result;
    }

    mutable std::mutex m_lock;
    std::deque<LookupResult> m_lookups;
    StreamMaker m_streams;
    QString m_uniqueId;
    std::function<void()> m_onLookup;
    QStringList m_urls;
    QStringList m_kinds;
    std::atomic<int> m_lookupCount{0};
    std::atomic<int> m_cookieChanges{0};
};

inline UserInfo liveRecord(const UserInfo::QualityUrls &urls, const QString &nickname = QStringLiteral("主播A"))
{
    UserInfo info;
    info.nickname = nickname;
    info.flv_pull_url = urls;
    info.room_title = QStringLiteral("今晚 8:00 开播!");
    return info;
}

inline UserInfo notLiveRecord(const QString &nickname = QStringLiteral("主播A"))
{
    UserInfo info;
    info.nickname = nickname;
    return info;
}

// A real FLV (H.264 + AAC) of `seconds`, made with ffmpeg's test sources into `dir`; with
// `videoKbps` the video has about that constant bit rate. A `name` ending in ".ts" gives the same
// media as MPEG-TS: a stream that plays but has no FLV tags to cut at.
inline QString makeFlv(const QString &dir, int seconds, const QString &name = QStringLiteral("sample.flv"),
                       int videoKbps = 0)
{
    const QString out = QDir(dir).filePath(name);
    if (QFile::exists(out))
        return out;
    QStringList args = QStringList{QStringLiteral("-v"),   QStringLiteral("error"),
                                   QStringLiteral("-f"),   QStringLiteral("lavfi"),
                                   QStringLiteral("-i"),   QStringLiteral("testsrc=size=320x240:rate=25"),
                                   QStringLiteral("-f"),   QStringLiteral("lavfi"),
                                   QStringLiteral("-i"),   QStringLiteral("sine=frequency=440"),
                                   QStringLiteral("-t"),   QString::number(seconds),
                                   QStringLiteral("-c:v"), QStringLiteral("libx264"),
                                   QStringLiteral("-g"),   QStringLiteral("25")};
    if (videoKbps > 0) {
        const QString rate = QStringLiteral("%1k").arg(videoKbps);
        args << QStringLiteral("-b:v") << rate << QStringLiteral("-minrate") << rate << QStringLiteral("-maxrate")
             << rate << QStringLiteral("-bufsize") << rate << QStringLiteral("-x264-params")
             << QStringLiteral("nal-hrd=cbr");
    }
    const QString format = name.endsWith(QLatin1String(".ts")) ? QStringLiteral("mpegts") : QStringLiteral("flv");
    args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-f") << format << out;
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    ffmpeg.waitForFinished(waitMs(120000));
    return ffmpeg.exitCode() == 0 && QFile::exists(out) ? out : QString();
}

struct Probe
{
    bool ok = false;
    int video = 0;
    int audio = 0;
    double duration = 0;
    QString format;
};

// What ffprobe sees in a media file.
inline Probe probe(const QString &path)
{
    QProcess ffprobe;
    ffprobe.setStandardInputFile(QProcess::nullDevice());
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_type:format=duration,format_name"), QStringLiteral("-of"),
                   QStringLiteral("json"), path});
    ffprobe.waitForFinished(waitMs());
    Probe result;
    if (ffprobe.exitCode() != 0)
        return result;
    const auto doc = nlohmann::json::parse(ffprobe.readAllStandardOutput().toStdString(), nullptr, false);
    if (doc.is_discarded())
        return result;
    for (const auto &stream : doc.value("streams", nlohmann::json::array())) {
        const std::string type = stream.value("codec_type", "");
        result.video += type == "video";
        result.audio += type == "audio";
    }
    const auto format = doc.value("format", nlohmann::json::object());
    result.duration = std::stod(format.value("duration", std::string("0")));
    result.format = QString::fromStdString(format.value("format_name", std::string()));
    result.ok = true;
    return result;
}

// A PATH that keeps every folder of the current one except those that hold ffmpeg.
inline QByteArray pathWithoutFfmpeg()
{
    QStringList kept;
    for (const QString &dir : qEnvironmentVariable("PATH").split(QLatin1Char(':'))) {
        if (!QFile::exists(QDir(dir).filePath(QStringLiteral("ffmpeg"))))
            kept << dir;
    }
    return kept.join(QLatin1Char(':')).toLocal8Bit();
}

// While it lives, the files this process writes stop at `bytes`, as on a full disk: a write past
// the limit fails (EFBIG; SIGXFSZ is ignored meanwhile).
class FileSizeLimit final
{
public:
    explicit FileSizeLimit(rlim_t bytes) : m_previous(std::signal(SIGXFSZ, SIG_IGN))
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_previous);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return m_ok; }

private:
    void (*m_previous)(int);
    rlimit m_old{};
    bool m_ok = false;
};

} // namespace recordtest
