#include "notify/webhook_notifier.h"

#include <QUrl>
#include <condition_variable>
#include <deque>
#include <thread>

#include <curl/curl.h>

#include "base/mylog.h"
#include "base/share_data.h"
#include "net/curl_handles.h"

using Clock = std::chrono::steady_clock;

struct WebhookNotifier::Target
{
    Target(std::string url_, const Options &options_) : url(std::move(url_)), options(options_) {}

    const std::string url;
    const Options options;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::string> queue; // bodies, oldest first
    bool ending = false;
    bool dropping = false; // the queue overflowed and that has been logged
    Clock::time_point deadline = Clock::time_point::max();
    std::thread worker;

    void run();
    // One request; empty on a 2xx answer, else the reason.
    std::string deliver(const std::string &body);
    // Waits `pause`, or less when the end comes; false when the end's deadline has passed.
    bool pause(std::chrono::milliseconds pause);
};

namespace {

int onProgress(void *target, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *t = static_cast<WebhookNotifier::Target *>(target);
    std::lock_guard<std::mutex> guard(t->lock);
    return t->ending && Clock::now() >= t->deadline ? 1 : 0;
}

size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

bool WebhookNotifier::Target::pause(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> guard(lock);
    const Clock::time_point until = std::min(Clock::now() + pause, deadline);
    wake.wait_until(guard, until, [&] { return ending && Clock::now() >= deadline; });
    return !(ending && Clock::now() >= deadline);
}

std::string WebhookNotifier::Target::deliver(const std::string &body)
{
    net::curlx::globalInit();
    net::curlx::Easy easy = net::curlx::newEasy();
    if (!easy)
        return "curl_easy_init failed";
    CURL *h = easy.get();
    net::curlx::Slist headers(curl_slist_append(nullptr, "Content-Type: application/json"));
    const std::string agent = "Korvane/" + shareData.version.toStdString();
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.requestLimit.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // The test CA of the environment, as every session of the program trusts it.
    const net::curlx::Seam seam = net::curlx::loadSeam();
    curl_blob ca{};
    if (seam.caBlob) {
        ca.data = const_cast<char *>(seam.caBlob->data());
        ca.len = seam.caBlob->size();
        ca.flags = CURL_BLOB_NOCOPY;
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
    }
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        return error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return "HTTP " + std::to_string(status);
    return {};
}

void WebhookNotifier::Target::run()
{
    for (;;) {
        std::string body;
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [&] { return ending || !queue.empty(); });
            if (queue.empty() || (ending && Clock::now() >= deadline))
                break;
            body = std::move(queue.front());
            queue.pop_front();
        }
        std::string reason;
        int tried = 0;
        std::chrono::milliseconds wait = options.backoff;
        for (; tried < options.tries; ++tried) {
            if (tried > 0) {
                if (!pause(wait))
                    break;
                wait *= 2;
            }
            reason = deliver(body);
            if (reason.empty())
                break;
        }
        if (!reason.empty())
            Logout("通知未送达 {}（尝试 {} 次）：{}", shownUrl(QString::fromStdString(url)), tried,
                   QString::fromStdString(reason));
    }
    std::lock_guard<std::mutex> guard(lock);
    if (!queue.empty())
        Logout("退出时 {} 个通知未送达 {}", queue.size(), shownUrl(QString::fromStdString(url)));
}

WebhookNotifier::WebhookNotifier() : WebhookNotifier(Options{}) {}

WebhookNotifier::WebhookNotifier(Options options) : m_options(options) {}

WebhookNotifier::~WebhookNotifier()
{
    const Clock::time_point deadline = Clock::now() + m_options.drainLimit;
    for (auto &[url, target] : m_targets) {
        std::lock_guard<std::mutex> guard(target->lock);
        target->ending = true;
        target->deadline = deadline;
        target->wake.notify_all();
    }
    for (auto &[url, target] : m_targets)
        target->worker.join();
}

bool WebhookNotifier::acceptedUrl(const QString &url, QString *reason)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    QString why;
    if (!parsed.isValid())
        why = QStringLiteral("地址无效");
    else if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        why = QStringLiteral("只支持 http 和 https");
    else if (parsed.host().isEmpty())
        why = QStringLiteral("地址没有主机");
    if (reason)
        *reason = why;
    return why.isEmpty();
}

QString WebhookNotifier::shownUrl(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return QStringLiteral("(无效地址)");
    QString shown = parsed.scheme() + QStringLiteral("://") + parsed.host(QUrl::FullyEncoded);
    if (parsed.port() >= 0)
        shown += QLatin1Char(':') + QString::number(parsed.port());
    return shown;
}

void WebhookNotifier::post(const QStringList &urls, const NotifyEvent &event)
{
    if (urls.isEmpty())
        return;
    const std::string body = webhookBody(event);
    std::lock_guard<std::mutex> guard(m_lock);
    for (const QString &url : urls) {
        QString reason;
        if (!acceptedUrl(url, &reason)) {
            if (m_refused.insert(url).second)
                Logout("通知地址 {} 不可用：{}", shownUrl(url), reason);
            continue;
        }
        const std::string key = url.toStdString();
        auto it = m_targets.find(key);
        if (it == m_targets.end()) {
            auto target = std::make_unique<Target>(key, m_options);
            Target *t = target.get();
            t->worker = std::thread([t] { t->run(); });
            it = m_targets.emplace(key, std::move(target)).first;
        }
        Target &t = *it->second;
        std::lock_guard<std::mutex> targetGuard(t.lock);
        if (t.queue.size() >= m_options.queueLimit) {
            if (!t.dropping)
                Logout("通知队列已满，{} 的新事件被丢弃", shownUrl(url));
            t.dropping = true;
            continue;
        }
        t.dropping = false;
        t.queue.push_back(body);
        t.wake.notify_all();
    }
}
