#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>

// Fetches the live rooms' cover pictures for the cards, off the GUI thread. A cover's address comes
// from a platform's answer, so from anyone: it is fetched only over https from a public host (every
// hop judged by the session's guard before connecting, as the adapters' pages and avatars are), its
// body is bounded, and its picture decoded only when the header names a size within the avatars'
// pixel budget (decodeAvatarImage), straight at the size shown. A fault of any kind gives no cover.
// The last few pictures stay decoded at their shown size, so that a card scrolled away and back
// needs no second request; nothing else is kept.
class CoverLoader final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CoverLoader)

public:
    // A cover's body larger than this is no thumbnail: the request ends and no cover is shown.
    static constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;
    // The decoded pictures kept for the next request, in bytes of pixels.
    static constexpr int kCacheBytes = 4 * 1024 * 1024;

    using Done = std::function<void(const QImage &)>;

    // The loader of this application, made at the first use and gone with the application.
    static CoverLoader &instance();

    // Asks for the picture at `url`, at `shown` device pixels at most. `done` runs on the GUI thread
    // with the picture, or a null image when the address is refused or the answer is no picture;
    // never once `context` is gone. A request for an address that `fetchable` refuses makes no
    // connection at all.
    void load(const QString &url, const QSize &shown, QObject *context, Done done);

    // Whether the address may be fetched at all: https with a host name or public address, no user
    // part. (The session's guard judges the resolved address and every redirect again.)
    static bool fetchable(const QString &url);

    // How many requests went out to the network since the start (tests).
    int requestsMade() const { return m_requests.load(); }
    // Forgets the decoded pictures (tests).
    void clearCache() { m_cache.clear(); }

    ~CoverLoader() override;

private:
    explicit CoverLoader(QObject *parent);
    struct Waiter
    {
        QPointer<QObject> context;
        Done done;
    };
    static QString keyOf(const QString &url, const QSize &shown);
    void deliver(const QString &key, const QImage &image);

    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> m_requests{0};
    QCache<QString, QImage> m_cache{kCacheBytes};
    // Requests under way, by address and size, with everyone waiting for them.
    QHash<QString, QVector<Waiter>> m_pending;
};
