#pragma once

#include <QString>
#include <QVariantList>
#include <functional>

#include "config/config_manager.h"

// End codes of a task, and the results of one capture. Bit values.
enum class ExitStatusCode : int
{
    STOP = 1,
    FINISHED = 2,
    FINISHED_STOP = 3,
    GETURL_FAILED = 4,
    REQ_STREAM_FAILED = 8,
    CLOSE_LIVE = 16,
    SPLIT = 32,
    REQUEST_FAST = 64,
};

// First argument of signal_updateItem.
enum class UpdateType : int
{
    STATUS = 1,
    PROGRESS = 2,
    NICKNAME = 4,
    AVATAR = 8,
    BEGIN_RECORD = 16,
    END_RECORD = 32,
};

// First argument of signal_outLog.
enum class DataType : int
{
    CREATE = 1,
    UPDATE = 2,
};

// The payload of signal_outLog: keys in a fixed order.
using LogPayload = SettingsDict;

inline int code(ExitStatusCode c)
{
    return static_cast<int>(c);
}
inline int code(UpdateType t)
{
    return static_cast<int>(t);
}
inline int code(DataType t)
{
    return static_cast<int>(t);
}

// The card's text for a task's end code (empty for a code without one).
inline QString endStatusText(int end_code)
{
    switch (static_cast<ExitStatusCode>(end_code)) {
    case ExitStatusCode::STOP:
        return QStringLiteral("已停止");
    case ExitStatusCode::FINISHED_STOP:
        return QStringLiteral("本次录制已完成");
    case ExitStatusCode::GETURL_FAILED:
        return QStringLiteral("获取视频流URL失败。");
    case ExitStatusCode::REQ_STREAM_FAILED:
        return QStringLiteral("请求视频流失败");
    case ExitStatusCode::CLOSE_LIVE:
        return QStringLiteral("录制完成，可能已关播。");
    case ExitStatusCode::SPLIT:
        return QStringLiteral("录制完成，已达到最大分段数。");
    case ExitStatusCode::REQUEST_FAST:
        return QStringLiteral("请求过快，请稍后重试");
    default:
        return QString();
    }
}

// What the pieces of a task tell the user interface; the task turns each call into its signal.
// Called on the task's thread, and on its segment worker for finished segments.
struct TaskSignals
{
    std::function<void(int type, const QVariantList &values)> updateItem;
    std::function<void(int type, const LogPayload &data)> outLog;
    std::function<void()> openLive;

    void status(const QString &text) const { updateItem(code(UpdateType::STATUS), {text}); }
};
