#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QTimer>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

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
    "usage: korvane-cli watch [--rescan SECONDS] [--listen [ADDR:]PORT]\n"
    "Records every stored streamer whose monitoring switch is on (korvane-cli monitor ID on, or the\n"
    "card's switch), as the window does: its settings (config.yml, read again when it changes), its\n"
    "save path, its history, at most 20 tasks. The streamers are read again every SECONDS (default 10,\n"
    "1 to 60): one switched on or added is started, one switched off or removed is stopped. A task that\n"
    "ends by itself (an end code) is started again once its switch has been seen off and on, or at the\n"
    "next start. One line per event on standard output: 监控 (watching), 开播 (live, recording),\n"
    "已保存 (a segment saved), 出错 (an error), 结束 (a task ended, with its end code).\n"
    "SIGINT, SIGTERM or SIGHUP stop every task; each saves its segment; the exit status is then 0.\n"
    "--listen serves a web page and a JSON API on ADDR:PORT (127.0.0.1 when no address is given; the\n"
    "bound address is printed): the streamers, add, remove, the switches, the history and its files,\n"
    "behind the token that korvane-cli token prints (see docs/api.md).\n"
    "Exit status: 0 stopped by a signal, 1 refused (no cookie pool, no usable data folder or database,\n"
    "the --listen address cannot be bound),\n"
    "2 usage.\n";

// As many tasks as the window runs at most.
constexpr int kMaxRunning = 20;

QVariant payloadValue(const LogPayload &payload, const char *key)
{
    for (const auto &[name, value] : payload) {
        if (name == QLatin1String(key))
            return value;
    }
    return {};
}

// Runs the tasks of the streamers whose flag is on and follows the flags while it runs.
class Watcher final : public QObject
{
public:
    Watcher(QEventLoop &loop, int rescanSeconds) : m_loop(loop)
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
        printLine(QStringLiteral("正在停止 %1 个任务...").arg(m_tasks.size()));
        for (auto &[id, running] : m_tasks) {
            running.stopAsked = true;
            running.task->stop();
        }
        quitWhenIdle();
    }

private:
    struct Running
    {
        std::unique_ptr<DownloadThread> task;
        QString label;
        bool stopAsked = false; // by its switch turned off, or by a signal
    };

    static QString labelOf(const UserInfo &info) { return QStringLiteral("[%1 %2]").arg(info.id).arg(info.nickname); }

    static QDateTime configStamp() { return QFileInfo(config.filename).lastModified(); }

    void event(const QString &label, const QString &text) { printLine(label + QLatin1Char(' ') + text); }

    void rescan()
    {
        // Settings saved from the window's dialog meanwhile apply from the tasks' next use of them.
        const QDateTime stamp = configStamp();
        if (stamp != m_configStamp) {
            m_configStamp = stamp;
            config.load_config();
        }
        QList<UserInfo> wanted;
        try {
            UserTable users;
            wanted = users.monitoredStreamers();
            users.close();
        } catch (const std::exception &e) {
            // A locked or briefly unreadable file: the tasks go on, and the next look tries again.
            Logout("读取监控开关失败：{}", QString::fromUtf8(e.what()));
            return;
        }
        std::set<qint64> on;
        for (const UserInfo &info : qAsConst(wanted))
            on.insert(info.id);
        for (auto &[id, running] : m_tasks) {
            if (!on.count(id) && !running.stopAsked) {
                event(running.label, QStringLiteral("停止监控"));
                running.stopAsked = true;
                running.task->stop();
            }
        }
        // An ended task waits for its switch to be seen off before it may start again.
        for (auto it = m_ended.begin(); it != m_ended.end();)
            it = on.count(*it) ? std::next(it) : m_ended.erase(it);
        for (auto it = m_refused.begin(); it != m_refused.end();)
            it = on.count(*it) ? std::next(it) : m_refused.erase(it);
        for (const UserInfo &info : qAsConst(wanted)) {
            if (!m_tasks.count(info.id) && !m_ended.count(info.id))
                start(info);
        }
    }

    void start(const UserInfo &info)
    {
        const QString label = labelOf(info);
        if (shareData.currentRunCount() >= kMaxRunning) {
            if (m_refused.insert(info.id).second)
                event(label, QStringLiteral("出错：目前最多能同时监控20个！！！"));
            return;
        }
        const QString savePath = config.basic().savePath;
        prepareSavePath(savePath);
        std::unique_ptr<DownloadThread> task;
        try {
            task = std::make_unique<DownloadThread>(info, savePath);
        } catch (const std::exception &e) {
            if (m_refused.insert(info.id).second)
                event(label, QStringLiteral("出错：") + QString::fromUtf8(e.what()));
            return;
        }
        m_refused.erase(info.id);
        const qint64 id = info.id;
        m_notifications.follow(task.get());
        connect(task.get(), &DownloadThread::signal_updateItem, this,
                [this, label, id](int kind, const QVariantList &values) {
                    WatchBoard::instance().update(id, kind, values);
                    if (kind == code(UpdateType::BEGIN_RECORD)) {
                        event(label, QStringLiteral("开播"));
                        return;
                    }
                    const QString text = values.value(0).toString();
                    if (kind == code(UpdateType::STATUS) && text != QStringLiteral("监控中...") &&
                        text != m_lastStatus[label]) {
                        // A broadcast at its segment limit is news, not a failure.
                        event(label, text == MonitorLoop::splitLimitText() ? text : QStringLiteral("出错：") + text);
                    }
                    if (kind == code(UpdateType::STATUS))
                        m_lastStatus[label] = text;
                });
        connect(task.get(), &DownloadThread::signal_outLog, this, [this, label](int kind, const LogPayload &payload) {
            if (kind != code(DataType::UPDATE))
                return;
            const QString file =
                QDir(payloadValue(payload, "path").toString()).filePath(payloadValue(payload, "filename").toString());
            if (payloadValue(payload, "status").toInt() == 1)
                event(label, QStringLiteral("已保存：%1 (%2 字节, %3 秒)")
                                 .arg(QDir::toNativeSeparators(file))
                                 .arg(payloadValue(payload, "filesize").toLongLong())
                                 .arg(payloadValue(payload, "duration").toInt()));
            else
                event(label, QStringLiteral("出错：本段没有数据，未保存"));
        });
        connect(task.get(), &DownloadThread::finished, this, [this, id](int endCode) { ended(id, endCode); });
        event(label, QStringLiteral("监控"));
        WatchBoard::instance().started(id);
        task->start();
        shareData.addRunCount();
        m_tasks[id] = Running{std::move(task), label};
    }

    void ended(qint64 id, int endCode)
    {
        const auto it = m_tasks.find(id);
        if (it == m_tasks.end())
            return;
        const bool asked = it->second.stopAsked;
        const QString why = endStatusText(endCode);
        event(it->second.label,
              QStringLiteral("结束：%1").arg(endCode) + (why.isEmpty() ? QString() : QLatin1Char(' ') + why));
        WatchBoard::instance().ended(id, endCode);
        m_lastStatus.remove(it->second.label);
        // The task has sent its last signal; its thread is ending.
        it->second.task->disconnect(this);
        it->second.task->wait();
        m_tasks.erase(it);
        shareData.decRunCount();
        // Ended by itself: its switch stays on, as the window leaves the flag, and it is not
        // started again in this run until the switch has been turned off and on.
        if (!asked)
            m_ended.insert(id);
        quitWhenIdle();
    }

    void quitWhenIdle()
    {
        if (m_stopping && m_tasks.empty())
            m_loop.quit();
    }

    QEventLoop &m_loop;
    // The webhooks (notify.webhooks); its last events are sent after the tasks have gone.
    TaskNotifications m_notifications;
    QTimer m_rescan;
    QDateTime m_configStamp;
    bool m_stopping = false;
    std::map<qint64, Running> m_tasks;
    std::set<qint64> m_ended;
    std::set<qint64> m_refused;
    QHash<QString, QString> m_lastStatus;
};

int runWatch(const QStringList &args)
{
    if (args.size() == 1 && (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rescan"), QStringLiteral("seconds between two looks"), QStringLiteral("S")});
    parser.addOption({QStringLiteral("listen"), QStringLiteral("serve the web API"), QStringLiteral("ADDR:PORT")});
    bool numeric = true;
    int rescan = 10;
    const bool parsed = parser.parse(QStringList{QStringLiteral("watch")} + args);
    if (parsed && parser.isSet(QStringLiteral("rescan")))
        rescan = parser.value(QStringLiteral("rescan")).toInt(&numeric);
    std::string listenHost;
    int listenPort = -1;
    if (parsed && parser.isSet(QStringLiteral("listen")) &&
        !WebApi::parseListen(parser.value(QStringLiteral("listen")), &listenHost, &listenPort))
        numeric = false;
    if (!parsed || !parser.positionalArguments().isEmpty() || !numeric || rescan < 1 || rescan > 60) {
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
    Watcher watcher(loop, rescan);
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
    StopSignals stopSignals([&watcher] {
        WatchBoard::instance().setStopping();
        watcher.stopAll();
    });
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
    QStringLiteral("watch [--rescan S] [--listen [ADDR:]PORT]  record every stored streamer whose switch is on, as the "
                   "window does, until SIGINT, SIGTERM or SIGHUP; one line per event (监控, 开播, "
                   "已保存, 出错, 结束); the streamers are read again every S seconds (default 10, "
                   "1 to 60); --listen serves the web page and API"),
    runWatch,
    QStringLiteral("  0    stopped by SIGINT, SIGTERM or SIGHUP; every segment is saved\n"
                   "  1    refused: no cookie pool, no usable data folder or database, or the --listen "
                   "address cannot be bound; the reason "
                   "is on standard error\n"
                   "  2    usage error\n"));

} // namespace
