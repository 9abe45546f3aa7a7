#include "recording_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include "base/mylog.h"
#include "base/share_data.h"
#include "base/util.h"
#include "config/config_manager.h"
#include "db/database_manager.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "record/capture.h"
#include "record/disk_space.h"
#include "record/monitor_loop.h"
#include "record/recovery.h"
#include "record/segment_file.h"
#include "record/segment_naming.h"

namespace {

constexpr auto kOneSecond = std::chrono::seconds(1);
// A finished entry is written again this often when the database stays locked past its own wait.
constexpr int kUpdateLogAttempts = 3;
// At the task's end its entries are waited for while the database takes them; a lock another
// program holds is waited out this long (of the task's clock, and a second of real time at least),
// then what is not written is left to the sidecars, for the next task of the folder or the next
// start to complete.
constexpr auto kCloseLockWait = std::chrono::seconds(5);
constexpr auto kCloseLockWaitFloor = std::chrono::seconds(1);

std::int64_t ticks(std::chrono::steady_clock::time_point at)
{
    return at.time_since_epoch().count();
}

} // namespace

RecordingSession::RecordingSession(std::shared_ptr<SharedUserInfo> userinfo, QString nickname, LivePlatform &platform,
                                   StopFlag &stop, const TaskSignals &events)
    : m_userinfo(std::move(userinfo)), m_settings(m_userinfo->get().settings), m_nickname(std::move(nickname)),
      m_platform(platform), m_stop(stop), m_signals(events), m_clock(Clock::instance())
{}

RecordingSession::~RecordingSession()
{
    close();
}

void RecordingSession::close()
{
    if (m_worker.pending() > 0) {
        m_closeDeadline.store(ticks(m_clock->now() + kCloseLockWait));
        m_closeFloor.store(ticks(std::chrono::steady_clock::now() + kCloseLockWaitFloor));
        m_closing.store(true);
    }
    m_worker.drain();
    m_closing.store(false);
    m_folderLock.unlock();
    m_roomLock.unlock();
}

bool RecordingSession::closeWaitOver() const
{
    if (!m_closing.load())
        return false;
    return ticks(m_clock->now()) >= m_closeDeadline.load() &&
           ticks(std::chrono::steady_clock::now()) >= m_closeFloor.load();
}

void RecordingSession::post(std::function<void()> job)
{
    m_worker.post([this, job = std::move(job)] {
        const LockWaitLimit limit([this] { return closeWaitOver(); });
        job();
    });
}

void RecordingSession::fetchUniqueId()
{
    const UserInfo info = m_userinfo->get();
    if (!info.unique_id.isEmpty())
        return;
    const QString unique_id = m_platform.get_unique_id(info.sec_uid);
    if (unique_id.isEmpty())
        return;
    m_userinfo->update([&](UserInfo &record) { record.unique_id = unique_id; });
    if (info.user_id.isEmpty())
        return;
    try {
        UserTable table;
        table.update_data({{QStringLiteral("unique_id"), unique_id}}, {QStringLiteral("userid"), info.user_id});
        table.close();
    } catch (const std::exception &e) {
        Logout("更新主播信息失败 {}", e.what());
    }
}

QString RecordingSession::prepareFolder(const QString &root_path, QString *error)
{
    const UserInfo info = m_userinfo->get();
    const QDir root(root_path);
    const QString platform_dir = root.filePath(platformFolderName(info.platform));
    const QString fitted_dir = QDir(platform_dir).filePath(streamerFolderName(m_nickname, streamerFolderId(info)));
    for (const QString &dir : {platform_dir, fitted_dir}) {
        // Another task may make the platform folder at the same moment: what counts is that it exists.
        if (!QFileInfo(dir).isDir() && !QDir().mkdir(dir) && !QFileInfo(dir).isDir()) {
            *error = QStringLiteral("无法创建文件夹：%1").arg(QDir::toNativeSeparators(dir));
            return QString();
        }
        const QString foreign = foreignFolderText(dir);
        if (!foreign.isEmpty()) {
            *error = foreign;
            return QString();
        }
    }
    // A streamer folder moved elsewhere with a link of the user's own: its files are made in the
    // folder itself, which is opened without following links.
    if (QFileInfo(fitted_dir).isSymLink())
        return QFileInfo(fitted_dir).canonicalFilePath();
    return fitted_dir;
}

bool RecordingSession::takeFolder(const QString &folder)
{
    if (m_folderLock.isLocked() && m_folderLock.folder() == folder)
        return true;
    if (!m_roomLock.isLocked()) {
        const QString lock_dir = QDir(shareData.data_dir).filePath(QStringLiteral("locks"));
        switch (m_roomLock.tryLock(m_userinfo->get(), lock_dir)) {
        case RoomLock::Result::Locked:
            break;
        case RoomLock::Result::Busy:
            Logout("该主播正在录制中 {}", QDir::toNativeSeparators(folder));
            m_signals.status(QStringLiteral("该主播正在录制中"));
            return false;
        case RoomLock::Result::NoPlace:
            // The folder's own lock still keeps two recorders out of one folder.
            Logout("无法创建录制锁 {}", QDir::toNativeSeparators(lock_dir));
            break;
        }
    }
    while (!m_folderLock.tryLock(folder)) {
        // The recorder's start-up scan may be finishing a crashed recording here: that is no
        // other recorder, and it ends within its remux's time limit.
        if (startUpRecoveryHolds(folder) && !m_stop.isSet()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        Logout("该主播正在录制中 {}", QDir::toNativeSeparators(folder));
        m_signals.status(QStringLiteral("该主播正在录制中"));
        return false;
    }
    clearStartUpScanMark(folder); // a scan that died left it; the lock is ours now
    recoverLeftovers(folder);
    return true;
}

void RecordingSession::recoverLeftovers(const QString &folder)
{
    const UserInfo info = m_userinfo->get();
    RecoveryStreamer who;
    who.platform = info.platform;
    who.uid = info.id;
    who.nickname = info.nickname;
    who.user_id = info.user_id;
    const QString type = config.basic().saveFileType;
    if (!type.isEmpty())
        who.file_type = type;
    // On the segment worker, so that the broadcast is not missed meanwhile: the segments this
    // task writes hold reserved names, which recovery leaves alone.
    post([this, folder, who] {
        for (const RecoveryEvent &event : recoverFolder(folder, who))
            m_signals.outLog(event.kind, event.payload);
    });
}

// What a segment's sidecar says, shared by the capture and the worker: whoever changes it writes
// it whole under the lock.
struct RecordingSession::Segment
{
    std::mutex lock;
    QString folder;
    QString part_path;
    Sidecar note;
    bool note_gone = false;

    void save()
    {
        if (!note_gone)
            writeSidecar(part_path, note);
    }
};

struct RecordingSession::OpenSegment
{
    std::shared_ptr<Segment> segment;
    std::unique_ptr<SegmentFile> file;
};

bool RecordingSession::openSegment(const QString &folder, OpenSegment &out)
{
    QString error;
    // The segment's file is named when it begins, as recovery after a crash names it.
    const QDateTime at = m_clock->currentDateTime();
    const QString start_text = formatDateTime(at, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString planned = segmentFileName(m_nickname, m_userinfo->get().room_title, at);
    std::unique_ptr<SegmentFile> file = SegmentFile::create(folder, planned, &error);
    if (!file) {
        m_writeError = error;
        Logout("写入失败 {}", error);
        return false;
    }
    auto segment = std::make_shared<Segment>();
    // Until its entry is written the segment's sidecar is this task's, not a leftover.
    holdSegmentName(folder, file->reservedName());
    segment->folder = folder;
    segment->part_path = file->partPath();
    segment->note = Sidecar{0, start_text, file->reservedName()};
    // The sidecar comes first: an entry never exists without something that owns it.
    segment->save();
    post([this, segment, start_text] {
        const std::int64_t id = createEntry(start_text);
        if (id <= 0)
            return;
        noteLiveEntry(id, true);
        std::lock_guard<std::mutex> guard(segment->lock);
        segment->note.entry_id = id;
        segment->save();
    });
    out.segment = std::move(segment);
    out.file = std::move(file);
    return true;
}

void RecordingSession::finishSegment(OpenSegment &open, double duration)
{
    if (!open.file)
        return;
    const std::shared_ptr<Segment> segment = open.segment;
    const int whole = static_cast<int>(duration);
    const SegmentFile::Result result = open.file->finish(open.file->reservedName(), [&](const QString &name) {
        // Named before the file takes the name, so that recovery finds it by the sidecar.
        std::lock_guard<std::mutex> guard(segment->lock);
        segment->note.output_name = name;
        segment->note.duration = whole;
        segment->save();
    });
    const bool kept_for_recovery = !result.saved && !result.error.isEmpty() && QFileInfo::exists(open.file->partPath());
    open.file.reset();
    m_lastCapture.received = m_lastCapture.received || result.saved;
    if (!result.message.isEmpty())
        m_signals.status(result.message);
    post([this, segment, result, kept_for_recovery, whole] {
        finishEntry(segment, result.saved, kept_for_recovery, result.filename, result.size, whole);
    });
}

void RecordingSession::finishEntry(const std::shared_ptr<Segment> &segment, bool saved, bool kept_for_recovery,
                                   const QString &filename, std::int64_t size, int duration)
{
    std::int64_t id = 0;
    QString begin;
    {
        std::lock_guard<std::mutex> guard(segment->lock);
        id = segment->note.entry_id;
        begin = segment->note.begin_time;
    }
    struct Release
    {
        const Segment &segment;
        std::int64_t id;
        ~Release()
        {
            releaseSegmentName(segment.folder, segment.note.planned_name);
            if (id > 0)
                noteLiveEntry(id, false);
        }
    } release{*segment, id};
    if (kept_for_recovery) {
        // The file could not be completed now: its entry waits, owned by the sidecar, for the
        // recovery of the next start.
        Logout("分段文件留待下次启动时完成 {}", QDir::toNativeSeparators(segment->part_path));
        return;
    }
    const bool written =
        writeEntry(id, begin, segment->folder, saved ? filename : QString(), saved ? size : 0, duration);
    std::lock_guard<std::mutex> guard(segment->lock);
    if (written || (!saved && id == 0)) {
        removeSidecar(segment->part_path);
        segment->note_gone = true;
        return;
    }
    // The sidecar names the file: the entry is completed by the next recovery.
    Logout("录制记录未能写入，留待下次完成 {}", id);
}

ExitStatusCode RecordingSession::downloadVideo(const QString &save_path, const QString &video_url)
{
    m_lastCapture = {};

    std::unique_ptr<net::StreamResponse> response;
    for (int attempt = 0; attempt < 2; ++attempt) {
        response.reset();
        try {
            response = m_platform.requestVideoStream(video_url);
        } catch (const std::exception &e) {
            Logout("请求视频流异常 {} {}", address_for_log(video_url.toStdString()), e.what());
            m_lastCapture.network_fault = true;
            return ExitStatusCode::REQ_STREAM_FAILED;
        }
        if (!response || response->status() == 0) {
            Logout("请求视频流异常 {} {}", address_for_log(video_url.toStdString()),
                   response ? response->error() : std::string("no response"));
            m_lastCapture.network_fault = true;
            return ExitStatusCode::REQ_STREAM_FAILED;
        }
        if (response->status() == 200)
            break;
        Logout("响应码：{}", response->status());
        m_clock->sleep(kOneSecond, &m_stop);
    }
    if (response->status() == 404)
        return ExitStatusCode::CLOSE_LIVE;
    if (response->status() == 403)
        return ExitStatusCode::REQ_STREAM_FAILED;

    const Clock::TimePoint start = m_clock->now();
    OpenSegment current;
    if (!openSegment(save_path, current))
        return ExitStatusCode::CLOSE_LIVE;

    // The capture writes into whichever segment is current.
    struct Target final : CaptureTarget
    {
        OpenSegment *segment = nullptr;
        QString open_error;
        bool write(const char *data, std::size_t size) override
        {
            return segment->file && segment->file->write(data, size);
        }
        QString error() const override
        {
            if (!open_error.isEmpty())
                return open_error;
            return segment->file ? segment->file->error() : QString();
        }
    } target;
    target.segment = &current;

    const CaptureOutcome outcome = captureStream(
        *response, target, *m_clock, start, &m_stop,
        [&](const CaptureReport &report) {
            m_signals.updateItem(code(UpdateType::PROGRESS), {QStringLiteral("%1 - %2/%3")
                                                                  .arg(m_currentDoneCount.load() + 1)
                                                                  .arg(convert_bytes_to_unit(report.total),
                                                                       convert_bytes_to_unit(report.since_last)),
                                                              convert_time(report.duration)});
            // The disk is looked at with every report: the segment ends while it can still be saved.
            if (diskSpaceLow(save_path)) {
                m_lastCapture.low_disk = true;
                return ReportAction::Stop;
            }
            if (is_split(report.duration, report.total))
                return ReportAction::Split;
            return m_stop.isSet() ? ReportAction::Stop : ReportAction::Continue;
        },
        [&](const SegmentCut &cut) {
            if (cut.kind == FlvCutter::Cut::Split) {
                m_currentDoneCount.fetch_add(1);
                m_broadcastSplits.fetch_add(1);
                if (splitLimitReached())
                    return false;
            }
            if (!cut.can_continue || m_stop.isSet())
                return false;
            // The finished segment's file is complete and in place before the next one is made.
            finishSegment(current, cut.duration);
            if (!openSegment(save_path, current)) {
                target.open_error = m_writeError;
                return false;
            }
            return true;
        });
    response.reset();
    finishSegment(current, outcome.duration);
    m_lastCapture.broke_off = outcome.closed;

    if (!outcome.write_error.isEmpty()) {
        m_writeError = outcome.write_error;
        return ExitStatusCode::CLOSE_LIVE;
    }
    if (outcome.closed)
        return ExitStatusCode::CLOSE_LIVE;
    if (outcome.split)
        return ExitStatusCode::SPLIT;
    if (m_stop.isSet())
        return ExitStatusCode::FINISHED_STOP;
    return ExitStatusCode::STOP;
}

void RecordingSession::create_log(const QString &start_time)
{
    createEntry(start_time);
}

std::int64_t RecordingSession::createEntry(const QString &start_time)
{
    m_last_insert_id.store(0);
    try {
        const UserInfo info = m_userinfo->get();
        LogTable table;
        const auto inserted = table.insert_data({{QStringLiteral("platform"), info.platform},
                                                 {QStringLiteral("uid"), QVariant::fromValue<qint64>(info.id)},
                                                 {QStringLiteral("begin_time"), start_time}});
        table.close();
        if (!inserted)
            return 0;
        m_last_insert_id.store(inserted->second);
        m_signals.outLog(code(DataType::CREATE), {{QStringLiteral("platform"), info.platform},
                                                  {QStringLiteral("uid"), QVariant::fromValue<qint64>(info.id)},
                                                  {QStringLiteral("begin_time"), start_time},
                                                  {QStringLiteral("id"), QVariant::fromValue<qint64>(inserted->second)},
                                                  {QStringLiteral("nickname"), info.nickname}});
        return inserted->second;
    } catch (const std::exception &e) {
        Logout("创建录制记录失败 {}", e.what());
    } catch (...) {
    }
    return 0;
}

void RecordingSession::update_log(const QString &start_time, const QString &save_path, const QString &save_filename,
                                  std::int64_t file_size, int duration)
{
    writeEntry(m_last_insert_id.load(), start_time, save_path, save_filename, file_size, duration);
}

bool RecordingSession::writeEntry(std::int64_t id, const QString &start_time, const QString &save_path,
                                  const QString &save_filename, std::int64_t file_size, int duration)
{
    // Without an entry there is nothing to finish: recovery makes one from the sidecar.
    if (id == 0)
        return false;
    const int status = file_size == 0 ? 2 : 1;
    const QString end_time = m_clock->currentTimeText();
    int changed = 0;
    bool written = false;
    for (int attempt = 1; attempt <= kUpdateLogAttempts; ++attempt) {
        try {
            LogTable table;
            changed = table.update_data({{QStringLiteral("path"), save_path},
                                         {QStringLiteral("filename"), save_filename},
                                         {QStringLiteral("filesize"), QVariant::fromValue<qint64>(file_size)},
                                         {QStringLiteral("status"), status},
                                         {QStringLiteral("end_time"), end_time},
                                         {QStringLiteral("duration"), duration}},
                                        {QStringLiteral("id"), QVariant::fromValue<qint64>(id)});
            table.close();
            written = true;
            break;
        } catch (const std::exception &e) {
            Logout("更新录制记录失败 {} 第{}次 {}", id, attempt, e.what());
            // At the task's end a lock still held is not waited out again: the sidecar keeps it.
            if (LockWaitLimit::reached())
                break;
            if (attempt < kUpdateLogAttempts)
                m_clock->sleep(kOneSecond);
        }
    }
    // A row the user deleted meanwhile stays deleted.
    if (changed == 0)
        return written;
    const UserInfo info = m_userinfo->get();
    m_signals.outLog(code(DataType::UPDATE), {{QStringLiteral("id"), QVariant::fromValue<qint64>(id)},
                                              {QStringLiteral("platform"), info.platform},
                                              {QStringLiteral("uid"), QVariant::fromValue<qint64>(info.id)},
                                              {QStringLiteral("nickname"), info.nickname},
                                              {QStringLiteral("userid"), info.user_id},
                                              {QStringLiteral("path"), save_path},
                                              {QStringLiteral("filename"), save_filename},
                                              {QStringLiteral("filesize"), QVariant::fromValue<qint64>(file_size)},
                                              {QStringLiteral("status"), status},
                                              {QStringLiteral("begin_time"), start_time},
                                              {QStringLiteral("end_time"), end_time},
                                              {QStringLiteral("duration"), duration}});
    return true;
}

VideoSplit RecordingSession::split() const
{
    return m_settings.splitOver(config.video_split());
}

bool RecordingSession::is_split(double elapsed_seconds, std::uint64_t file_size) const
{
    const VideoSplit split = this->split();
    switch (split.videoSplitType) {
    case 1:
        return elapsed_seconds >= static_cast<double>(split.videoSplitTime) * 60.0;
    case 2:
        return file_size >= static_cast<std::uint64_t>(std::max(split.videoSplitFileSize, 0)) * 1048576ULL;
    default:
        return false;
    }
}

QString RecordingSession::getSaveFileName() const
{
    const BasicSetting basic = config.basic();
    return makeSaveFileName(basic.renameRule, m_nickname, m_userinfo->get().room_title, basic.saveFileType,
                            m_clock->currentDateTime());
}

bool RecordingSession::splitLimitReached() const
{
    const int limit = split().maxSplitCount;
    return limit > 0 && m_broadcastSplits.load() >= limit;
}

bool RecordingSession::waitForDiskSpace(const QString &folder)
{
    qint64 free_bytes = -1;
    bool waited = false;
    while (diskSpaceLow(folder, &free_bytes)) {
        if (!waited) {
            const QString text =
                QStringLiteral("磁盘空间不足：剩余 %1，至少需要 %2 MB，每分钟检查一次")
                    .arg(convert_bytes_to_unit(static_cast<std::uint64_t>(std::max<qint64>(free_bytes, 0))))
                    .arg(config.basic().minFreeSpaceMB);
            Logout("{} {}", text, QDir::toNativeSeparators(folder));
            m_signals.status(text);
            waited = true;
        }
        if (!m_clock->sleep(std::chrono::minutes(1), &m_stop))
            return false;
    }
    if (waited)
        Logout("磁盘空间已恢复 {}", QDir::toNativeSeparators(folder));
    return true;
}

RecordingSession::PeriodEnd RecordingSession::record(const QString &root, const QString &video_url, RecordPlace &place,
                                                     bool continued)
{
    PeriodEnd end;
    if (!continued)
        m_broadcastSplits.store(0);
    m_settings = m_userinfo->get().settings;
    fetchUniqueId();
    QString folder_error;
    const QString folder = prepareFolder(m_settings.saveRootOver(root), &folder_error);
    if (folder.isEmpty()) {
        // Nothing can be recorded; the card keeps this text (FINISHED has none of its own).
        Logout("{}", folder_error);
        m_signals.status(folder_error);
        place.release();
        end.end_task = true;
        return end;
    }
    if (!takeFolder(folder)) {
        place.release();
        end.end_task = true;
        return end;
    }
    // After a full disk or a stream that ended, the platform is asked whether the broadcast goes on.
    end.next.after = MonitorStart::After::Stream;
    if (diskSpaceLow(folder)) {
        place.release();
        waitForDiskSpace(folder);
        end.code = ExitStatusCode::STOP;
        return end;
    }

    place.force();
    if (!continued)
        m_signals.updateItem(code(UpdateType::BEGIN_RECORD), {});
    ExitStatusCode exit_code = ExitStatusCode::FINISHED;
    for (;;) {
        m_writeError.clear();
        exit_code = downloadVideo(folder, video_url);
        m_noData = m_lastCapture.received ? 0 : m_noData + 1;
        if (!m_writeError.isEmpty() || m_lastCapture.low_disk)
            break;
        // The next request goes out at once, whatever the database does: the finished segment's
        // entry is written on the worker, before the next segment's (the worker keeps the order).
        if (exit_code == ExitStatusCode::SPLIT && splitLimitReached()) {
            end.split_limit = true;
            break;
        }
        if (m_stop.isSet() || exit_code != ExitStatusCode::SPLIT)
            break;
        if (!m_clock->sleep(kOneSecond, &m_stop))
            break;
    }
    // A stop that came after a split, in the pause before the next segment, is the stop's.
    if (exit_code == ExitStatusCode::SPLIT && m_stop.isSet() && !end.split_limit)
        exit_code = ExitStatusCode::FINISHED_STOP;

    end.code = exit_code;
    if (!m_writeError.isEmpty()) {
        // The disk is the problem, not the broadcast: the task ends and the card keeps this.
        place.release();
        m_signals.status(QStringLiteral("写入失败：%1").arg(m_writeError));
        end.code = ExitStatusCode::FINISHED;
        end.end_task = true;
        return end;
    }
    if (end.split_limit) {
        Logout("已达到最大分段数 {}", split().maxSplitCount);
        place.release();
        end.next.after = MonitorStart::After::SplitLimit;
        end.next.wait_span = true;
        return end;
    }
    if (m_lastCapture.low_disk) {
        place.release();
        waitForDiskSpace(folder);
        return end;
    }
    if (m_noData >= 2) {
        // A stream that gives nothing again (refused, empty, its server out of reach) holds no
        // place, and the platform is asked less often.
        place.release();
        end.next.wait_span = true;
    }
    return end;
}
