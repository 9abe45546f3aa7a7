#include "main_helper.h"

#include <QDir>
#include <QSaveFile>
#include <exception>
#include <memory>
#include <stdexcept>

#include "base/data_dir.h"
#include "base/mylog.h"
#include "base/share_data.h"
#include "base/util.h"
#include "platform/endpoints.h"
#include "platform/live_platform.h"

namespace {

const QString kNotice = QStringLiteral("提示");
const QString kWarning = QStringLiteral("警告");

void tell(ResolveNotifier &parent, const QString &text)
{
    parent.notify(kNotice, text, ResolveNotifier::Icon::Information);
}

// The user id names the avatar file, so it must stay a plain file name inside the avatar folder
// on every system.
void checkAvatarName(const QString &user_id)
{
    if (!user_id.isEmpty() && !is_safe_path_name(user_id))
        throw std::runtime_error(QStringLiteral("主播编号不能用作头像文件名：%1").arg(user_id).toStdString());
}

// What the Douyin live-room page gives for a room that is not live: the platform and nothing
// else. Stored, it could never be looked up again.
bool namesNobody(const UserInfo &info)
{
    return info.nickname.isEmpty() && info.user_id.isEmpty() && info.sec_uid.isEmpty() && info.web_rid.isEmpty() &&
           info.unique_id.isEmpty();
}

void storeAvatar(const QString &user_id, const QByteArray &data)
{
    QDir dir(shareData.avatar_dir);
    if (!dir.exists() && !makePrivateDir(shareData.avatar_dir))
        throw std::runtime_error(QStringLiteral("无法创建头像文件夹：%1").arg(shareData.avatar_dir).toStdString());
    QSaveFile file(dir.filePath(user_id + QStringLiteral(".jpg")));
    if (!file.open(QIODevice::WriteOnly) || !keepPrivate(file) || file.write(data) != data.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("无法保存头像 %1：%2").arg(file.fileName(), file.errorString()).toStdString());
}

} // namespace

std::optional<UserInfo> get_userinfo(ResolveNotifier &parent, const QString &url, const QStringList &sec_uid_list)
{
    std::unique_ptr<LivePlatform> platform;
    if (url.contains(QLatin1String(endpoints::DOUYIN_DOMAIN)))
        platform = createPlatform(PlatformType::DOUYIN);
    else if (url.contains(QLatin1String(endpoints::KUAISHOU_DOMAIN)))
        platform = createPlatform(PlatformType::KUAISHOU);
    if (!platform) {
        tell(parent, QStringLiteral("不支持的链接格式！"));
        return std::nullopt;
    }

    parent.adapterReady(*platform);
    try {
        LookupResult result;
        const int kind = platform->checkUrlValid(url);
        switch (kind) {
        case 1:
            result = platform->getVideoInfoBySharelink(url);
            break;
        case 2: {
            const std::optional<QString> sec_uid = get_sec_uid_by_url(url);
            if (!sec_uid) {
                tell(parent, QStringLiteral("链接有误"));
                return std::nullopt;
            }
            if (sec_uid_list.contains(*sec_uid)) {
                tell(parent, QStringLiteral("添加失败，该主播已存在。"));
                return std::nullopt;
            }
            result = platform->getUserInfoByUserHomepage(QString(), url);
            break;
        }
        case 3:
            result = platform->getVideoInfo(url);
            if (result.first)
                result.first->create_time = getCurrentTime();
            break;
        default:
            tell(parent, QStringLiteral("链接有误"));
            return std::nullopt;
        }

        parent.lookupDone(kind, result);
        if (!result.first || namesNobody(*result.first)) {
            tell(parent, QStringLiteral("获取主播信息失败！"));
            return std::nullopt;
        }
        UserInfo info = std::move(*result.first);
        if (sec_uid_list.contains(info.sec_uid)) {
            tell(parent, QStringLiteral("添加失败，该主播已存在。 昵称是：%1").arg(info.nickname));
            return std::nullopt;
        }

        checkAvatarName(info.user_id);
        info.avatar = platform->down_avatar(info.avatar_url);
        if (info.avatar && parent.storesAvatar())
            storeAvatar(info.user_id, *info.avatar);
        return info;
    } catch (const std::exception &e) {
        Logout("get_userinfo 出现异常 {}", text_for_log(e.what()));
        parent.notify(kWarning, QString::fromStdString(e.what()), ResolveNotifier::Icon::Warning);
        return std::nullopt;
    }
}
