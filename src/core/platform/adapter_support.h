#pragma once

#include <QString>
#include <QUrl>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/util.h"
#include "net/http.h"
#include "platform/live_platform.h"

// Pieces the three adapters share.
namespace adapter_support {

// The address is on exactly that host over https: requests that carry the pool's cookie must not
// go to a longer name ("live.douyin.com.example.net") or past a user part ("v.douyin.com@example.net").
inline bool onHost(const QString &url, const char *host)
{
    const QString origin = QStringLiteral("https://") + QLatin1String(host);
    return url.startsWith(origin) &&
           (url.size() == origin.size() || QStringLiteral("/?#").contains(url.at(origin.size())));
}

// Every occurrence of `from`, left to right, replaced by `to` (replace_all, under the name the
// tests of the task and the command line use).
inline std::string replaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    return replace_all(text, from, to);
}

// A redirect's Location, resolved against the address that answered it.
inline std::string resolveLocation(const std::string &requested, const std::string &location)
{
    const QUrl base(QString::fromStdString(requested));
    return base.resolved(QUrl(QString::fromStdString(location))).toString(QUrl::FullyEncoded).toStdString();
}

// A room's cover address as the card may fetch it: protocol-relative ("//host/...") and plain http
// addresses are asked for over https (the platforms' picture hosts serve both); anything that is
// not an absolute web address with a host gives none.
inline QString coverAddress(const QString &found)
{
    QString url = found.trimmed();
    if (url.startsWith(QLatin1String("//")))
        url.prepend(QLatin1String("https:"));
    else if (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
        url = QStringLiteral("https://") + url.mid(7);
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        parsed.host().isEmpty() || !parsed.userInfo().isEmpty())
        return QString();
    return url;
}

template <typename Fn>
std::unique_ptr<net::StreamResponse> guardedStream(Fn &&fn)
{
    try {
        return fn();
    } catch (const std::exception &) {
        return nullptr;
    }
}

} // namespace adapter_support
