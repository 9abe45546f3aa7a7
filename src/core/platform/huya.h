#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "platform/live_platform.h"

// Huya: room pages only. The page embeds the streamer and one stream source per delivery network;
// each source becomes one pull address named by a quality name. It never gives an error message,
// and its cookie, drawn once, never changes.
class Huya final : public LivePlatform
{
public:
    // The clock's wall time stamps the pull addresses of one page parse; without one of its own,
    // the adapter reads the process-wide clock.
    explicit Huya(std::shared_ptr<const Clock> clock = nullptr);

    LookupResult getVideoInfo(const QString &video_url) override;
    LookupResult getUserInfoByUserHomepage(const QString &sec_uid = QString(),
                                           const QString &full_url = QString()) override;
    int checkUrlValid(const QString &url) override;
    LookupResult getVideoInfoBySharelink(const QString &share_url) override;
    void changeCookie() override;
    // A 302 is followed once by hand; any other status is given as it is.
    std::unique_ptr<net::StreamResponse> requestVideoStream(const QString &video_url) override;
    QString get_unique_id(const QString &sec_uid) override;
    LookupResult getVideoInfoById(const QString &id) override;

    // The room page, from its text alone: a record (web_rid not yet set), or nothing. Reads the
    // clock once.
    std::optional<UserInfo> extractUserInfo(std::string_view html) const;

    // The query tail of every pull address, for one moment and stream key.
    static QString queryTail(const QDateTime &now, const QString &ctskey);
    // The quality name of a delivery network.
    static QString qualityName(const QString &cdnType);

    // Header sets, in the order and spelling the site expects.
    static net::Fields pageHeaders(const QString &cookie);
    static net::Fields streamHeaders();

private:
    std::shared_ptr<const Clock> m_clock;
};
