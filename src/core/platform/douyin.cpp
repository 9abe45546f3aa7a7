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

// The pull addresses of a live room; one that is not text is left out, the others stay.
UserInfo::QualityUrls pullUrls(const json &map)
{
    UserInfo::QualityUrls urls = json_text::textMembers(map);
    renameQualities(urls);
    return urls;
}

// A room's state: 2 is live. Without it the page tells nothing.
std::int64_t roomStatus(const json &room)
{
    const std::optional<std::int64_t> status = json_text::integerAt(room, {"status"});
    if (!status)
        throw std::runtime_error("room status missing");
    return *status;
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

std::string DouYin::unescape(std::string_view text)
{
    return replace_all(replace_all(text, R"(\")", R"(")"), R"(\\")", R"(\\\")");
}

std::optional<net::Response> DouYin::getPage(const QString &url, PageKind kind, long wanted)
{
    net::Request request;
    request.url = url.toStdString();
    request.headers = pageHeaders(kind);
    // The share link's redirect is read, not followed.
    request.followRedirects = kind != PageKind::ShareLink;
    setTimeLimit(request);
    net::Response response = session.send(request);
    if (!response.ok() || response.status != wanted) {
        failedOn(response);
        return std::nullopt;
    }
    return response;
}

LookupResult DouYin::getVideoInfo(const QString &video_url)
{
    return lookup([&]() -> LookupResult {
        try {
            const std::optional<net::Response> response = getPage(video_url, PageKind::LiveRoom);
            if (!response)
                return {};
            return extractUserInfo(response->body);
        } catch (const std::exception &e) {
            Logout("getVideoInfo 出现异常 {}", text_for_log(e.what()));
            return {};
        }
    });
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
        const json &room = json_text::required(json_text::objectAt(data, {"room"}), "room");
        if (roomStatus(room) == 2) {
            // A live room is recorded from its owner and its pull addresses; every other member
            // may be missing or null on its own.
            const json &owner = json_text::required(json_text::objectAt(room, {"owner"}), "room.owner");
            const json &pull =
                json_text::required(json_text::objectAt(room, {"stream_url", "flv_pull_url"}), "flv_pull_url");
            info.web_rid = json_text::textAt(data, {"web_rid"});
            info.room_title = json_text::textAt(room, {"title"});
            info.room_cover = adapter_support::coverAddress(json_text::firstTextAt(room, {"cover", "url_list"}));
            info.nickname = json_text::textAt(owner, {"nickname"});
            info.user_id = json_text::textAt(owner, {"id_str"});
            info.sec_uid = json_text::textAt(owner, {"sec_uid"});
            info.avatar_url = json_text::firstTextAt(owner, {"avatar_thumb", "url_list"});
            info.flv_pull_url = pullUrls(pull);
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
        const json &user = json_text::required(json_text::objectAt(data, {"user", "user"}), "user.user");
        UserInfo info(PlatformType::DOUYIN);
        info.unique_id = json_text::textAt(user, {"uniqueId"});
        info.nickname = json_text::textAt(user, {"nickname"});
        info.user_id = json_text::textAt(user, {"uid"});
        info.sec_uid = json_text::textAt(user, {"secUid"});
        info.avatar_url = json_text::textAt(user, {"avatarUrl"});
        // No room, or an empty one: not live.
        const json *roomData = json_text::objectAt(user, {"roomData"});
        if (!roomData || roomData->empty())
            return info;
        // A room in any other state (ended, banned, ...) is not live either.
        if (roomStatus(*roomData) != 2)
            return info;
        info.web_rid = json_text::textAt(*roomData, {"owner", "web_rid"});
        if (info.web_rid.isEmpty())
            throw std::runtime_error("live room without web_rid");
        return info;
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
    return lookup([&]() -> LookupResult {
        if (address.isEmpty())
            return {};
        try {
            const std::optional<net::Response> response = getPage(address, PageKind::Homepage);
            if (!response)
                return {};
            std::optional<UserInfo> info = extractUserInfoBySecUid(response->body);
            if (!info)
                return {};
            if (!info->web_rid.isEmpty()) {
                // The room page's fault, if any, is this lookup's.
                const LookupResult live = getVideoInfoById(info->web_rid);
                if (!live.first)
                    return {};
                // A room that ended between the two pages is not live, not a failure.
                if (live.first->flv_pull_url) {
                    info->flv_pull_url = live.first->flv_pull_url;
                    info->room_title = live.first->room_title;
                    info->room_cover = live.first->room_cover;
                }
            }
            // Protocol-relative addresses ("//host/...") get a scheme; a missing avatar stays
            // missing rather than becoming the address "https:".
            if (!info->avatar_url.isEmpty() && !info->avatar_url.startsWith(QLatin1String("http")))
                info->avatar_url.prepend(QLatin1String("https:"));
            return {std::move(info), QString()};
        } catch (const std::exception &e) {
            Logout("getUserInfoByUserHomepage 出现异常 {}", text_for_log(e.what()));
            return {};
        }
    });
}

QString DouYin::get_unique_id(const QString &sec_uid)
{
    try {
        const std::optional<net::Response> response =
            getPage(qhttps(endpoints::DOUYIN_MAIN_HOST) + QStringLiteral("/user/") + sec_uid, PageKind::Homepage);
        if (!response)
            return QString();
        const std::optional<UserInfo> info = extractUserInfoBySecUid(response->body);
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
    return lookup([&]() -> LookupResult {
        std::optional<std::pair<QString, QString>> ids;
        try {
            const std::optional<net::Response> response = getPage(share_url, PageKind::ShareLink, 302);
            if (!response)
                return {};
            ids = parseShareLocation(response->header("Location"));
        } catch (const std::exception &e) {
            Logout("getVideoInfoBySharelink 出现异常 {}", text_for_log(e.what()));
            return {};
        }
        if (!ids)
            return {};
        return getFlvUrl2(ids->first, ids->second);
    });
}

LookupResult DouYin::getFlvUrl2(const QString &room_id, const QString &sec_user_id)
{
    return lookup([&]() -> LookupResult {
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
            if (!response.ok() || response.status != 200) {
                failedOn(response);
                return {};
            }
            return parseReflowInfo(response.body);
        } catch (const std::exception &e) {
            Logout("getFlvUrl2 出现异常 {}", text_for_log(e.what()));
            return {};
        }
    });
}

LookupResult DouYin::parseReflowInfo(std::string_view body)
{
    try {
        const json answer = json_text::parse(body);
        const json &room = json_text::required(json_text::objectAt(answer, {"data", "room"}), "data.room");
        // A share link resolves only while the room is live.
        if (roomStatus(room) != 2)
            return {};
        const json &owner = json_text::required(json_text::objectAt(room, {"owner"}), "room.owner");
        const json &pull =
            json_text::required(json_text::objectAt(room, {"stream_url", "flv_pull_url"}), "flv_pull_url");
        UserInfo info(PlatformType::DOUYIN);
        info.web_rid = json_text::textAt(owner, {"web_rid"});
        info.room_title = json_text::textAt(room, {"title"});
        info.room_cover = adapter_support::coverAddress(json_text::firstTextAt(room, {"cover", "url_list"}));
        info.nickname = json_text::textAt(owner, {"nickname"});
        info.user_id = json_text::textAt(room, {"id_str"});
        info.sec_uid = json_text::textAt(owner, {"sec_uid"});
        info.flv_pull_url = pullUrls(pull);
        info.avatar_url = json_text::firstTextAt(owner, {"avatar_thumb", "url_list"});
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
        streamSession.setGuard(net::streamGuard());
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
        setLastFault(streamFault(stream.get()));
        if (!stream || stream->status() == 0) {
            if (stream)
                Logout("requestVideoStream 出现异常 {}", text_for_log(stream->error()));
            return nullptr;
        }
        return stream;
    } catch (const std::exception &e) {
        setLastFault(LookupFault::Network);
        Logout("requestVideoStream 出现异常 {}", text_for_log(e.what()));
        return nullptr;
    }
}
