#include "huya.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/mylog.h"
#include "base/util.h"
#include "cookies/cookie_manager.h"
#include "platform/adapter_support.h"
#include "platform/endpoints.h"
#include "platform/json_text.h"

namespace {

const std::string kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                               "Chrome/123.0.0.0 Safari/537.36";
const std::string kSecChUa = R"("Chromium";v="123", "Not(A:Brand";v="24", "Google Chrome";v="123")";
const std::string kAcceptLanguage = "zh-CN,zh;q=0.9";

constexpr std::chrono::milliseconds kPageTimeout{3000};
constexpr std::chrono::milliseconds kStreamTimeout{5000};

std::string webOrigin()
{
    return std::string("https://") + endpoints::HUYA_WEB_HOST;
}

} // namespace

Huya::Huya(std::shared_ptr<const Clock> clock) : m_clock(std::move(clock))
{
    web_cookie = cookieManager.getCookie(PlatformType::HUYA);
}

net::Fields Huya::pageHeaders(const QString &cookie)
{
    return {
        {"sec-ch-ua", kSecChUa},
        {"sec-ch-ua-mobile", "?0"},
        {"sec-ch-ua-platform", "\"Windows\""},
        {"Upgrade-Insecure-Requests", "1"},
        {"User-Agent", kUserAgent},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;"
                   "q=0.8,application/signed-exchange;v=b3;q=0.7"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-User", "?1"},
        {"Sec-Fetch-Dest", "document"},
        {"Accept-Language", kAcceptLanguage},
        {"Cookie", cookie.toStdString()},
    };
}

net::Fields Huya::streamHeaders()
{
    return {
        {"sec-ch-ua", kSecChUa},
        {"sec-ch-ua-mobile", "?0"},
        {"user-agent", kUserAgent},
        {"sec-ch-ua-platform", "\"Windows\""},
        {"accept", "*/*"},
        {"origin", webOrigin()},
        {"sec-fetch-site", "cross-site"},
        {"sec-fetch-mode", "cors"},
        {"sec-fetch-dest", "empty"},
        {"referer", webOrigin() + "/"},
        {"accept-language", kAcceptLanguage},
    };
}

QString Huya::queryTail(const QDateTime &now, const QString &ctskey)
{
    const QDateTime local = now.toLocalTime();
    // The milliseconds are written as a plain number: 7 ms past the second is ".7", not ".007".
    const QString timeStamp = formatDateTime(local, QStringLiteral("yyyy-MM-dd_HH:mm:ss")) + QLatin1Char('.') +
                              QString::number(local.time().msec());
    return QStringLiteral("&ex1=0&dMod=wcs-25&baseIndex=0&quickTime=5000&timeStamp=") + timeStamp +
           QStringLiteral("&u=7275092534507&t=100&sv=2403280945&sdk_sid=") + QString::number(now.toMSecsSinceEpoch()) +
           QStringLiteral("&a_block=0&p_iaas=1&p_iaas_param=0_0,1_2&ctskey=") + ctskey;
}

QString Huya::qualityName(const QString &cdnType)
{
    if (cdnType == QLatin1String("AL"))
        return quality::BLU_RAY_8M;
    if (cdnType == QLatin1String("TX"))
        return quality::BLU_RAY;
    if (cdnType == QLatin1String("HW"))
        return quality::SUPER_HD;
    if (cdnType == QLatin1String("HY"))
        return quality::HD;
    return quality::SD;
}

std::optional<UserInfo> Huya::extractUserInfo(std::string_view html) const
{
    // An empty or cut-short object is left to the parser, which fails with the log line below.
    const std::optional<std::string> extracted = extractJsonStr(html, "stream: ");
    if (!extracted)
        return std::nullopt;
    try {
        const nlohmann::json stream = json_text::parse(*extracted);
        const nlohmann::json &data = json_text::required(json_text::find(stream, {"data"}), "data");
        if (!data.is_array() || data.size() != 1)
            return std::nullopt;
        const nlohmann::json &room = data.front();
        const nlohmann::json &live = json_text::required(json_text::objectAt(room, {"gameLiveInfo"}), "gameLiveInfo");

        UserInfo info(PlatformType::HUYA);
        // Present on every room page, but the room id that was asked for is what the record keeps.
        if (!live.contains("profileHomeHost"))
            throw std::runtime_error("profileHomeHost missing");
        // Each member on its own: one that is missing, null or of another type leaves its field empty.
        info.room_title = json_text::stringAt(live, {"introduction"});
        // The page names it over plain http: asked for over https (coverAddress).
        info.room_cover = adapter_support::coverAddress(json_text::stringAt(live, {"screenshot"}));
        info.nickname = json_text::stringAt(live, {"nick"});
        const QString uid = json_text::textAt(live, {"uid"});
        info.user_id = uid;
        info.sec_uid = uid;
        info.unique_id = uid;
        info.avatar_url = json_text::stringAt(live, {"avatar180"});
        info.flv_pull_url = UserInfo::QualityUrls();

        // No stream list (missing or null) is an empty one: not live.
        const nlohmann::json *sources = json_text::arrayAt(room, {"gameStreamInfoList"});
        if (!sources)
            return info;
        // One reading of the clock stamps every address of this page.
        const QString tail =
            queryTail((m_clock ? m_clock : Clock::instance())->currentDateTime(), endpoints::huyaCtsKey());
        for (const nlohmann::json &source : *sources) {
            // A source whose address parts are not all text is left out; the others stay.
            const nlohmann::json *parts[] = {
                json_text::find(source, {"sFlvUrl"}), json_text::find(source, {"sStreamName"}),
                json_text::find(source, {"sFlvUrlSuffix"}), json_text::find(source, {"sFlvAntiCode"})};
            if (!std::all_of(std::begin(parts), std::end(parts),
                             [](const nlohmann::json *part) { return part && part->is_string(); }))
                continue;
            const QString url = json_text::string(*parts[0]) + QLatin1Char('/') + json_text::string(*parts[1]) +
                                QLatin1Char('.') + json_text::string(*parts[2]) + QLatin1Char('?') +
                                json_text::string(*parts[3]) + tail;
            (*info.flv_pull_url)[qualityName(json_text::stringAt(source, {"sCdnType"}))] = url;
        }
        return info;
    } catch (const std::exception &e) {
        Logout("extractUserInfo 出现异常 {}", text_for_log(e.what()));
        return std::nullopt;
    }
}

LookupResult Huya::getVideoInfo(const QString &video_url)
{
    return lookup([&]() -> LookupResult {
        net::Request request;
        request.url = video_url.toStdString();
        request.headers = pageHeaders(web_cookie);
        request.connectTimeout = kPageTimeout;
        request.idleTimeout = kPageTimeout;
        const net::Response response = session.send(request);
        if (!response.ok() || response.status != 200) {
            failedOn(response);
            return {};
        }
        std::optional<UserInfo> info = extractUserInfo(response.body);
        if (!info)
            return {};
        info->web_rid = get_sec_uid_by_url(video_url).value_or(QString());
        return {std::move(info), QString()};
    });
}

LookupResult Huya::getVideoInfoById(const QString &id)
{
    return getVideoInfo(QString::fromStdString(webOrigin()) + QLatin1Char('/') + id);
}

int Huya::checkUrlValid(const QString &url)
{
    if (url.startsWith(QStringLiteral("https://") + QLatin1String(endpoints::HUYA_VIDEO_HOST) + QLatin1Char('/')))
        return 1;
    if (url.startsWith(QStringLiteral("https://") + QLatin1String(endpoints::HUYA_WEB_HOST) + QLatin1Char('/')))
        return 3;
    return 0;
}

LookupResult Huya::getUserInfoByUserHomepage(const QString &, const QString &)
{
    return lookup([] { return LookupResult(); });
}

LookupResult Huya::getVideoInfoBySharelink(const QString &)
{
    return lookup([] { return LookupResult(); });
}

void Huya::changeCookie() {}

QString Huya::get_unique_id(const QString &)
{
    return QString();
}

std::unique_ptr<net::StreamResponse> Huya::requestVideoStream(const QString &video_url)
{
    setLastFault(LookupFault::Network);
    return adapter_support::guardedStream([&]() -> std::unique_ptr<net::StreamResponse> {
        // A session for this request alone; the stream outlives it.
        net::Session streamSession;
        streamSession.setGuard(net::streamGuard());
        net::Request request;
        request.url = video_url.toStdString();
        request.headers = streamHeaders();
        request.followRedirects = false;
        request.connectTimeout = kStreamTimeout;
        request.idleTimeout = kStreamTimeout;
        std::unique_ptr<net::StreamResponse> response = streamSession.openStream(request);
        setLastFault(streamFault(response.get()));
        if (!response || response->status() == 0)
            return nullptr;
        if (response->status() == 302) {
            const std::string location = response->header("Location");
            response->close();
            response.reset();
            if (location.empty())
                return nullptr;
            request.url = adapter_support::resolveLocation(request.url, location);
            request.followRedirects = true;
            response = streamSession.openStream(request);
            setLastFault(streamFault(response.get()));
            if (!response || response->status() == 0)
                return nullptr;
        }
        return response;
    });
}
