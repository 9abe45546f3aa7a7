#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "notify/notify_event.h"

// Posts events to the user's webhook addresses without ever holding up the caller: each address
// has a bounded queue and a thread of its own that delivers in order (so one slow receiver delays
// no other), a time limit per request, a few tries with a growing pause, then one log line.
// The addresses are the user's own settings, so local ones are allowed; redirects are not
// followed and only http and https are spoken.
class WebhookNotifier final
{
public:
    struct Options
    {
        std::size_t queueLimit = 256; // events waiting per address; more are dropped (logged once)
        std::chrono::milliseconds requestLimit{10000};
        int tries = 3;
        std::chrono::milliseconds backoff{2000}; // before the second try; doubled before each next
        // At the end: how long queued events may still be delivered before the rest are dropped.
        std::chrono::milliseconds drainLimit{2000};
    };

    WebhookNotifier();
    explicit WebhookNotifier(Options options);
    ~WebhookNotifier();
    WebhookNotifier(const WebhookNotifier &) = delete;
    WebhookNotifier &operator=(const WebhookNotifier &) = delete;

    // Queues the event for each address (the list as the settings hold it now). Returns at once.
    void post(const QStringList &urls, const NotifyEvent &event);

    // An address this notifier posts to: http or https with a host. Otherwise false and the reason.
    static bool acceptedUrl(const QString &url, QString *reason = nullptr);
    // What a log line may show of an address: scheme, host and port (a path or query often
    // carries the receiver's secret token).
    static QString shownUrl(const QString &url);

    struct Target;

private:
    Options m_options;
    std::mutex m_lock;
    std::map<std::string, std::unique_ptr<Target>> m_targets;
    std::set<QString> m_refused; // addresses already logged as unusable
};
