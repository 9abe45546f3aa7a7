#include "cover_loader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>
#include <chrono>
#include <exception>
#include <string>

#include "avatar_image.h"
#include "base/mylog.h"
#include "base/util.h"
#include "net/http.h"
#include "net/redirect_guard.h"

namespace {

QPointer<CoverLoader> s_loader;

// The cover's bytes, or nothing: any transport fault, refusal by the guard, status other than 200
// or body over the bound.
std::optional<QByteArray> fetchCover(const std::string &url, const std::shared_ptr<std::atomic<bool>> &closing)
{
    try {
        net::Session session;
        net::GuardRules rules;
        rules.everyHop = true;
        session.setGuard(rules);
        net::Request request;
        request.url = url;
        request.headers = {{"Accept", "image/avif,image/webp,image/apng,image/*,*/*;q=0.8"}};
        request.connectTimeout = std::chrono::seconds(5);
        request.idleTimeout = std::chrono::seconds(5);
        request.deadline = std::chrono::seconds(20);
        request.maxBodySize = CoverLoader::kMaxBytes;
        request.abort = [closing] { return closing->load(); };
        const net::Response response = session.send(request);
        if (!response.ok() || response.status != 200) {
            Logout("直播封面获取失败 {} {} {}", text_for_log(url), response.status, text_for_log(response.error));
            return std::nullopt;
        }
        return QByteArray(response.body.data(), static_cast<int>(response.body.size()));
    } catch (const std::exception &e) {
        Logout("直播封面获取失败 {} {}", text_for_log(url), text_for_log(e.what()));
        return std::nullopt;
    }
}

} // namespace

CoverLoader &CoverLoader::instance()
{
    if (!s_loader)
        s_loader = new CoverLoader(QCoreApplication::instance());
    return *s_loader;
}

CoverLoader::CoverLoader(QObject *parent) : QObject(parent)
{
    // Two at a time: a screen of cards going live together does not open a connection each.
    m_pool.setMaxThreadCount(2);
    m_pool.setExpiryTimeout(10000);
}

CoverLoader::~CoverLoader()
{
    // Requests under way end at their next look at the flag; their answers are dropped.
    m_closing->store(true);
    m_pool.waitForDone();
}

bool CoverLoader::fetchable(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty() ||
        !parsed.userInfo().isEmpty())
        return false;
    // An address literal of this machine or a local network is refused here already; a name is
    // judged by the address it resolves to, before connecting.
    return !net::isLocalAddress(parsed.host().toStdString());
}

QString CoverLoader::keyOf(const QString &url, const QSize &shown)
{
    return QStringLiteral("%1x%2 %3").arg(shown.width()).arg(shown.height()).arg(url);
}

void CoverLoader::load(const QString &url, const QSize &shown, QObject *context, Done done)
{
    const QString key = keyOf(url, shown);
    if (const QImage *cached = m_cache.object(key)) {
        const QImage image = *cached;
        QMetaObject::invokeMethod(
            context, [done = std::move(done), image] { done(image); }, Qt::QueuedConnection);
        return;
    }
    if (!fetchable(url) || shown.isEmpty()) {
        Logout("直播封面地址不可用 {}", text_for_log(url.toStdString()));
        QMetaObject::invokeMethod(
            context, [done = std::move(done)] { done(QImage()); }, Qt::QueuedConnection);
        return;
    }
    auto found = m_pending.find(key);
    const bool underWay = found != m_pending.end();
    m_pending[key].append(Waiter{context, std::move(done)});
    if (underWay)
        return;
    const std::string address = url.toStdString();
    auto closing = m_closing;
    m_pool.start([this, key, address, shown, closing] {
        ++m_requests;
        QImage image;
        if (const std::optional<QByteArray> bytes = fetchCover(address, closing)) {
            AvatarDecode outcome = AvatarDecode::NotAPicture;
            image = decodeAvatarImage(*bytes, shown, &outcome);
            if (image.isNull())
                Logout("直播封面不是可用的图片 {}", text_for_log(address));
        }
        if (closing->load())
            return;
        // The loader waits for this job before it goes, so it is still there to be posted to.
        QMetaObject::invokeMethod(
            this, [this, key, image] { deliver(key, image); }, Qt::QueuedConnection);
    });
}

void CoverLoader::deliver(const QString &key, const QImage &image)
{
    if (!image.isNull())
        m_cache.insert(key, new QImage(image), static_cast<int>(qMin<qint64>(image.sizeInBytes(), kCacheBytes)));
    const QVector<Waiter> waiters = m_pending.take(key);
    for (const Waiter &waiter : waiters) {
        if (waiter.context)
            waiter.done(image);
    }
}
