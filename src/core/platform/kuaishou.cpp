#include "kuaishou.h"

#include <QUrl>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/mylog.h"
#include "base/util.h"
#include "cookies/cookie_manager.h"
#include "platform/adapter_support.h"
#include "platform/endpoints.h"
#include "platform/json_text.h"

namespace {

std::string trimmed(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

const std::string kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                               "Chrome/123.0.0.0 Safari/537.36";
const std::string kPageSecChUa = R"("Chromium";v="123", "Not(A:Brand";v="24", "Google Chrome";v="123")";
const std::string kProfileSecChUa = R"("Google Chrome";v="123", "Not:A-Brand";v="8", "Chromium";v="123")";
const std::string kAcceptLanguage = "zh-CN,zh;q=0.9";

// The share-link requests wait at most this long to connect and for each piece of data.
constexpr std::chrono::milliseconds kShareTimeout{3000};
constexpr std::chrono::milliseconds kStreamTimeout{5000};

std::string liveOrigin()
{
    return std::string("https://") + endpoints::KUAISHOU_LIVE_HOST;
}

std::string hotListAddress()
{
    return liveOrigin() + "/live/HOT";
}

// The Location of a redirect, resolved against the address that answered it; empty when missing.
std::string redirectTarget(const net::Response &response, const std::string &requested)
{
    const std::string location = response.header("Location");
    if (location.empty())
        return {};
    return adapter_support::resolveLocation(requested, location);
}

// Kuaishou's own hosts: the registrable domain and every name under it.
bool isKuaishouHost(const QString &host)
{
    const QString domain = QLatin1String(endpoints::KUAISHOU_DOMAIN);
    const QString name = host.toLower();
    return name == domain || name.endsWith(QLatin1Char('.') + domain);
}

// Whether a cookie that `setter` set with the Domain attribute `domain` goes to `host`. With one,
// only to that domain and the names under it, and only when the setter itself lies in it. Without
// one it belongs to the setter's own host alone, not even to the names under it.
bool cookieGoesTo(std::string domain, const QString &setter, const QString &host)
{
    if (domain.empty())
        return setter.compare(host, Qt::CaseInsensitive) == 0;
    if (domain.front() == '.')
        domain.erase(0, 1);
    const QString d = QString::fromStdString(domain).toLower();
    const auto within = [&d](const QString &name) {
        const QString n = name.toLower();
        return n == d || n.endsWith(QLatin1Char('.') + d);
    };
    return !d.isEmpty() && within(setter) && within(host);
}

// The cookies that `response` (an answer of `setter`) set for `host`, as name=value pairs. Sent
// along with the next request, they take the place of the jar's cookies of the same names, so none
// goes out twice.
net::Fields cookiesSetBy(const net::Response &response, const QString &setter, const QString &host)
{
    net::Fields out;
    for (const std::string &line : response.headerValues("Set-Cookie")) {
        const std::size_t semicolon = line.find(';');
        const std::string pair = line.substr(0, semicolon);
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos)
            continue;
        std::string domain;
        for (std::size_t at = semicolon; at != std::string::npos;) {
            const std::size_t next = line.find(';', at + 1);
            const std::string attribute =
                trimmed(line.substr(at + 1, next == std::string::npos ? next : next - at - 1));
            const std::size_t aeq = attribute.find('=');
            if (QString::fromStdString(trimmed(attribute.substr(0, aeq)))
                    .compare(QLatin1String("domain"), Qt::CaseInsensitive) == 0)
                domain = aeq == std::string::npos ? std::string() : trimmed(attribute.substr(aeq + 1));
            at = next;
        }
        if (!cookieGoesTo(domain, setter, host))
            continue;
        const std::string name = trimmed(pair.substr(0, eq));
        if (!name.empty())
            out.emplace_back(name, trimmed(pair.substr(eq + 1)));
    }
    return out;
}

} // namespace

KuaiShou::KuaiShou()
{
    web_cookie = cookieManager.getCookie(PlatformType::KUAISHOU);
}

net::Fields KuaiShou::pageHeaders(PageKind kind, const std::optional<QString> &cookie)
{
    net::Fields headers = {
        {"sec-ch-ua", kPageSecChUa},
        {"sec-ch-ua-mobile", "?0"},
        {"sec-ch-ua-platform", "\"Windows\""},
        {"Upgrade-Insecure-Requests", "1"},
        {"User-Agent", kUserAgent},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;"
                   "q=0.8,application/signed-exchange;v=b3;q=0.7"},
        {"Sec-Fetch-Site", kind == PageKind::LiveRoom ? "same-origin" : "none"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-User", "?1"},
        {"Sec-Fetch-Dest", "document"},
    };
    if (kind == PageKind::LiveRoom)
        headers.emplace_back("Referer", hotListAddress());
    headers.emplace_back("Accept-Language", kAcceptLanguage);
    if (cookie)
        headers.emplace_back("Cookie", cookie->toStdString());
    return headers;
}

net::Fields KuaiShou::profileHeaders(const QString &sec_uid, const QString &cookie)
{
    return {
        {"sec-ch-ua", kProfileSecChUa},
        {"Accept", "application/json, text/plain, */*"},
        {"baggage", "sentry-environment=prod,sentry-release=3bf299a"},
        {"sec-ch-ua-mobile", "?0"},
        {"User-Agent", kUserAgent},
        {"sentry-trace", "667q3e2678b39e0lok2t21h3hgmy3192-q70hy0349h021844-5"},
        {"sec-ch-ua-platform", "\"Windows\""},
        {"Sec-Fetch-Site", "same-origin"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Dest", "empty"},
        {"Referer", liveOrigin() + "/profile/" + sec_uid.toStdString()},
        {"Accept-Language", kAcceptLanguage},
        {"Cookie", cookie.toStdString()},
    };
}

net::Fields KuaiShou::streamHeaders()
{
    return {
        {"sec-ch-ua", kPageSecChUa},
        {"sec-ch-ua-mobile", "?0"},
        {"User-Agent", kUserAgent},
        {"sec-ch-ua-platform", "\"Windows\""},
        {"Accept", "*/*"},
        {"Origin", liveOrigin()},
        {"Sec-Fetch-Site", "cross-site"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Dest", "empty"},
        {"Referer", hotListAddress()},
        {"Accept-Language", kAcceptLanguage},
    };
}

int KuaiShou::checkUrlValid(const QString &url)
{
    if (adapter_support::onHost(url, endpoints::KUAISHOU_SHARE_HOST))
        return 1;
    if (url.startsWith(QStringLiteral("https://") + QLatin1String(endpoints::KUAISHOU_LIVE_HOST) +
                       QStringLiteral("/u")))
        return 3;
    return 0;
}

UserInfo::QualityUrls KuaiShou::qualityUrls(const nlohmann::json &playUrls)
{
    // Only the first stream of the list is offered; its representations are the qualities.
    if (!playUrls.is_array() || playUrls.empty())
        throw std::runtime_error("playUrls empty");
    const nlohmann::json &representation = json_text::required(
        json_text::arrayAt(playUrls.front(), {"adaptationSet", "representation"}), "adaptationSet.representation");
    UserInfo::QualityUrls urls;
    for (const nlohmann::json &element : representation) {
        // A representation without a name or an address of its own is left out; the others stay.
        const nlohmann::json *name = json_text::find(element, {"name"});
        const QString url = json_text::stringAt(element, {"url"});
        if (!name || !name->is_string() || url.isEmpty())
            continue;
        const std::string &text = name->get_ref<const std::string &>();
        QString quality;
        if (text == "高清")
            quality = quality::HD;
        else if (text == "超清")
            quality = quality::SUPER_HD;
        else if (text == "蓝光 4M")
            quality = quality::BLU_RAY;
        else
            continue;
        urls[quality] = url;
    }
    return urls;
}

namespace {

// Each member on its own: one that is missing, null or of another type leaves its field empty.
void fillAuthor(UserInfo &info, const nlohmann::json &author)
{
    const QString id = json_text::textAt(author, {"id"});
    info.web_rid = id;
    info.sec_uid = id;
    info.nickname = json_text::stringAt(author, {"name"});
    const QString number = json_text::textAt(author, {"originUserId"});
    info.user_id = number;
    info.unique_id = number;
    info.avatar_url = json_text::stringAt(author, {"avatar"});
}

} // namespace

LookupResult KuaiShou::extractUserInfo(std::string_view html)
{
    const std::optional<std::string> extracted = extractJsonStr(html, R"(playList":[{)");
    if (!extracted)
        return {};
    // The page is script text: a member may hold the bare word undefined.
    const std::string text = replace_all(*extracted, ":undefined,", ":null,");
    try {
        const nlohmann::json data = json_text::parse(text);
        if (!data.is_object())
            throw std::runtime_error("not an object");
        if (const nlohmann::json *errorType = json_text::find(data, {"errorType"})) {
            // A refusal without a usable title is still one, with nothing to show.
            const QString title = json_text::stringAt(*errorType, {"title"});
            Logout("可能是风控 {}", text_for_log(*extracted));
            return {std::nullopt, title};
        }
        UserInfo info(PlatformType::KUAISHOU);
        fillAuthor(info, json_text::required(json_text::objectAt(data, {"author"}), "author"));
        // Only a true isLiving means live: missing, left undefined by the page, or of another type
        // it means not live.
        const auto living = data.find("isLiving");
        const bool isLiving = living != data.end() && living->is_boolean() && living->get<bool>();
        if (isLiving) {
            info.flv_pull_url = qualityUrls(
                json_text::required(json_text::arrayAt(data, {"liveStream", "playUrls"}), "liveStream.playUrls"));
            info.room_cover = adapter_support::coverAddress(json_text::stringAt(data, {"liveStream", "poster"}));
        }
        return {std::move(info), QString()};
    } catch (const std::exception &) {
        Logout("extractUserInfo 出现异常 {}", text_for_log(*extracted));
        return {};
    }
}

LookupResult KuaiShou::parseProfile(std::string_view body)
{
    try {
        const nlohmann::json answer = json_text::parse(body);
        const nlohmann::json &live = json_text::required(json_text::objectAt(answer, {"data", "live"}), "data.live");
        const nlohmann::json &author = json_text::required(json_text::objectAt(live, {"author"}), "author");
        UserInfo info(PlatformType::KUAISHOU);
        // An author without a usable id is nobody live: the record holds only the platform.
        if (!json_text::textAt(author, {"id"}).isEmpty()) {
            fillAuthor(info, author);
            // No play list (missing, null or not a list) is not live, as an empty one is.
            const nlohmann::json *playUrls = json_text::arrayAt(live, {"playUrls"});
            if (playUrls && !playUrls->empty()) {
                info.flv_pull_url = qualityUrls(*playUrls);
                info.room_cover = adapter_support::coverAddress(json_text::stringAt(live, {"cover"}));
            }
        }
        return {std::move(info), QString()};
    } catch (const std::exception &) {
        return {};
    }
}

LookupResult KuaiShou::getVideoInfo(const QString &video_url)
{
    return lookup([&]() -> LookupResult {
        net::Request request;
        request.url = video_url.toStdString();
        request.headers = pageHeaders(PageKind::LiveRoom, web_cookie);
        const net::Response response = session.send(request);
        if (!response.ok() || response.status != 200) {
            failedOn(response);
            return {};
        }
        return extractUserInfo(response.body);
    });
}

LookupResult KuaiShou::getVideoInfoById(const QString &id)
{
    return getVideoInfo(QStringLiteral("https://") + QLatin1String(endpoints::KUAISHOU_LIVE_HOST) +
                        QStringLiteral("/u/") + id);
}

LookupResult KuaiShou::getUserInfoByUserHomepage(const QString &sec_uid, const QString &)
{
    return lookup([&]() -> LookupResult {
        net::Request request;
        request.url = liveOrigin() + "/live_api/profile/public";
        request.params = {{"count", "6"}, {"pcursor", ""}, {"principalId", sec_uid.toStdString()}, {"hasMore", "true"}};
        request.headers = profileHeaders(sec_uid, web_cookie);
        const net::Response response = session.send(request);
        if (!response.ok() || response.status != 200) {
            failedOn(response);
            return {};
        }
        return parseProfile(response.body);
    });
}

LookupResult KuaiShou::getVideoInfoBySharelink(const QString &share_url)
{
    return lookup([&]() -> LookupResult {
        net::Request first;
        first.url = share_url.toStdString();
        first.headers = pageHeaders(PageKind::ShareLink, web_cookie);
        first.followRedirects = false;
        first.connectTimeout = kShareTimeout;
        first.idleTimeout = kShareTimeout;
        const net::Response firstAnswer = session.send(first);
        if (!firstAnswer.ok() || firstAnswer.status != 302) {
            failedOn(firstAnswer);
            return {};
        }

        net::Request second;
        second.url = redirectTarget(firstAnswer, first.url);
        if (second.url.empty())
            return {};
        second.headers = pageHeaders(PageKind::ShareLink, std::nullopt);
        second.followRedirects = false;
        second.connectTimeout = kShareTimeout;
        second.idleTimeout = kShareTimeout;
        const net::Response secondAnswer = session.send(second);
        if (!secondAnswer.ok() || secondAnswer.status != 302) {
            failedOn(secondAnswer);
            return {};
        }

        net::Request third;
        third.url = redirectTarget(secondAnswer, second.url);
        // The page is fetched with the site's cookies: only from Kuaishou itself.
        const QUrl thirdUrl(QString::fromStdString(third.url));
        if (thirdUrl.scheme() != QLatin1String("https") || !isKuaishouHost(thirdUrl.host())) {
            Logout("快手分享链接跳转到了快手以外的地址 {}", text_for_log(third.url));
            return {};
        }
        third.headers = second.headers;
        third.cookies = cookiesSetBy(secondAnswer, QUrl(QString::fromStdString(second.url)).host(), thirdUrl.host());
        // As in the page headers, the Cookie header comes last.
        third.cookieHeaderLast = true;
        third.connectTimeout = kShareTimeout;
        third.idleTimeout = kShareTimeout;
        const net::Response page = session.send(third);
        if (!page.ok()) {
            failedOn(page);
            return {};
        }
        // A server fault stays one even when its page parses as nothing.
        if (page.status >= 500)
            failedOn(page);
        // The page is read whatever its status: a refusal comes as a page of its own.
        return extractUserInfo(page.body);
    });
}

void KuaiShou::changeCookie()
{
    Logout("切换CK");
    web_cookie = cookieManager.getCookie(PlatformType::KUAISHOU);
}

std::unique_ptr<net::StreamResponse> KuaiShou::requestVideoStream(const QString &video_url)
{
    setLastFault(LookupFault::Network);
    return adapter_support::guardedStream([&]() -> std::unique_ptr<net::StreamResponse> {
        // A session for this request alone; the stream outlives it.
        net::Session streamSession;
        streamSession.setGuard(net::streamGuard());
        net::Request request;
        request.url = video_url.toStdString();
        request.headers = streamHeaders();
        request.connectTimeout = kStreamTimeout;
        request.idleTimeout = kStreamTimeout;
        std::unique_ptr<net::StreamResponse> response = streamSession.openStream(request);
        setLastFault(streamFault(response.get()));
        if (!response || response->status() == 0)
            return nullptr;
        return response;
    });
}

QString KuaiShou::get_unique_id(const QString &)
{
    return QString();
}
