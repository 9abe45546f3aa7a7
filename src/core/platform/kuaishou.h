#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/live_platform.h"

// Kuaishou: live-room pages (data embedded in the page's script text), the public profile API
// and app share links. The only adapter that gives a message with an empty record: the
// platform's own title of a refusal page.
class KuaiShou final : public LivePlatform
{
public:
    KuaiShou();

    LookupResult getVideoInfo(const QString &video_url) override;
    // By sec_uid through the profile API; full_url is not used.
    LookupResult getUserInfoByUserHomepage(const QString &sec_uid = QString(),
                                           const QString &full_url = QString()) override;
    int checkUrlValid(const QString &url) override;
    LookupResult getVideoInfoBySharelink(const QString &share_url) override;
    void changeCookie() override;
    std::unique_ptr<net::StreamResponse> requestVideoStream(const QString &video_url) override;
    QString get_unique_id(const QString &sec_uid) override;
    LookupResult getVideoInfoById(const QString &id) override;

    // Parsing, from text alone (no request).
    // The live-room page: a record (without pull addresses when not live), the empty record with
    // the refusal's title, or the empty pair.
    static LookupResult extractUserInfo(std::string_view html);
    // The profile API's answer body: a record (only the platform when the author has no id), or
    // the empty pair.
    static LookupResult parseProfile(std::string_view body);
    // Pull addresses by quality name from a `playUrls` list (its first element). Throws
    // nlohmann::json::exception when a member is missing or of the wrong type.
    static UserInfo::QualityUrls qualityUrls(const nlohmann::json &playUrls);

    enum class PageKind
    {
        LiveRoom,
        ShareLink
    };
    // Header sets, in the order and spelling the site expects.
    // Without a cookie the Cookie header is left out.
    static net::Fields pageHeaders(PageKind kind, const std::optional<QString> &cookie);
    static net::Fields profileHeaders(const QString &sec_uid, const QString &cookie);
    static net::Fields streamHeaders();
};
