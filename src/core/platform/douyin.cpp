#include "douyin.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "base/mylog.h"
#include "base/util.h"
#include "cookies/cookie_manager.h"
#include "platform/adapter_support.h"
#include "platform/endpoints.h"
#include "platform/json_text.h"

namespace {

using json = nlohmann::json;

constexpr auto kTimeLimit = std::chrono::seconds(5);

const std::string kSecChUa = R"("Chromium";v="122", "Not(A:Brand";v="24", "Google Chrome";v="122")";
const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36";
const std::string kPlatform = R"("Windows")";
const std::string kLanguage = "zh-CN,zh;q=0.9";

// The escaped start of the member roomInfo, and of the object that opens after ",null,".
constexpr std::string_view kRoomInfoKey = R"(roomInfo\":{)";
constexpr std::string_view kHomepageKey = R"(,null,{\"user\":{)";

std::string https(const char *host)
{
    return std::string("https://") + host;
}

QString qhttps(const char *host)
{
    return QStringLiteral("https://") + QLatin1String(host);
}

// Douyin's own quality codes moved under the quality names; other keys stay as they are.
void renameQualities(UserInfo::QualityUrls &urls)
{
    static const std::pair<const char *, const QString *> names[] = {
        {"FULL_HD1", &quality::BLU_RAY}, {"HD1", &quality::SUPER_HD}, {"SD2", &quality::HD}, {"SD1", &quality::SD}};
    for (const auto &[code, name] : names) {
        const auto it = urls.find(QLatin1String(code));
        if (it == urls.end())
            continue;
        QString url = it->second;
        urls.erase(it);
        urls[*name] = url;
    }
}

UserInfo::QualityUrls pullUrls(const json &map)
{
    UserInfo::QualityUrls urls = json_text::textMap(map);
    renameQualities(urls);
    return urls;
}

void setTimeLimit(net::Request &request)
{
    request.connectTimeout = kTimeLimit;
    request.idleTimeout = kTimeLimit;
}

} // namespace

DouYin::DouYin()
{
    web_cookie = cookieManager.getCookie(PlatformType::DOUYIN);
}

net::Fields DouYin::pageHeaders(PageKind kind) const
{
    const char *host = kind == PageKind::LiveRoom   ? endpoints::DOUYIN_LIVE_HOST
                       : kind == PageKind::Homepage ? endpoints::DOUYIN_MAIN_HOST
                                                    : endpoints::DOUYIN_SHARE_HOST;
    net::Fields headers{
        {"Host", host},
        {"Cookie", web_cookie.toStdString()},
        {"sec-ch-ua", kSecChUa},
        {"sec-ch-ua-mobile", "?0"},
        {"sec-ch-ua-platform", kPlatform},
        {"upgrade-insecure-requests", "1"},
        {"user-agent", kUserAgent},
        {"accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
                   "application/signed-exchange;v=b3;q=0.7"},
        {"sec-fetch-site", kind == PageKind::LiveRoom ? "same-site" : "none"},
        {"sec-fetch-mode", "navigate"},
        {"sec-fetch-user", "?1"},
        {"sec-fetch-dest", "document"},
    };
    if (kind == PageKind::LiveRoom)
        headers.emplace_back("referer", https(endpoints::DOUYIN_MAIN_HOST) + "/");
    headers.emplace_back("accept-language", kLanguage);
    return headers;
}

int DouYin::checkUrlValid(const QString &url)
{
    if (adapter_support::onHost(url, endpoints::DOUYIN_SHARE_HOST))
        return 1;
    if (url.startsWith(qhttps(endpoints::DOUYIN_MAIN_HOST) + QStringLiteral("/user")))
        return 2;
    if (adapter_support::onHost(url, endpoints::DOUYIN_LIVE_HOST))
        return 3;
    return 0;
}

std::string DouYin::unescape(std::string text)
{
    text = adapter_support::replaceAll(std::move(text), R"(\")", R"(")");
    return adapter_support::replaceAll(std::move(text), R"(\\")", R"(\\\")");
}

LookupResult DouYin::getVideoInfo(const QString &video_url)
{
    try {
        net::Request request;
        request.url = video_url.toStdString();
        request.headers = pageHeaders(PageKind::LiveRoom);
        setTimeLimit(request);
        const net::Response response = session.send(request);
        if (!response.ok() || response.status != 200)
            return {};
        return extractUserInfo(response.body);
    } catch (const std::exception &e) {
        Logout("getVideoInfo 出现异常 {}", text_for_log(e.what()));
        return {};
    }
}

LookupResult DouYin::getVideoInfoById(const QString &id)
{
    return getVideoInfo(qhttps(endpoints::DOUYIN_LIVE_HOST) + QLatin1Char('/') + id);
}

LookupResult DouYin::extractUserInfo(std::string_view html)
{
    const std::optional<std::string> found = extractJsonStr(html, kRoomInfoKey);
    if (!found)
        return {};
    try {
        const json data = json_text::parse(unescape(*found));
        UserInfo info(PlatformType::DOUYIN);
        const json &room = data.at("room");
        if (json_text::integer(room.at("status")) == 2) {
            const json &owner = room.at("owner");
            info.web_rid = json_text::text(data.at("web_rid"));
            info.room_title = json_text::text(room.at("title"));
            info.nickname = json_text::text(owner.at("nickname"));
            info.user_id = json_text::text(owner.at("id_str"));
            info.sec_uid = json_text::text(owner.at("sec_uid"));
            info.avatar_url = json_text::text(owner.at("avatar_thumb").at("url_list").at(0));
            info.flv_pull_url = pullUrls(room.at("stream_url").at("flv_pull_url"));
        }
        return {std::move(info), QString()};
    } catch (const std::exception &e) {
        Logout("extractUserInfo 出现异常 {}", text_for_log(e.what()));
        return {};
    }
}

std::optional<UserInfo> DouYin::extractUserInfoBySecUid(std::string_view html)
{
    const std::optional<std::string> found = extractJsonStr(html, kHomepageKey);
    if (!found)
        return std::nullopt;
    try {
        const json data = json_text::parse(unescape(*found));
        const json &user = data.at("user").at("user");
        UserInfo info(PlatformType::DOUYIN);
        info.unique_id = json_text::text(user.at("uniqueId"));
        info.nickname = json_text::text(user.at("nickname"));
        info.user_id = json_text::text(user.at("uid"));
        info.sec_uid = json_text::text(user.at("secUid"));
        info.avatar_url = json_text::text(user.at("avatarUrl"));
        const json &roomData = json_text::object(user.at("roomData"));
        if (roomData.empty())
            return info;
        if (json_text::integer(roomData.at("status")) == 2) {
            info.web_rid = json_text::text(roomData.at("owner").at("web_rid"));
            return info;
        }
        // A room in any other state (ended, banned, ...) tells nothing usable.
        return std::nullopt;
    } catch (const std::exception &e) {
        Logout("extractUserInfoBySecUid 出现异常 {}", text_for_log(e.what()));
        return std::nullopt;
    }
}

LookupResult DouYin::getUserInfoByUserHomepage(const QString &sec_uid, const QString &full_url)
{
    QString address;
    if (!full_url.isEmpty())
        address = full_url;
    else if (!sec_uid.isEmpty())
        address = qhttps(endpoints::DOUYIN_MAIN_HOST) + QStringLiteral("/user/") + sec_uid;
    else
        return {};
    try {
        net::Request request;
        request.url = address.toStdString();
        request.headers = pageHeaders(PageKind::Homepage);
        setTimeLimit(request);
        const net::Response response = session.send(request);
        if (!response.ok() || response.status != 200)
            return {};
        std::optional<UserInfo> info = extractUserInfoBySecUid(response.body);
        if (!info)
            return {};
        if (!info->web_rid.isEmpty()) {
            const LookupResult live = getVideoInfoById(info->web_rid);
            if (!live.first || !live.first->flv_pull_url)
                return {};
            info->flv_pull_url = live.first->flv_pull_url;
            info->room_title = live.first->room_title;
        }
        // Protocol-relative addresses ("//host/...") get a scheme; a missing avatar stays missing
        // rather than becoming the address "https:".
        if (!info->avatar_url.isEmpty() && !info->avatar_url.startsWith(QLatin1String("http")))
            info->avatar_url.prepend(QLatin1String("https:"));
        return {std::move(info), QString()};
    } catch (const std::exception &e) {
        Logout("getUserInfoByUserHomepage 出现异常 {}", text_for_log(e.what()));
        return {};
    }
}

QString DouYin::get_unique_id(const QString &sec_uid)
{
    try {
        net::Request request;
        request.url = (qhttps(endpoints::DOUYIN_MAIN_HOST) + QStringLiteral("/user/") + sec_uid).toStdString();
        request.headers = pageHeaders(PageKind::Homepage);
        setTimeLimit(request);
        const net::Response response = session.send(request);
        if (!response.ok() || response.status != 200)
            return QString();
        const std::optional<UserInfo> info = extractUserInfoBySecUid(response.body);
        return info ? info->unique_id : QString();
    } catch (const std::exception &e) {
        Logout("get_unique_id 出现异常 {}", text_for_log(e.what()));
        return QString();
    }
}

std::optional<std::pair<QString, QString>> DouYin::parseShareLocation(const std::string &location)
{
    auto between = [&location](std::string_view open, char close) -> std::optional<std::string> {
        const std::size_t at = location.find(open);
        if (at == std::string::npos)
            return std::nullopt;
        const std::size_t from = at + open.size();
        const std::size_t to = location.find(close, from);
        if (to == std::string::npos)
            return std::nullopt;
        return location.substr(from, to - from);
    };
    const std::optional<std::string> room = between("reflow/", '?');
    const std::optional<std::string> secUser = between("sec_user_id=", '&');
    if (!room || !secUser)
        return std::nullopt;
    return std::make_pair(QString::fromStdString(*room), QString::fromStdString(*secUser));
}

LookupResult DouYin::getVideoInfoBySharelink(const QString &share_url)
{
    std::optional<std::pair<QString, QString>> ids;
    try {
        net::Request request;
        request.url = share_url.toStdString();
        request.headers = pageHeaders(PageKind::ShareLink);
        request.followRedirects = false;
        setTimeLimit(request);
        const net::Response response = session.send(request);
        if (!response.ok() || response.status != 302)
            return {};
        ids = parseShareLocation(response.header("Location"));
    } catch (const std::exception &e) {
        Logout("getVideoInfoBySharelink 出现异常 {}", text_for_log(e.what()));
        return {};
    }
    if (!ids)
        return {};
    return getFlvUrl2(ids->first, ids->second);
}

LookupResult DouYin::getFlvUrl2(const QString &room_id, const QString &sec_user_id)
{
    try {
        net::Request request;
        request.url = https(endpoints::DOUYIN_WEBCAST_HOST) + "/webcast/room/reflow/info/";
        request.params = {
            {"verifyFp", ""},
            {"type_id", "0"},
            {"live_id", "1"},
            {"room_id", room_id.toStdString()},
            {"sec_user_id", sec_user_id.toStdString()},
            {"version_code", "99.99.99"},
            {"app_id", "1128"},
            {"msToken", ""},
        };
        request.headers = {
            {"Host", endpoints::DOUYIN_WEBCAST_HOST},
            {"sec-ch-ua", kSecChUa},
            {"accept", "application/json, text/plain, */*"},
            {"sec-ch-ua-mobile", "?0"},
            {"user-agent", kUserAgent},
            {"sec-ch-ua-platform", kPlatform},
            {"sec-fetch-site", "same-origin"},
            {"sec-fetch-mode", "cors"},
            {"sec-fetch-dest", "empty"},
            {"accept-language", kLanguage},
        };
        const net::Response response = session.send(request);
        if (!response.ok() || response.status != 200)
            return {};
        return parseReflowInfo(response.body);
    } catch (const std::exception &e) {
        Logout("getFlvUrl2 出现异常 {}", text_for_log(e.what()));
        return {};
    }
}

LookupResult DouYin::parseReflowInfo(std::string_view body)
{
    try {
        const json answer = json_text::parse(body);
        const json &room = answer.at("data").at("room");
        const json &owner = room.at("owner");
        UserInfo info(PlatformType::DOUYIN);
        info.web_rid = json_text::text(owner.at("web_rid"));
        if (json_text::integer(room.at("status")) != 2)
            return {};
        info.room_title = json_text::text(room.at("title"));
        info.nickname = json_text::text(owner.at("nickname"));
        info.user_id = json_text::text(room.at("id_str"));
        info.sec_uid = json_text::text(owner.at("sec_uid"));
        info.flv_pull_url = pullUrls(room.at("stream_url").at("flv_pull_url"));
        info.avatar_url = json_text::text(owner.at("avatar_thumb").at("url_list").at(0));
        return {std::move(info), QString()};
    } catch (const std::exception &) {
        return {};
    }
}

void DouYin::changeCookie()
{
    Logout("切换CK");
    web_cookie = cookieManager.getCookie(PlatformType::DOUYIN);
}

std::unique_ptr<net::StreamResponse> DouYin::requestVideoStream(const QString &video_url)
{
    try {
        // A session for this request alone; the stream outlives it.
        net::Session streamSession;
        net::Request request;
        request.url = video_url.toStdString();
        request.headers = {
            {"sec-ch-ua", kSecChUa},
            {"sec-ch-ua-mobile", "?0"},
            {"user-agent", kUserAgent},
            {"sec-ch-ua-platform", kPlatform},
            {"accept", "*/*"},
            {"origin", https(endpoints::DOUYIN_LIVE_HOST)},
            {"sec-fetch-site", "cross-site"},
            {"sec-fetch-mode", "cors"},
            {"sec-fetch-dest", "empty"},
            {"referer", https(endpoints::DOUYIN_LIVE_HOST) + "/"},
            {"accept-language", kLanguage},
        };
        setTimeLimit(request);
        std::unique_ptr<net::StreamResponse> stream = streamSession.openStream(request);
        if (!stream || stream->status() == 0) {
            if (stream)
                Logout("requestVideoStream 出现异常 {}", stream->error());
            return nullptr;
        }
        return stream;
    } catch (const std::exception &e) {
        Logout("requestVideoStream 出现异常 {}", text_for_log(e.what()));
        return nullptr;
    }
}
