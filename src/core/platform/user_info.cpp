#include "user_info.h"

nlohmann::ordered_json UserInfo::to_dict() const
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["platform"] = platform;
    out["nickname"] = nickname.toStdString();
    out["user_id"] = user_id.toStdString();
    out["sec_uid"] = sec_uid.toStdString();
    out["web_rid"] = web_rid.toStdString();
    out["unique_id"] = unique_id.toStdString();
    out["avatar_url"] = avatar_url.toStdString();
    out["room_title"] = room_title.toStdString();
    out["remark"] = remark.toStdString();
    if (flv_pull_url) {
        nlohmann::ordered_json urls = nlohmann::ordered_json::object();
        for (const auto &[name, url] : *flv_pull_url)
            urls[name.toStdString()] = url.toStdString();
        out["flv_pull_url"] = std::move(urls);
    } else {
        out["flv_pull_url"] = nullptr;
    }
    return out;
}

namespace text_limits {

QString capped(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    int cut = limit;
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

void capTexts(UserInfo &info)
{
    info.nickname = capped(info.nickname, kNickname);
    info.remark = capped(info.remark, kRemark);
    info.room_title = capped(info.room_title, kTitle);
    if (info.room_cover.size() > kCoverUrl)
        info.room_cover.clear();
}

} // namespace text_limits
