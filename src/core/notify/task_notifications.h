#pragma once

#include <QObject>
#include <functional>

#include "notify/notify_event.h"
#include "notify/webhook_notifier.h"

class DownloadThread;

// What both the window and `korvane-cli watch` do with a task's events: post each to the webhook
// addresses of the settings (`notify.webhooks`, read at every event, so a changed file applies at
// the next one) and hand it to the listener, if any (the window's desktop notices).
class TaskNotifications final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TaskNotifications)

public:
    using Listener = std::function<void(const NotifyEvent &)>;

    explicit TaskNotifications(QObject *parent = nullptr);
    TaskNotifications(WebhookNotifier::Options options, QObject *parent = nullptr);
    ~TaskNotifications() override;

    // Follows the task's events until it goes. Call before the task starts.
    void follow(DownloadThread *task);
    void setListener(Listener listener) { m_listener = std::move(listener); }

private:
    void deliver(const NotifyEvent &event);

    WebhookNotifier m_webhooks;
    Listener m_listener;
};
