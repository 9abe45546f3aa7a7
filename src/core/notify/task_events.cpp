#include "notify/task_events.h"

#include <QDir>
#include <memory>

#include "record/download_thread.h"

namespace {

QVariant payloadValue(const LogPayload &payload, const char *key)
{
    for (const auto &[name, value] : payload) {
        if (name == QLatin1String(key))
            return value;
    }
    return {};
}

} // namespace

void tapTaskEvents(DownloadThread *task, QObject *context, std::function<void(const NotifyEvent &)> sink)
{
    const std::shared_ptr<SharedUserInfo> shared = task->userinfo();
    const auto make = [shared](NotifyEvent::Kind kind) {
        const UserInfo info = shared->get();
        NotifyEvent event;
        event.kind = kind;
        event.streamerId = info.id;
        event.nickname = info.nickname;
        event.platform = info.platform;
        event.roomTitle = info.room_title;
        return event;
    };
    // The last status text, so that a problem repeated at every check is told once.
    auto lastStatus = std::make_shared<QString>();
    QObject::connect(task, &DownloadThread::signal_updateItem, context,
                     [make, sink, lastStatus](int kind, const QVariantList &values) {
                         if (kind == code(UpdateType::BEGIN_RECORD)) {
                             sink(make(NotifyEvent::Kind::Live));
                             return;
                         }
                         if (kind != code(UpdateType::STATUS))
                             return;
                         const QString text = values.value(0).toString();
                         if (text != QStringLiteral("监控中...") && text != *lastStatus) {
                             NotifyEvent event = make(NotifyEvent::Kind::Error);
                             event.reason = text;
                             sink(event);
                         }
                         *lastStatus = text;
                     });
    QObject::connect(task, &DownloadThread::signal_outLog, context, [make, sink](int kind, const LogPayload &payload) {
        if (kind != code(DataType::UPDATE))
            return;
        if (payloadValue(payload, "status").toInt() == 1) {
            NotifyEvent event = make(NotifyEvent::Kind::Saved);
            event.path = QDir::toNativeSeparators(
                QDir(payloadValue(payload, "path").toString()).filePath(payloadValue(payload, "filename").toString()));
            event.size = payloadValue(payload, "filesize").toLongLong();
            event.duration = payloadValue(payload, "duration").toInt();
            sink(event);
        } else {
            NotifyEvent event = make(NotifyEvent::Kind::Error);
            event.reason = QStringLiteral("本段没有数据，未保存");
            sink(event);
        }
    });
    QObject::connect(task, &DownloadThread::finished, context, [make, sink](int endCode) {
        NotifyEvent event = make(NotifyEvent::Kind::Ended);
        event.code = endCode;
        sink(event);
    });
}
