#include "save_video.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <unistd.h>
#endif

#include "base/mylog.h"
#include "base/util.h"
#include "record/recovery.h"

namespace {

std::mutex g_limitLock;
RemuxLimit g_limit;

// ffprobe answers from the file's index; a few seconds is plenty even for a large file.
constexpr int kProbeLimitMs = 30000;

// A child in a process group of its own: a Ctrl-C at the terminal goes to the foreground group,
// which is the recorder's, and the recorder decides what becomes of its remux.
class GroupProcess final : public QProcess
{
public:
    GroupProcess()
    {
        setStandardInputFile(QProcess::nullDevice());
        setStandardOutputFile(QProcess::nullDevice());
#ifdef _WIN32
        setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *args) { args->flags |= CREATE_NEW_PROCESS_GROUP; });
#endif
    }
    ~GroupProcess() override
    {
        killGroup();
    }

    // Kills the child and whatever it started, and reaps it.
    void killGroup()
    {
        if (state() == QProcess::NotRunning)
            return;
#ifndef _WIN32
        const qint64 pid = processId();
        if (pid > 0)
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
        kill();
        waitForFinished(-1);
    }

protected:
#ifndef _WIN32
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
    }
#endif
};

int toWaitMs(std::chrono::milliseconds limit)
{
    return static_cast<int>(std::min<std::int64_t>(limit.count(), INT_MAX));
}

// Seconds of the last "time=HH:MM:SS.cc" in ffmpeg's progress report, or -1.
double reportedSeconds(const QByteArray &report)
{
    static const QRegularExpression time(QStringLiteral("time=(\\d+):(\\d\\d):(\\d\\d(?:\\.\\d+)?)"));
    double seconds = -1;
    auto it = time.globalMatch(QString::fromUtf8(report));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        seconds = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
    }
    return seconds;
}

// The output's length as ffprobe tells it: seconds, -1 when ffprobe says the file is unreadable
// or has no length, -2 when ffprobe is not there to ask.
double probedSeconds(const QString &path)
{
    GroupProcess ffprobe;
    ffprobe.setStandardErrorFile(QProcess::nullDevice());
    ffprobe.setStandardOutputFile(QString());
    ffprobe.setProcessChannelMode(QProcess::SeparateChannels);
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                   QStringLiteral("format=duration"), QStringLiteral("-of"),
                   QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    if (!ffprobe.waitForStarted(-1))
        return -2;
    if (!ffprobe.waitForFinished(kProbeLimitMs)) {
        ffprobe.killGroup();
        return -1;
    }
    if (ffprobe.exitStatus() != QProcess::NormalExit || ffprobe.exitCode() != 0)
        return -1;
    bool ok = false;
    const double seconds = QString::fromUtf8(ffprobe.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

} // namespace

void setRemuxLimit(const RemuxLimit &limit)
{
    std::lock_guard<std::mutex> guard(g_limitLock);
    g_limit = limit;
}

RemuxLimit remuxLimit()
{
    std::lock_guard<std::mutex> guard(g_limitLock);
    return g_limit;
}

std::chrono::milliseconds remuxTimeLimit(std::int64_t input_bytes)
{
    const RemuxLimit limit = remuxLimit();
    const double gigabytes = static_cast<double>(std::max<std::int64_t>(input_bytes, 0)) / 1e9;
    return limit.base + std::chrono::milliseconds(
                            static_cast<std::int64_t>(static_cast<double>(limit.perGigabyte.count()) * gigabytes));
}

RemuxReport remuxFile(const QString &temp_filename, const QString &out_filename, double media_seconds)
{
    RemuxReport report;
    const auto fail = [&](RemuxResult result, const QString &reason) {
        // A partial output (a full disk leaves an .mp4 without its index) must not pass for a recording.
        QFile::remove(out_filename);
        report.result = result;
        report.reason = reason;
        Logout("转封装失败 {}，缓存文件保留 {}", reason, QDir::toNativeSeparators(temp_filename));
        return report;
    };

    GroupProcess ffmpeg;
    // Only the report's last lines matter; progress lines are short.
    ffmpeg.setProcessChannelMode(QProcess::SeparateChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-i"), temp_filename, QStringLiteral("-c"), QStringLiteral("copy"), out_filename});
    if (!ffmpeg.waitForStarted(-1)) {
        Logout("ffmpeg 无法启动 {}，缓存文件保留 {}", ffmpeg.errorString(), QDir::toNativeSeparators(temp_filename));
        report.result = RemuxResult::NotStarted;
        report.reason = ffmpeg.errorString();
        return report;
    }
    const std::chrono::milliseconds limit = remuxTimeLimit(QFileInfo(temp_filename).size());
    QByteArray stderrTail;
    const auto keepTail = [&] {
        stderrTail += ffmpeg.readAllStandardError();
        if (stderrTail.size() > 8192)
            stderrTail = stderrTail.right(4096);
    };
    QObject::connect(&ffmpeg, &QProcess::readyReadStandardError, keepTail);
    if (!ffmpeg.waitForFinished(toWaitMs(limit))) {
        ffmpeg.killGroup();
        return fail(RemuxResult::TimedOut, QStringLiteral("超时 %1 秒").arg(limit.count() / 1000.0));
    }
    keepTail();
    if (ffmpeg.exitStatus() != QProcess::NormalExit)
        return fail(RemuxResult::Failed, QStringLiteral("异常退出"));
    if (ffmpeg.exitCode() != 0)
        return fail(RemuxResult::Failed, QStringLiteral("退出码 %1").arg(ffmpeg.exitCode()));
    const QFileInfo out(out_filename);
    if (!out.isFile() || out.size() == 0)
        return fail(RemuxResult::Failed, QStringLiteral("没有输出文件"));
    if (media_seconds < 0) {
        report.result = RemuxResult::Saved;
        return report;
    }

    double seconds = probedSeconds(out_filename);
    if (seconds == -2)
        seconds = reportedSeconds(stderrTail);
    report.output_seconds = seconds;
    if (seconds < 0)
        return fail(RemuxResult::Short, QStringLiteral("无法读取输出文件的时长"));
    if (seconds + kRemuxDurationTolerance < media_seconds)
        return fail(RemuxResult::Short,
                    QStringLiteral("输出 %1 秒，收到 %2 秒").arg(seconds, 0, 'f', 1).arg(media_seconds, 0, 'f', 1));
    report.result = RemuxResult::Saved;
    return report;
}

RemuxResult saveVideo(const QString &temp_filename, const QString &out_filename)
{
    const RemuxReport report = remuxFile(temp_filename, out_filename, flvMediaSeconds(temp_filename));
    if (report.result == RemuxResult::Saved)
        QFile::remove(temp_filename);
    return report.result;
}

QString remuxFailedText(const QString &kept_name)
{
    return QStringLiteral("转封装失败，已保存为 FLV：%1").arg(kept_name);
}

SegmentOutcome remuxSegment(const SegmentJob &job)
{
    SegmentOutcome outcome;
    const double media = job.media_seconds >= 0 ? job.media_seconds : flvMediaSeconds(job.cache_path);
    const QString out_path = uniqueFilePath(job.folder, job.planned_name);
    const RemuxReport report = remuxFile(job.cache_path, out_path, media);
    outcome.remux = report.result;
    if (report.result == RemuxResult::Saved) {
        outcome.filename = QFileInfo(out_path).fileName();
        outcome.filesize = QFileInfo(out_path).size();
    } else {
        // The received bytes are a playable FLV themselves: they become the segment's file.
        const QString planned = QFileInfo(out_path).completeBaseName();
        const QString flv_path = uniqueFilePath(job.folder, (planned.isEmpty() ? QStringLiteral("cache") : planned) +
                                                                QStringLiteral(".flv"));
        QString kept = job.cache_path;
        if (QFile::rename(job.cache_path, flv_path))
            kept = flv_path;
        else
            Logout("缓存文件无法改名为 {}", QDir::toNativeSeparators(flv_path));
        const QFileInfo info(kept);
        if (info.isFile() && info.size() > 0) {
            outcome.filename = info.fileName();
            outcome.filesize = info.size();
            outcome.message = remuxFailedText(outcome.filename);
            Logout("{}", outcome.message);
        }
    }
    outcome.status = outcome.filesize > 0 ? 1 : 2;
    return outcome;
}
