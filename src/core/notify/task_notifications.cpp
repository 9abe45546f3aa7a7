#include "notify/task_notifications.h"

#include "config/config_manager.h"
#include "notify/task_events.h"

TaskNotifications::TaskNotifications(QObject *parent) : TaskNotifications(WebhookNotifier::Options{}, parent) {}

TaskNotifications::TaskNotifications(WebhookNotifier::Options options, QObject *parent)
    : QObject(parent), m_webhooks(options)
{}

TaskNotifications::~TaskNotifications() = default;

void TaskNotifications::follow(DownloadThread *task)
{
    tapTaskEvents(task, this, [this](const NotifyEvent &event) { deliver(event); });
}

void TaskNotifications::deliver(const NotifyEvent &event)
{
    m_webhooks.post(config.notify().webhooks, event);
    if (m_listener)
        m_listener(event);
}
