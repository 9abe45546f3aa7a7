#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/platform_type.h"

// Quality names that the adapters use as keys of UserInfo::flv_pull_url.
namespace quality {
inline const QString BLU_RAY = QStringLiteral("蓝光");
inline const QString SUPER_HD = QStringLiteral("超清");
inline const QString HD = QStringLiteral("高清");
inline const QString SD = QStringLiteral("标清");
inline const QString BLU_RAY_8M = QStringLiteral("蓝光8M");
} // namespace quality

// The streamer record every subsystem passes around: a plain value.
struct UserInfo
{
    // Quality name -> pull address. Douyin may leave keys of its own beside the quality names.
    using QualityUrls = std::map<QString, QString>;

    UserInfo() = default;
    explicit UserInfo(int platform_) : platform(platform_) {}
    explicit UserInfo(PlatformType platform_) : platform(static_cast<int>(platform_)) {}

    std::int64_t id = 0; // row id in the streamer table; 0 until stored
    int platform = 0;    // a PlatformType value
    QString nickname;
    QString user_id;
    QString sec_uid;
    QString web_rid;
    QString unique_id;
    QString avatar_url;
    std::optional<QByteArray> avatar;
    QString room_title;
    // The room's cover picture while live: an https address from the platform's answer, or empty.
    QString room_cover;
    QString remark;
    // Absent or empty: the streamer is not live.
    std::optional<QualityUrls> flv_pull_url;
    QString create_time; // "yyyy-MM-dd HH:mm:ss"
    std::int64_t sort = 0;

    bool isLive() const { return flv_pull_url && !flv_pull_url->empty(); }

    // platform, nickname, user_id, sec_uid, web_rid, unique_id, avatar_url, room_title, remark,
    // flv_pull_url (an object, or null when absent), in this order.
    nlohmann::ordered_json to_dict() const;
};

// The longest outside texts a record keeps, in UTF-16 code units: a name or remark no person
// writes longer, a room title of a long sentence or two. Longer ones are cut on the way in (a
// lookup's record, a stored row), so that a stored row and every view of it stay small.
namespace text_limits {
constexpr int kNickname = 256;
constexpr int kRemark = 256;
constexpr int kTitle = 1024;
// A cover address longer than this is no picture's address: it is dropped, not cut.
constexpr int kCoverUrl = 2048;

// The text cut to at most `limit` code units, never inside a surrogate pair.
QString capped(const QString &text, int limit);
// The record's nickname, remark and room title cut to their limits; a cover address over its
// limit is dropped.
void capTexts(UserInfo &info);
} // namespace text_limits

Q_DECLARE_METATYPE(UserInfo)
