#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "platform/live_platform.h"

// Douyin: live-room pages, user homepages and app share links. Its pages embed their data as
// escaped JSON inside script text. It never gives an error message: a failure is the empty pair.
class DouYin final : public LivePlatform
{
public:
    DouYin();

    LookupResult getVideoInfo(const QString &video_url) override;
    LookupResult getUserInfoByUserHomepage(const QString &sec_uid = QString(),
                                           const QString &full_url = QString()) override;
    int checkUrlValid(const QString &url) override;
    LookupResult getVideoInfoBySharelink(const QString &share_url) override;
    void changeCookie() override;
    std::unique_ptr<net::StreamResponse> requestVideoStream(const QString &video_url) override;
    QString get_unique_id(const QString &sec_uid) override;
    LookupResult getVideoInfoById(const QString &id) override;

    // Parsing, from page text alone (no request).
    // The live-room page: a record (only the platform when not live), or the empty pair.
    static LookupResult extractUserInfo(std::string_view html);
    // The homepage: a record, or nothing (also for a room status other than 2).
    static std::optional<UserInfo> extractUserInfoBySecUid(std::string_view html);
    // The reflow-info answer body: a record only while the room is live.
    static LookupResult parseReflowInfo(std::string_view body);
    // The room id and secure user id of a share link's redirect target; nothing when either is
    // not found.
    static std::optional<std::pair<QString, QString>> parseShareLocation(const std::string &location);
    // The page's escaped quotes put back: \" -> ", then \\" -> \\\".
    static std::string unescape(std::string_view text);

    // The reflow-info API of a live room.
    LookupResult getFlvUrl2(const QString &room_id, const QString &sec_user_id);

private:
    enum class PageKind
    {
        LiveRoom,
        Homepage,
        ShareLink
    };
    net::Fields pageHeaders(PageKind kind) const;
    // A GET of a page with its headers and the 5-second limits: the answer when its status is
    // `wanted`, else nothing with the fault recorded. Redirects are followed except for the share link.
    std::optional<net::Response> getPage(const QString &url, PageKind kind, long wanted = 200);
};
