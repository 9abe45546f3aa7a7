#include "share_link.h"

#include <QRegularExpression>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/mylog.h"
#include "crypto/codec.h"
#include "platform/json_text.h"
#include "update/build_settings.h"

namespace {

const char kAcceptPage[] = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/"
                           "*;q=0.8,application/signed-exchange;v=b3;q=0.7";
const char kAcceptJson[] = "application/json, text/javascript, */*";
const char kAcceptLanguage[] = "zh-CN,zh;q=0.9";
const char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 Safari/537.36";
const char kSecChUa[] = R"("Google Chrome";v="123", "Not:A-Brand";v="8", "Chromium";v="123")";
const char kSecChUaPlatform[] = R"("Windows")";

net::Fields sharePageHeaders()
{
    return {{"Accept", kAcceptPage},        {"Accept-Language", kAcceptLanguage},
            {"Cache-Control", "no-cache"},  {"Connection", "keep-alive"},
            {"Pragma", "no-cache"},         {"Sec-Fetch-Dest", "document"},
            {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Site", "none"},
            {"Sec-Fetch-User", "?1"},       {"Upgrade-Insecure-Requests", "1"},
            {"User-Agent", kUserAgent},     {"sec-ch-ua", kSecChUa},
            {"sec-ch-ua-mobile", "?0"},     {"sec-ch-ua-platform", kSecChUaPlatform}};
}

net::Fields iframePageHeaders()
{
    return {{"Accept", kAcceptPage},
            {"Accept-Language", kAcceptLanguage},
            {"Cache-Control", "no-cache"},
            {"Connection", "keep-alive"},
            {"Pragma", "no-cache"},
            {"Sec-Fetch-Dest", "iframe"},
            {"Sec-Fetch-Mode", "navigate"},
            {"Sec-Fetch-Site", "same-origin"},
            {"Upgrade-Insecure-Requests", "1"},
            {"User-Agent", kUserAgent},
            {"sec-ch-ua", kSecChUa},
            {"sec-ch-ua-mobile", "?0"},
            {"sec-ch-ua-platform", kSecChUaPlatform}};
}

net::Fields formPostHeaders(const std::string &origin, const std::string &referer)
{
    return {{"Accept", kAcceptJson},
            {"Accept-Language", kAcceptLanguage},
            {"Cache-Control", "no-cache"},
            {"Connection", "keep-alive"},
            {"Content-Type", "application/x-www-form-urlencoded"},
            {"Origin", origin},
            {"Pragma", "no-cache"},
            {"Referer", referer},
            {"Sec-Fetch-Dest", "empty"},
            {"Sec-Fetch-Mode", "cors"},
            {"Sec-Fetch-Site", "same-origin"},
            {"User-Agent", kUserAgent},
            {"X-Requested-With", "XMLHttpRequest"},
            {"sec-ch-ua", kSecChUa},
            {"sec-ch-ua-mobile", "?0"},
            {"sec-ch-ua-platform", kSecChUaPlatform}};
}

// The site's pages set these before they make their own requests.
const net::Fields kSiteCookies = {{"codelen", "1"}, {"pc_ad1", "1"}};

// The first match in the text, within one line; nothing when there is none.
std::optional<QString> firstCapture(const QString &text, const char *pattern)
{
    const QRegularExpression re(QString::fromLatin1(pattern));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

// Paths taken from the pages are joined to the site's own origin. A path that does not start with
// a single "/" ("@elsewhere/…", ".elsewhere/…", "//elsewhere/…") would name another host.
bool isSitePath(const QString &path)
{
    return path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("//")) &&
           !path.contains(QLatin1Char('\\'));
}

class Resolver
{
public:
    Resolver(const StopFlag *stop, const ShareRequestLimits &limits) : m_stop(stop), m_limits(limits)
    {
        m_session.setGuard(updateGuard());
    }

    std::optional<QString> run(const QString &fileurl)
    {
        std::string host;
        try {
            host = shareSiteHost().toStdString();
        } catch (const std::exception &e) {
            Logout("升级：{}", QString::fromUtf8(e.what()));
            return std::nullopt;
        }
        const std::string origin = "https://" + host;

        // 1. The share page.
        net::Response page = send("GET", fileurl.toStdString(), sharePageHeaders(), {}, false);
        if (!page.ok())
            return fail("分享页请求失败：" + page.error);
        const QString pageText = QString::fromUtf8(page.body.data(), static_cast<int>(page.body.size()));
        const auto file = firstCapture(pageText, R"(\?f=(.*?)&report)");
        const auto src = firstCapture(pageText, R"re(<iframe class="ifr2" name="\d{10}" src="(.*?)")re");
        if (!file || !src)
            return fail("分享页中没有找到文件信息");
        if (!isSitePath(*src))
            return fail("分享页的iframe地址不是本站路径");

        // 2. The iframe page.
        const std::string iframeUrl = origin + src->toStdString();
        net::Response iframe = send("GET", iframeUrl, iframePageHeaders(), {}, true);
        if (!iframe.ok() || iframe.status != 200)
            return fail("iframe页请求失败：" + (iframe.ok() ? "HTTP " + std::to_string(iframe.status) : iframe.error));
        const QString iframeText = QString::fromUtf8(iframe.body.data(), static_cast<int>(iframe.body.size()));
        const auto postPath = firstCapture(iframeText, R"(url : '(.*?)',)");
        if (!postPath)
            return fail("iframe页中没有找到提交地址");
        const int eq = postPath->lastIndexOf(QLatin1Char('='));
        if (eq < 0)
            return fail("提交地址中没有“=”");
        const QString path = postPath->left(eq + 1) + *file;
        if (!isSitePath(path))
            return fail("提交地址不是本站路径");
        const auto action = firstCapture(iframeText, R"('action':'(.*?)')");
        const auto aihidcms = firstCapture(iframeText, R"(var aihidcms = '(.*?)')");
        const auto ajaxdata = firstCapture(iframeText, R"(var ajaxdata = '(.*?)')");
        const auto sign = firstCapture(iframeText, R"('sign':'(.*?)')");
        if (!action || !aihidcms || !ajaxdata || !sign)
            return fail("iframe页中缺少提交参数");

        // 3. The form post, its values as they stand (the site's script sends them unencoded).
        const std::string body =
            "action=" + action->toStdString() + "&signs=b'" + crypto::base64Encode(ajaxdata->toUtf8()).toStdString() +
            "'&sign=" + sign->toStdString() + "&websign=&websignkey=" + aihidcms->toStdString() + "&ves=1";
        net::Response answer =
            send("POST", origin + path.toStdString(), formPostHeaders(origin, iframeUrl), body, true);
        if (!answer.ok() || answer.status != 200)
            return fail("提交请求失败：" + (answer.ok() ? "HTTP " + std::to_string(answer.status) : answer.error));

        // 4. The link.
        try {
            const nlohmann::json json = json_text::parse(answer.body);
            if (!json.is_object())
                return fail("提交的回答不是JSON对象");
            const auto dom = json.find("dom");
            const auto url = json.find("url");
            if (dom == json.end() || url == json.end() || !dom->is_string() || !url->is_string())
                return fail("提交的回答缺少下载地址");
            return QString::fromStdString(dom->get<std::string>() + "/file/" + url->get<std::string>());
        } catch (const nlohmann::json::exception &) {
            return fail("提交的回答不是有效的JSON");
        } catch (const json_text::Refused &e) {
            return fail(std::string("提交的回答无法读取：") + e.what());
        }
    }

private:
    net::Response send(const char *method, const std::string &url, net::Fields headers, std::string body,
                       bool withSiteCookies)
    {
        net::Request request;
        request.method = method;
        request.url = url;
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.followRedirects = true;
        if (withSiteCookies)
            request.cookies = kSiteCookies;
        request.connectTimeout = m_limits.pageConnect;
        request.idleTimeout = m_limits.pageIdle;
        // The HTTP layer's whole-request limit; its default is shorter than the one chosen here.
        request.deadline = m_limits.pageRequest;
        request.maxBodySize = kSharePageMaxBody;
        const StopFlag *stop = m_stop;
        request.abort = [stop] { return stop && stop->isSet(); };
        return m_session.send(request);
    }

    std::nullopt_t fail(const std::string &why)
    {
        Logout("升级：解析下载地址失败：{}", why);
        return std::nullopt;
    }

    const StopFlag *m_stop;
    const ShareRequestLimits m_limits;
    net::Session m_session;
};

} // namespace

QString shareSiteHost()
{
    const QByteArray env = qgetenv("KORVANE_SHARE_SITE_HOST");
    const QByteArray host = env.isEmpty() ? QByteArray(KORVANE_BUILD_SHARE_SITE_HOST) : env;
    static const QRegularExpression form(QStringLiteral("^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])$"));
    if (!form.match(QString::fromLatin1(host)).hasMatch())
        throw std::runtime_error("KORVANE_SHARE_SITE_HOST is not a host name or an address");
    return QString::fromLatin1(host);
}

QString installerHost()
{
    const QByteArray env = qgetenv("KORVANE_INSTALLER_HOST");
    const QByteArray host = env.isEmpty() ? QByteArray(KORVANE_BUILD_INSTALLER_HOST) : env;
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9.-]+$"));
    if (!form.match(QString::fromLatin1(host)).hasMatch())
        throw std::runtime_error("KORVANE_INSTALLER_HOST is not a host name");
    return QString::fromLatin1(host);
}

net::GuardRules updateGuard()
{
    net::GuardRules rules;
    rules.everyHop = true;
    rules.hosts = {shareSiteHost().toStdString(), installerHost().toStdString()};
    return rules;
}

std::optional<QString> parse_url(const QString &fileurl, const StopFlag *stop, const ShareRequestLimits &limits)
{
    try {
        return Resolver(stop, limits).run(fileurl);
    } catch (const std::exception &e) {
        Logout("升级：解析下载地址失败：{}", QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

net::Fields installerDownloadHeaders()
{
    return {{"accept", kAcceptPage},
            {"accept-language", kAcceptLanguage},
            {"cache-control", "no-cache"},
            {"pragma", "no-cache"},
            {"sec-ch-ua", kSecChUa},
            {"sec-ch-ua-mobile", "?0"},
            {"sec-ch-ua-platform", kSecChUaPlatform},
            {"sec-fetch-dest", "document"},
            {"sec-fetch-mode", "navigate"},
            {"sec-fetch-site", "none"},
            {"sec-fetch-user", "?1"},
            {"upgrade-insecure-requests", "1"},
            {"user-agent", kUserAgent}};
}
