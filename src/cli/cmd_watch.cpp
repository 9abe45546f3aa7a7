#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>
#if __has_include(<systemd/sd-daemon.h>)
#include <systemd/sd-daemon.h>
#define KORVANE_HAVE_SD_NOTIFY 1
#endif

#include "base/mylog.h"
#include "base/share_data.h"
#include "cli_commands.h"
#include "cli_task.h"
#include "config/config_manager.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "notify/task_notifications.h"
#include "record/download_thread.h"
#include "record/monitor_loop.h"
#include "watch_board.h"
#include "web_api.h"

namespace {

const char kUsage[] =
    "usage: korvane-cli watch [--rescan SECONDS] [--json] [--shard I/N] [--listen [ADDR:]PORT]\n"
    "Records every stored streamer whose monitoring switch is on (korvane-cli monitor ID on, or the\n"
    "card's switch), as the window does: its settings (config.yml, read again when it changes; a file\n"
    "that does not parse is copied to config.yml.bad and the last good settings stay), its save path,\n"
    "its history, at most basic.maxMonitored tasks (default 20, at most 500; the first by id, the\n"
    "others wait). The streamers are read again every SECONDS (default 10, 1 to 60): one switched on\n"
    "or added is started, one switched off or removed is stopped. A task that ends by itself (an end\n"
    "code) is started again once its switch has been seen off and on, or at the next start; one that\n"
    "found its room recorded by another process is tried again at the next look.\n"
    "--shard I/N records only the streamers whose platform and room or user id hash to I of N\n"
    "(0 <= I < N): N watches that imported the same list record each streamer once.\n"
    "One line per event on standard output: 监控 (watching), 开播 (live, recording),\n"
    "已保存 (a segment saved), 出错 (an error), 结束 (a task ended, with its end code); with --json\n"
    "one JSON object a line instead: {\"time\", \"event\", \"streamer\": {\"id\", \"nickname\",\n"
    "\"platform\"}, \"text\", ...} with event monitor, live, saved (path, size, duration), error\n"
    "(reason), ended (code), unmonitor, waiting (count), stopping, reload.\n"
    "--listen serves a web page and a JSON API on ADDR:PORT (127.0.0.1 when no address is given; the\n"
    "bound address is printed): the streamers, add, remove, the switches, the history and its files,\n"
    "behind the token that korvane-cli token prints (see docs/api.md).\n"
    "SIGINT or SIGTERM stop every task; each saves its segment; the exit status is then 0. SIGHUP\n"
    "reads config.yml and the streamers again. Under systemd (Type=notify) it says when it is ready.\n"
    "Exit status: 0 stopped by a signal, 1 refused (no cookie pool, no usable data folder or database,\n"
    "the --listen address cannot be bound),\n"
    "2 usage.\n";

QVariant payloadValue(const LogPayload &payload, const char *key)
{
    for (const auto &[name, value] : payload) {
        if (name == QLatin1String(key))
            return value;
    }
    return {};
}

void notifySystemd(const char *state)
{
#ifdef KORVANE_HAVE_SD_NOTIFY
    sd_notify(0, state);
#else
    Q_UNUSED(state)
#endif
}

} // namespace

quint64 streamerShardHash(const UserInfo &info)
{
    // The identity every node resolves alike from one address: the platform and the first of its
    // ids that is known. FNV-1a, so that the share is the same on every machine and build.
    QString identity;
    for (const QString *id : {&info.user_id, &info.sec_uid, &info.web_rid, &info.unique_id}) {
        if (!id->isEmpty()) {
            identity = *id;
            break;
        }
    }
    const QByteArray key = QByteArray::number(info.platform) + ':' + identity.toUtf8();
    quint64 hash = 14695981039346656037ULL;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

namespace {

struct Shard
{
    quint64 index = 0;
    quint64 count = 1;
    bool takes(const UserInfo &info) const { return streamerShardHash(info) % count == index; }
};

// Runs the tasks of the streamers whose flag is on and follows the flags while it runs.
class Watcher final : public QObject
{
public:
    Watcher(QEventLoop &loop, int rescanSeconds, bool json, Shard shard) : m_loop(loop), m_json(json), m_shard(shard)
    {
        m_rescan.setInterval(rescanSeconds * 1000);
        connect(&m_rescan, &QTimer::timeout, this, &Watcher::rescan);
    }

    void begin()
    {
        if (m_stopping)
            return; // a signal came first
        m_configStamp = configStamp();
        rescan();
        m_rescan.start();
        notifySystemd("READY=1");
    }

    // A look at the streamers now, after a change made elsewhere (the web API).
    void rescanNow()
    {
        if (!m_stopping)
            rescan();
    }

    // Every task asked to stop; the loop ends when the last has saved its segment.
    void stopAll()
    {
        if (m_stopping)
            return;
        m_stopping = true;
        m_rescan.stop();
        notifySystemd("STOPPING=1");
        say({}, QStringLiteral("stopping"), QStringLiteral("正在停止 %1 个任务...").arg(m_tasks.size()),
            {{"count", m_tasks.size()}});
        for (auto &[id, running] : m_tasks) {
            running.stopAsked = true;
            running.task->stop();
        }
        quitWhenIdle();
    }

    // SIGHUP: the settings and the streamers read again now.
    void reload()
    {
        if (m_stopping)
            return;
        notifySystemd("RELOADING=1");
        say({}, QStringLiteral("reload"), QStringLiteral("重新读取设置和主播"), {});
        m_configStamp = {};
        rescan();
        notifySystemd("READY=1");
    }

private:
    struct Running
    {
        std::unique_ptr<DownloadThread> task;
        UserInfo info;
        bool stopAsked = false; // by its switch turned off, or by a signal
    };

    struct Stamp
    {
        QDateTime modified;
        qint64 size = -1;
        bool operator==(const Stamp &o) const { return modified == o.modified && size == o.size; }
        bool operator!=(const Stamp &o) const { return !(*this == o); }
    };

    static QString labelOf(const UserInfo &info) { return QStringLiteral("[%1 %2]").arg(info.id).arg(info.nickname); }

    static Stamp configStamp()
    {
        const QFileInfo file(config.filename);
        return file.exists() ? Stamp{file.lastModified(), file.size()} : Stamp{};
    }

    // One event: a line of text, or with --json one object.
    void say(const std::optional<UserInfo> &who, const QString &event, const QString &text,
             const nlohmann::ordered_json &fields, logdetail::Severity severity = logdetail::Severity::Info)
    {
        if (!m_json) {
            printLine(who ? labelOf(*who) + QLatin1Char(' ') + text : text, severity);
            return;
        }
        nlohmann::ordered_json out;
        out["time"] = QDateTime::currentDateTime()
                          .toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                          .toString(Qt::ISODateWithMs)
                          .toStdString();
        out["event"] = event.toStdString();
        if (who)
            out["streamer"] = {{"id", who->id}, {"nickname", who->nickname.toStdString()}, {"platform", who->platform}};
        out["text"] = text.toStdString();
        for (const auto &[key, value] : fields.items())
            out[key] = value;
        const std::string line = out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        printLine(QString::fromStdString(line), severity);
    }

    void sayError(const UserInfo &who, const QString &reason)
    {
        say(who, QStringLiteral("error"), QStringLiteral("出错：") + reason, {{"reason", reason.toStdString()}},
            logdetail::Severity::Error);
    }

    void readConfigAgain()
    {
        // Settings saved from the window's dialog meanwhile apply from the tasks' next use of them.
        const Stamp stamp = configStamp();
        if (stamp == m_configStamp)
            return;
        m_configStamp = stamp;
        QString error;
        if (!config.reload_config(&error))
            LogError("配置文件无法读取，继续使用原来的设置：{}", error);
    }

    void rescan()
    {
        readConfigAgain();
        QList<UserInfo> wanted;
        try {
            UserTable users;
            wanted = users.monitoredStreamers();
            users.close();
        } catch (const std::exception &e) {
            // A locked or briefly unreadable file: the tasks go on, and the next look tries again.
            LogWarning("读取监控开关失败：{}", QString::fromUtf8(e.what()));
            return;
        }
        // The same streamers at every start: the first by id.
        std::sort(wanted.begin(), wanted.end(), [](const UserInfo &a, const UserInfo &b) { return a.id < b.id; });
        wanted.erase(
            std::remove_if(wanted.begin(), wanted.end(), [this](const UserInfo &info) { return !m_shard.takes(info); }),
            wanted.end());
        std::set<qint64> on;
        for (const UserInfo &info : qAsConst(wanted)) {
            on.insert(info.id);
            // A streamer's own settings changed meanwhile apply from its task's next recording.
            if (const auto it = m_tasks.find(info.id); it != m_tasks.end()) {
                const StreamerSettings settings = info.settings;
                it->second.task->userinfo()->update([&settings](UserInfo &record) { record.settings = settings; });
            }
        }
        for (auto &[id, running] : m_tasks) {
            if (!on.count(id) && !running.stopAsked) {
                say(running.info, QStringLiteral("unmonitor"), QStringLiteral("停止监控"), {});
                running.stopAsked = true;
                running.task->stop();
            }
        }
        // An ended task waits for its switch to be seen off before it may start again.
        for (auto it = m_ended.begin(); it != m_ended.end();)
            it = on.count(*it) ? std::next(it) : m_ended.erase(it);
        for (auto it = m_refused.begin(); it != m_refused.end();)
            it = on.count(*it) ? std::next(it) : m_refused.erase(it);
        const int limit = config.basic().maxMonitored;
        int waiting = 0;
        for (const UserInfo &info : qAsConst(wanted)) {
            if (m_tasks.count(info.id) || m_ended.count(info.id))
                continue;
            if (shareData.currentRunCount() >= limit)
                ++waiting;
            else
                start(info);
        }
        if (waiting != m_waiting) {
            m_waiting = waiting;
            if (waiting > 0)
                say({}, QStringLiteral("waiting"),
                    QStringLiteral("%1 个主播等待监控：最多同时监控 %2 个（basic.maxMonitored）")
                        .arg(waiting)
                        .arg(limit),
                    {{"count", waiting}, {"limit", limit}}, logdetail::Severity::Warning);
        }
    }

    void start(const UserInfo &info)
    {
        const QString savePath = config.basic().savePath;
        prepareSavePath(info.settings.saveRootOver(savePath));
        std::unique_ptr<DownloadThread> task;
        try {
            task = std::make_unique<DownloadThread>(info, savePath);
        } catch (const std::exception &e) {
            if (m_refused.insert(info.id).second)
                sayError(info, QString::fromUtf8(e.what()));
            return;
        }
        m_refused.erase(info.id);
        const qint64 id = info.id;
        m_notifications.follow(task.get());
        connect(task.get(), &DownloadThread::signal_updateItem, this,
                [this, id, info](int kind, const QVariantList &values) {
                    WatchBoard::instance().update(id, kind, values);
                    if (kind == code(UpdateType::BEGIN_RECORD)) {
                        say(info, QStringLiteral("live"), QStringLiteral("开播"), {});
                        return;
                    }
                    const QString text = values.value(0).toString();
                    if (kind == code(UpdateType::STATUS) && text != QStringLiteral("监控中...") &&
                        text != m_lastStatus[id]) {
                        // A broadcast at its segment limit is news, not a failure.
                        if (text == MonitorLoop::splitLimitText())
                            say(info, QStringLiteral("limit"), text, {});
                        else
                            sayError(info, text);
                    }
                    if (kind == code(UpdateType::STATUS))
                        m_lastStatus[id] = text;
                });
        connect(task.get(), &DownloadThread::signal_outLog, this, [this, info](int kind, const LogPayload &payload) {
            if (kind != code(DataType::UPDATE))
                return;
            const QString file = QDir::toNativeSeparators(
                QDir(payloadValue(payload, "path").toString()).filePath(payloadValue(payload, "filename").toString()));
            if (payloadValue(payload, "status").toInt() == 1) {
                const qint64 size = payloadValue(payload, "filesize").toLongLong();
                const int duration = payloadValue(payload, "duration").toInt();
                say(info, QStringLiteral("saved"),
                    QStringLiteral("已保存：%1 (%2 字节, %3 秒)").arg(file).arg(size).arg(duration),
                    {{"path", file.toStdString()}, {"size", size}, {"duration", duration}});
            } else {
                sayError(info, QStringLiteral("本段没有数据，未保存"));
            }
        });
        connect(task.get(), &DownloadThread::finished, this, [this, id](int endCode) { ended(id, endCode); });
        say(info, QStringLiteral("monitor"), QStringLiteral("监控"), {});
        WatchBoard::instance().started(id);
        task->start();
        shareData.addRunCount();
        m_tasks[id] = Running{std::move(task), info};
    }

    void ended(qint64 id, int endCode)
    {
        const auto it = m_tasks.find(id);
        if (it == m_tasks.end())
            return;
        const bool asked = it->second.stopAsked;
        const QString why = endStatusText(endCode);
        nlohmann::ordered_json fields{{"code", endCode}};
        if (!why.isEmpty())
            fields["reason"] = why.toStdString();
        say(it->second.info, QStringLiteral("ended"),
            QStringLiteral("结束：%1").arg(endCode) + (why.isEmpty() ? QString() : QLatin1Char(' ') + why), fields);
        WatchBoard::instance().ended(id, endCode);
        // Another process (a window, a second watch) records the room: its lock is tried again at
        // the next look, as that process may end at any time.
        const bool roomBusy = m_lastStatus.value(id) == QStringLiteral("该主播正在录制中");
        m_lastStatus.remove(id);
        // The task has sent its last signal; its thread is ending.
        it->second.task->disconnect(this);
        it->second.task->wait();
        m_tasks.erase(it);
        shareData.decRunCount();
        // Ended by itself: its switch stays on, as the window leaves the flag, and it is not
        // started again in this run until the switch has been turned off and on.
        if (!asked && !roomBusy)
            m_ended.insert(id);
        quitWhenIdle();
    }

    void quitWhenIdle()
    {
        if (m_stopping && m_tasks.empty())
            m_loop.quit();
    }

    QEventLoop &m_loop;
    const bool m_json;
    const Shard m_shard;
    // The webhooks (notify.webhooks); its last events are sent after the tasks have gone.
    TaskNotifications m_notifications;
    QTimer m_rescan;
    Stamp m_configStamp;
    bool m_stopping = false;
    int m_waiting = 0;
    std::map<qint64, Running> m_tasks;
    std::set<qint64> m_ended;
    std::set<qint64> m_refused;
    QHash<qint64, QString> m_lastStatus;
};

// "I/N" with 0 <= I < N.
std::optional<Shard> parseShard(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    bool indexOk = false;
    bool countOk = false;
    if (parts.size() != 2)
        return std::nullopt;
    const quint64 index = parts[0].toULongLong(&indexOk);
    const quint64 count = parts[1].toULongLong(&countOk);
    if (!indexOk || !countOk || count == 0 || index >= count)
        return std::nullopt;
    return Shard{index, count};
}

int runWatch(const QStringList &args)
{
    if (args.size() == 1 && (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rescan"), QStringLiteral("seconds between two looks"), QStringLiteral("S")});
    parser.addOption({QStringLiteral("json"), QStringLiteral("one JSON object a line per event")});
    parser.addOption({QStringLiteral("shard"), QStringLiteral("record the share I of N"), QStringLiteral("I/N")});
    parser.addOption({QStringLiteral("listen"), QStringLiteral("serve the web API"), QStringLiteral("ADDR:PORT")});
    bool numeric = true;
    int rescan = 10;
    Shard shard;
    bool shardOk = true;
    const bool parsed = parser.parse(QStringList{QStringLiteral("watch")} + args);
    if (parsed && parser.isSet(QStringLiteral("rescan")))
        rescan = parser.value(QStringLiteral("rescan")).toInt(&numeric);
    if (parsed && parser.isSet(QStringLiteral("shard"))) {
        const std::optional<Shard> given = parseShard(parser.value(QStringLiteral("shard")));
        shardOk = given.has_value();
        shard = given.value_or(Shard{});
    }
    std::string listenHost;
    int listenPort = -1;
    if (parsed && parser.isSet(QStringLiteral("listen")) &&
        !WebApi::parseListen(parser.value(QStringLiteral("listen")), &listenHost, &listenPort))
        numeric = false;
    if (!parsed || !parser.positionalArguments().isEmpty() || !numeric || rescan < 1 || rescan > 60 || !shardOk) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!prepareDataDir())
        return 1;
    try {
        UserTable users;
        users.create_table();
        LogTable log;
        log.create_table();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvane-cli: 数据库错误：%s\n", e.what());
        return 1;
    }
    config.load_config();
    // Before the tasks: each adapter draws its cookie from the pool when it is made.
    if (!downloadPool())
        return 1;

    QEventLoop loop;
    Watcher watcher(loop, rescan, parser.isSet(QStringLiteral("json")), shard);
    WebApi api;
    if (listenPort >= 0) {
        std::string error;
        if (!api.start(listenHost, listenPort, &error)) {
            std::fprintf(stderr, "korvane-cli: --listen: %s\n", error.c_str());
            return 1;
        }
        api.setOnChange([&watcher] {
            QMetaObject::invokeMethod(
                &watcher, [&watcher] { watcher.rescanNow(); }, Qt::QueuedConnection);
        });
        const std::string shown = listenHost.find(':') != std::string::npos ? "[" + listenHost + "]" : listenHost;
        if (!WebApi::isLoopback(listenHost))
            std::fprintf(stderr,
                         "korvane-cli: warning: the web API on %s is plain HTTP: the token and everything "
                         "else cross the network unencrypted\n",
                         shown.c_str());
        printLine(QStringLiteral("网页：http://%1:%2/").arg(QString::fromStdString(shown)).arg(api.port()));
    }
    StopSignals stopSignals(
        [&watcher] {
            WatchBoard::instance().setStopping();
            watcher.stopAll();
        },
        [&watcher] { watcher.reload(); });
    QTimer::singleShot(0, &watcher, [&watcher] {
        watcher.begin();
        WatchBoard::instance().setLoaded();
    });
    loop.exec();
    api.stop();
    return 0;
}

CliRegistration watch(
    QStringLiteral("watch"),
    QStringLiteral("watch [--rescan S] [--json] [--shard I/N] [--listen [ADDR:]PORT]  record every stored streamer "
                   "whose switch is on, as the window does, until SIGINT or SIGTERM (SIGHUP reads the settings and "
                   "streamers again); one line per event (监控, 开播, 已保存, 出错, 结束), or one JSON object with "
                   "--json; the streamers are read again every S seconds (default 10, 1 to 60); --shard I/N records "
                   "only the share I of N; --listen serves the web page and API"),
    runWatch,
    QStringLiteral("  0    stopped by SIGINT or SIGTERM; every segment is saved\n"
                   "  1    refused: no cookie pool, no usable data folder or database, or the --listen "
                   "address cannot be bound; the reason is on standard error\n"
                   "  2    usage error\n"));

} // namespace
