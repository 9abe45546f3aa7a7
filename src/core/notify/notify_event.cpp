#include "notify/notify_event.h"

#include <nlohmann/json.hpp>

const char *eventName(NotifyEvent::Kind kind)
{
    switch (kind) {
    case NotifyEvent::Kind::Live:
        return "live";
    case NotifyEvent::Kind::Saved:
        return "saved";
    case NotifyEvent::Kind::Error:
        return "error";
    case NotifyEvent::Kind::Ended:
        return "ended";
    }
    return "error";
}

std::string webhookBody(const NotifyEvent &event)
{
    // Always with a numeric offset, also in UTC ("+00:00", not "Z"), so a receiver reads one form.
    const QDateTime local = event.time.toLocalTime();
    const QDateTime withOffset = local.toOffsetFromUtc(local.offsetFromUtc());
    QString time = withOffset.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const int offset = withOffset.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    time += QStringLiteral("%1%2:%3")
                .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                .arg(minutes % 60, 2, 10, QLatin1Char('0'));

    nlohmann::ordered_json body;
    body["event"] = eventName(event.kind);
    body["time"] = time.toStdString();
    body["streamer"] = {
        {"id", event.streamerId}, {"nickname", event.nickname.toStdString()}, {"platform", event.platform}};
    switch (event.kind) {
    case NotifyEvent::Kind::Live:
        body["room_title"] = event.roomTitle.toStdString();
        break;
    case NotifyEvent::Kind::Saved:
        body["path"] = event.path.toStdString();
        body["size"] = event.size;
        body["duration"] = event.duration;
        break;
    case NotifyEvent::Kind::Error:
        body["reason"] = event.reason.toStdString();
        break;
    case NotifyEvent::Kind::Ended:
        body["code"] = event.code;
        break;
    }
    // Texts from a platform may hold broken UTF-16; replace rather than throw.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
