#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <stdexcept>

#include "base/share_data.h"
#include "cli_commands.h"
#include "cli_task.h"
#include "config/config_manager.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "record/download_thread.h"

namespace {

// The stored streamer of that platform with the same sec_uid or web_rid, so that entries point at
// its row and refreshed identifiers reach it.
void completeFromTable(UserInfo &info)
{
    UserTable users;
    users.create_table();
    const QStringList columns{QStringLiteral("id"),       QStringLiteral("platform"), QStringLiteral("nickname"),
                              QStringLiteral("userid"),   QStringLiteral("sec_uid"),  QStringLiteral("web_rid"),
                              QStringLiteral("unique_id")};
    for (const QVariantList &row : users.select_all_data(columns, UserTable::list_condition)) {
        if (row.value(1).toInt() != info.platform)
            continue;
        const bool sameSec = !info.sec_uid.isEmpty() && row.value(4).toString() == info.sec_uid;
        const bool sameRoom = !info.web_rid.isEmpty() && row.value(5).toString() == info.web_rid;
        if (!sameSec && !sameRoom)
            continue;
        info.id = row.value(0).toLongLong();
        if (info.nickname.isEmpty())
            info.nickname = row.value(2).toString();
        info.user_id = row.value(3).toString();
        if (info.sec_uid.isEmpty())
            info.sec_uid = row.value(4).toString();
        if (info.web_rid.isEmpty())
            info.web_rid = row.value(5).toString();
        info.unique_id = row.value(6).toString();
        return;
    }
}

QString payloadText(const LogPayload &payload)
{
    QStringList parts;
    for (const auto &[key, value] : payload)
        parts << key + QLatin1Char('=') + value.toString();
    return parts.join(QLatin1Char(' '));
}

int runRecord(const QStringList &args)
{
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("platform"), QStringLiteral("0 Douyin, 1 Kuaishou, 2 Huya"), QStringLiteral("N")});
    parser.addOption({QStringLiteral("web-rid"), QStringLiteral("live room id"), QStringLiteral("R")});
    parser.addOption({QStringLiteral("sec-uid"), QStringLiteral("homepage id"), QStringLiteral("S")});
    parser.addOption({QStringLiteral("nickname"), QStringLiteral("streamer name"), QStringLiteral("X")});
    parser.addOption({QStringLiteral("save-path"), QStringLiteral("root of the recordings"), QStringLiteral("DIR")});
    parser.addOption(
        {QStringLiteral("id"), QStringLiteral("a stored streamer (korvane-cli streamers)"), QStringLiteral("ID")});
    bool numeric = false;
    const bool parsed = parser.parse(QStringList{QStringLiteral("record")} + args);
    const bool stored = parsed && parser.isSet(QStringLiteral("id"));
    if (!parsed || !parser.positionalArguments().isEmpty() || parser.isSet(QStringLiteral("platform")) == stored ||
        (stored && (parser.isSet(QStringLiteral("web-rid")) || parser.isSet(QStringLiteral("sec-uid")) ||
                    parser.isSet(QStringLiteral("nickname"))))) {
        std::fprintf(stderr, "usage: korvane-cli record --platform N [--web-rid R] [--sec-uid S] [--nickname X] "
                             "[--save-path DIR]\n       korvane-cli record --id ID [--save-path DIR]\n");
        return 2;
    }
    std::optional<UserInfo> storedInfo;
    if (stored) {
        const qint64 id = parser.value(QStringLiteral("id")).toLongLong(&numeric);
        if (!numeric) {
            std::fprintf(stderr, "--id takes a number\n");
            return 2;
        }
        try {
            storedInfo = storedStreamer(id);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "数据库错误：%s\n", e.what());
            return 2;
        }
        if (!storedInfo) {
            std::fprintf(stderr, "korvane-cli: 没有 id 为 %lld 的主播\n", static_cast<long long>(id));
            return 2;
        }
    }
    // After the look-up: a record --id of no streamer makes no data folder, database or log.
    if (!prepareDataDir())
        return 2;
    const int platform = stored ? storedInfo->platform : parser.value(QStringLiteral("platform")).toInt(&numeric);
    if (!numeric) {
        std::fprintf(stderr, "--platform takes a number\n");
        return 2;
    }

    config.load_config();
    QString savePath =
        parser.isSet(QStringLiteral("save-path")) ? parser.value(QStringLiteral("save-path")) : config.basic().savePath;

    UserInfo info = stored ? *storedInfo : UserInfo(platform);
    // A root named on the command line is the one written to, also for a streamer with a folder of its own.
    if (parser.isSet(QStringLiteral("save-path")))
        info.settings.savePath.reset();
    else
        savePath = info.settings.saveRootOver(savePath);
    prepareSavePath(savePath);
    if (!stored) {
        info.web_rid = parser.value(QStringLiteral("web-rid"));
        info.sec_uid = parser.value(QStringLiteral("sec-uid"));
        info.nickname = parser.value(QStringLiteral("nickname"));
    }
    try {
        if (!stored)
            completeFromTable(info);
        LogTable log;
        log.create_table();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "数据库错误：%s\n", e.what());
        return 2;
    }

    if (DownloadThread::platformFolderName(platform).isEmpty()) {
        std::fprintf(stderr, "未知平台\n");
        return 2;
    }
    // Before the task: its adapter draws its cookie from the pool when it is made.
    if (!downloadPool())
        return -2;
    std::unique_ptr<DownloadThread> task;
    try {
        task = std::make_unique<DownloadThread>(info, savePath);
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }

    QEventLoop loop;
    int endCode = 0;
    QString lastStatus;
    QObject::connect(task.get(), &DownloadThread::signal_updateItem, &loop,
                     [&lastStatus](int kind, const QVariantList &values) {
                         QStringList texts;
                         for (const QVariant &v : values)
                             texts << v.toString();
                         switch (static_cast<UpdateType>(kind)) {
                         case UpdateType::STATUS:
                             lastStatus = texts.value(0);
                             printLine(QStringLiteral("状态：") + texts.value(0));
                             break;
                         case UpdateType::PROGRESS:
                             printLine(QStringLiteral("进度：") + texts.join(QLatin1Char(' ')));
                             break;
                         case UpdateType::NICKNAME:
                             printLine(QStringLiteral("昵称：") + texts.value(0));
                             break;
                         case UpdateType::BEGIN_RECORD:
                             printLine(QStringLiteral("开始录制"));
                             break;
                         default:
                             break;
                         }
                     });
    QObject::connect(task.get(), &DownloadThread::signal_outLog, &loop, [](int kind, const LogPayload &payload) {
        printLine((kind == code(DataType::CREATE) ? QStringLiteral("记录创建：") : QStringLiteral("记录完成：")) +
                  payloadText(payload));
    });
    QObject::connect(task.get(), &DownloadThread::signal_openLive, &loop,
                     [] { printLine(QStringLiteral("开播提醒")); });
    QObject::connect(task.get(), &DownloadThread::finished, &loop, [&](int c) {
        endCode = c;
        printLine(QStringLiteral("结束：%1").arg(c));
        loop.quit();
    });

    auto stopSignals = std::make_unique<StopSignals>([&] {
        printLine(QStringLiteral("正在停止..."));
        task->stop();
    });

    task->start();
    loop.exec();
    task->wait();
    stopSignals.reset();
    // FINISHED alone has no end text of its own: the task ended on a failure its last status names
    // (a full disk, a folder that cannot be made or is in use).
    if (endCode == code(ExitStatusCode::FINISHED)) {
        std::fprintf(stderr, "%s\n", lastStatus.toUtf8().constData());
        return 2;
    }
    return endCode;
}

CliRegistration reg(QStringLiteral("record"),
                    QStringLiteral("record --platform N [--web-rid R] [--sec-uid S] [--nickname X] [--save-path DIR]\n"
                                   "  record --id ID [--save-path DIR]\n"
                                   "                        run one recording task until it ends; SIGINT, SIGTERM or "
                                   "SIGHUP stop it (the segment is saved); the end code is the exit status.\n"
                                   "                        --id records a streamer stored by add (see streamers): "
                                   "its entries show in history and in the window. --platform records\n"
                                   "                        a streamer given on the command line: its entries show in "
                                   "history only when a stored streamer of that platform has the same\n"
                                   "                        sec_uid or web_rid (history lists the entries of stored "
                                   "streamers, deleted ones included)"),
                    runRecord,
                    // The task's end code (ExitStatusCode) is the status; the names are the task's own.
                    QStringLiteral("  1    STOP: stopped while monitoring, or the broadcast ended and the stop came "
                                   "before the next segment\n"
                                   "  2    usage error, or the task could not start or failed (no such streamer, the "
                                   "data folder, the database, a full disk); the reason is on standard error\n"
                                   "  3    FINISHED_STOP: stopped during a recording; the segment is saved\n"
                                   "  4    GETURL_FAILED: live, but no pull address could be picked\n"
                                   "  8    REQ_STREAM_FAILED: the stream request failed (contMonitor off)\n"
                                   "  16   CLOSE_LIVE: the broadcast ended (contMonitor off)\n"
                                   "  32   SPLIT: maxSplitCount segments were recorded\n"
                                   "  64   REQUEST_FAST: three live checks in a row failed\n"
                                   "  254  the cookie pool could not be had (-2, as the recorder's start)\n"));

} // namespace
