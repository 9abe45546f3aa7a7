#include "huya.h"

#include <chrono>
#include <exception>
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
        const nlohmann::json &data = stream.at("data");
        if (!data.is_array() || data.size() != 1)
            return std::nullopt;
        const nlohmann::json &room = data.at(0);
        const nlohmann::json &live = room.at("gameLiveInfo");
        const nlohmann::json &sources = json_text::array(room.at("gameStreamInfoList"));

        UserInfo info(PlatformType::HUYA);
        // Present on every room page, but the room id that was asked for is what the record keeps.
        static_cast<void>(live.at("profileHomeHost"));
        info.room_title = json_text::string(live.at("introduction"));
        info.nickname = json_text::string(live.at("nick"));
        const QString uid = json_text::text(live.at("uid"));
        info.user_id = uid;
        info.sec_uid = uid;
        info.unique_id = uid;
        info.avatar_url = json_text::string(live.at("avatar180"));
        info.flv_pull_url = UserInfo::QualityUrls();

        // One reading of the clock stamps every address of this page.
        const QString tail =
            queryTail((m_clock ? m_clock : Clock::instance())->currentDateTime(), endpoints::huyaCtsKey());
        for (const nlohmann::json &source : sources) {
            const nlohmann::json &cdnType = source.at("sCdnType");
            const QString name = qualityName(cdnType.is_string() ? json_text::string(cdnType) : QString());
            const QString url = json_text::string(source.at("sFlvUrl")) + QLatin1Char('/') +
                                json_text::string(source.at("sStreamName")) + QLatin1Char('.') +
                                json_text::string(source.at("sFlvUrlSuffix")) + QLatin1Char('?') +
                                json_text::string(source.at("sFlvAntiCode")) + tail;
            (*info.flv_pull_url)[name] = url;
        }
        return info;
    } catch (const std::exception &e) {
        Logout("extractUserInfo 出现异常 {}", text_for_log(e.what()));
        return std::nullopt;
    }
}

LookupResult Huya::getVideoInfo(const QString &video_url)
{
    return adapter_support::guarded([&]() -> LookupResult {
        net::Request request;
        request.url = video_url.toStdString();
        request.headers = pageHeaders(web_cookie);
        request.connectTimeout = kPageTimeout;
        request.idleTimeout = kPageTimeout;
        const net::Response response = session.send(request);
        if (!response.ok() || response.status != 200)
            return {};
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
    return {};
}

LookupResult Huya::getVideoInfoBySharelink(const QString &)
{
    return {};
}

void Huya::changeCookie() {}

QString Huya::get_unique_id(const QString &)
{
    return QString();
}

std::unique_ptr<net::StreamResponse> Huya::requestVideoStream(const QString &video_url)
{
    return adapter_support::guardedStream([&]() -> std::unique_ptr<net::StreamResponse> {
        // A session for this request alone; the stream outlives it.
        net::Session streamSession;
        net::Request request;
        request.url = video_url.toStdString();
        request.headers = streamHeaders();
        request.followRedirects = false;
        request.connectTimeout = kStreamTimeout;
        request.idleTimeout = kStreamTimeout;
        std::unique_ptr<net::StreamResponse> response = streamSession.openStream(request);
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
            if (!response || response->status() == 0)
                return nullptr;
        }
        return response;
    });
}
