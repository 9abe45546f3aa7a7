#include "main_helper.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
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

bool onDomain(const QString &host, const char *domain)
{
    const QString d = QLatin1String(domain);
    return host == d || host.endsWith(QLatin1Char('.') + d);
}

constexpr char kHuyaDomain[] = "huya.com";

} // namespace

std::optional<PlatformType> platform_of_address(const QString &address)
{
    const QString host = QUrl(address).host().toLower();
    if (host.isEmpty())
        return std::nullopt;
    if (onDomain(host, endpoints::DOUYIN_DOMAIN))
        return PlatformType::DOUYIN;
    if (onDomain(host, endpoints::KUAISHOU_DOMAIN))
        return PlatformType::KUAISHOU;
    if (onDomain(host, kHuyaDomain))
        return PlatformType::HUYA;
    return std::nullopt;
}

QString accept_address(const QString &text)
{
    // An address is a run of the characters an address may hold; a share text's Chinese words,
    // brackets and blanks end it.
    static const QRegularExpression candidate(QStringLiteral("https?://[A-Za-z0-9\\-._~:/?#@!$&'()*+,;=%\\[\\]]+"),
                                              QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatchIterator it = candidate.globalMatch(text);
    while (it.hasNext()) {
        QString address = it.next().captured(0);
        // Punctuation that closes a sentence is no part of the address.
        while (!address.isEmpty() && QStringLiteral(".,;:!?)'").contains(address.back()))
            address.chop(1);
        if (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
            address = QStringLiteral("https://") + address.mid(7);
        const std::optional<PlatformType> platform = platform_of_address(address);
        if (!platform)
            continue;
        if (*platform == PlatformType::HUYA) {
            QUrl url(address);
            const QString host = url.host().toLower();
            if (host == QLatin1String("m.huya.com") || host == QLatin1String("huya.com"))
                url.setHost(QLatin1String(endpoints::HUYA_WEB_HOST));
            url.setQuery(QString());
            url.setFragment(QString());
            address = url.toString();
        }
        return address;
    }
    return QString();
}

std::optional<UserInfo> get_userinfo(ResolveNotifier &parent, const QString &url, const QStringList &sec_uid_list)
{
    const QString address = accept_address(url);
    const std::optional<PlatformType> type = platform_of_address(address);
    if (!type) {
        tell(parent, QStringLiteral("不支持的链接格式！"));
        return std::nullopt;
    }
    std::unique_ptr<LivePlatform> platform = createPlatform(*type);

    parent.adapterReady(*platform);
    try {
        LookupResult result;
        int kind = platform->checkUrlValid(address);
        // Huya rooms are looked up by their page; its video addresses name no room.
        if (*type == PlatformType::HUYA && kind != 3)
            kind = 0;
        switch (kind) {
        case 1:
            result = platform->getVideoInfoBySharelink(address);
            break;
        case 2: {
            const std::optional<QString> sec_uid = get_sec_uid_by_url(address);
            if (!sec_uid) {
                tell(parent, QStringLiteral("链接有误"));
                return std::nullopt;
            }
            if (sec_uid_list.contains(*sec_uid)) {
                tell(parent, QStringLiteral("添加失败，该主播已存在。"));
                return std::nullopt;
            }
            result = platform->getUserInfoByUserHomepage(QString(), address);
            break;
        }
        case 3:
            result = platform->getVideoInfo(address);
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
