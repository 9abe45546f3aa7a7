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
