#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <string>

// One thing a recording task did that the user may want to hear of away from the screen.
struct NotifyEvent
{
    enum class Kind
    {
        Live,  // 开播: a recording began
        Saved, // 已保存: a segment's file is complete
        Error, // 出错: the task reported a problem
        Ended  // 结束: the task ended, with its end code
    };

    Kind kind = Kind::Live;
    QDateTime time = QDateTime::currentDateTime();
    std::int64_t streamerId = 0;
    QString nickname;
    int platform = 0;
    QString roomTitle; // Live
    QString path;      // Saved: the file
    qint64 size = 0;   // Saved: bytes
    int duration = 0;  // Saved: seconds
    QString reason;    // Error
    int code = 0;      // Ended
};

// "live", "saved", "error" or "ended".
const char *eventName(NotifyEvent::Kind kind);

// The body a webhook receives (UTF-8 JSON, keys in a fixed order):
// {"event", "time" (ISO 8601 with the local offset), "streamer": {"id", "nickname", "platform"},
// then the event's own fields: "room_title"; "path", "size", "duration"; "reason"; "code"}.
std::string webhookBody(const NotifyEvent &event);
