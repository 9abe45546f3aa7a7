#include "live_platform.h"

#include <QRandomGenerator>
#include <stdexcept>

#include "base/mylog.h"
#include "base/util.h"

LivePlatform::LivePlatform()
{
    // Every address this session reaches comes from a user's paste or a platform's answer.
    net::GuardRules rules;
    rules.everyHop = true;
    session.setGuard(rules);
}

LivePlatform::~LivePlatform() = default;

LookupResult LivePlatform::getVideoInfoById(const QString &)
{
    return lookup([] { return LookupResult(); });
}

std::optional<std::string> LivePlatform::extractJsonStr(std::string_view html, std::string_view key)
{
    const std::size_t start = html.rfind(key);
    if (key.empty() || start == std::string_view::npos) {
        Logout("extractRoomInfo 出现异常 {}", text_for_log(html));
        return std::nullopt;
    }
    // Braces in strings count like any others. The depth may go below zero on a stray "}" before
    // the first "{"; text is kept only while it is above zero, so the result is one span.
    long depth = 0;
    std::size_t first = std::string_view::npos;
    for (std::size_t i = start; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '{') {
            if (++depth == 1)
                first = i;
        } else if (c == '}') {
            if (--depth == 0)
                return std::string(html.substr(first, i + 1 - first));
        }
    }
    if (first == std::string_view::npos || depth <= 0)
        return std::string();
    return std::string(html.substr(first));
}

std::optional<QString> LivePlatform::extractJsonStr(const QString &html, const QString &key)
{
    const std::optional<std::string> found = extractJsonStr(html.toStdString(), key.toStdString());
    if (!found)
        return std::nullopt;
    return QString::fromStdString(*found);
}

std::optional<QByteArray> LivePlatform::down_avatar(const QString &avatar_url)
{
    if (avatar_url.isEmpty())
        return std::nullopt;
    net::Request request;
    request.url = avatar_url.toStdString();
    const net::Response response = session.send(request);
    if (!response.ok())
        throw std::runtime_error(response.error.empty() ? std::string("no response") : response.error);
    if (response.status != 200)
        return std::nullopt;
    return QByteArray(response.body.data(), static_cast<int>(response.body.size()));
}

LookupFault LivePlatform::faultOf(const net::Response &response)
{
    if (!response.ok() || response.status >= 500)
        return LookupFault::Network;
    return LookupFault::Refusal;
}

LookupFault LivePlatform::streamFault(const net::StreamResponse *response)
{
    if (!response || response->status() == 0 || response->status() >= 500)
        return LookupFault::Network;
    if (response->status() == 403 || response->status() == 429)
        return LookupFault::Refusal;
    return LookupFault::None;
}

LookupResult lookUpForCheck(LivePlatform &platform, int type, const QString &web_rid, const QString &sec_uid)
{
    switch (type) {
    case static_cast<int>(PlatformType::DOUYIN):
        return !web_rid.isEmpty() ? platform.getVideoInfoById(web_rid) : platform.getUserInfoByUserHomepage(sec_uid);
    case static_cast<int>(PlatformType::KUAISHOU):
        return QRandomGenerator::global()->bounded(2) == 0 ? platform.getVideoInfoById(web_rid)
                                                           : platform.getUserInfoByUserHomepage(sec_uid);
    default:
        return platform.getVideoInfoById(web_rid);
    }
}
