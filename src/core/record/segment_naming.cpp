#include "segment_naming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>
#include <algorithm>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/mylog.h"
#include "base/util.h"
#include "config/config_manager.h"
#include "platform/platform_type.h"

QString platformFolderName(int platform)
{
    switch (platform) {
    case static_cast<int>(PlatformType::DOUYIN):
        return QStringLiteral("抖音");
    case static_cast<int>(PlatformType::KUAISHOU):
        return QStringLiteral("快手");
    case static_cast<int>(PlatformType::HUYA):
        return QStringLiteral("虎牙");
    default:
        return QString();
    }
}

QString streamerFolderId(const UserInfo &info)
{
    for (const QString *id : {&info.unique_id, &info.user_id, &info.web_rid, &info.sec_uid})
        if (!safe_path_name(*id).isEmpty())
            return *id;
    return QString();
}

QString streamerFolderName(const QString &nickname, const QString &id)
{
    const QString safe_id = safe_path_name(id);
    return fitName(safe_path_name(keep_alphanumeric_and_chinese(nickname)) + QLatin1Char('_') + safe_id,
                   safe_id.size() + 1);
}

QString makeSaveFileName(const QString &rule, const QString &nickname, const QString &room_title,
                         const QString &extension, const QDateTime &at)
{
    QString name = rule;
    name.replace(QStringLiteral("$nickname"), nickname);
    name.replace(QStringLiteral("$date"), formatDateTime(at, QStringLiteral("yyyy-MM-dd")));
    name.replace(QStringLiteral("$time"), formatDateTime(at, QStringLiteral("HHmmss")));
    name.replace(QStringLiteral("$title"), keep_alphanumeric_and_chinese(room_title));
    return name + QLatin1Char('.') + extension;
}

QString fitName(const QString &name, int kept_tail)
{
    const QVector<uint> chars = name.toUcs4();
    const int tail_start = std::max(0, chars.size() - std::max(kept_tail, 0));
    const auto bytesOf = [](uint c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
    int tail_bytes = 0;
    for (int i = tail_start; i < chars.size(); ++i)
        tail_bytes += bytesOf(chars[i]);
    int head_bytes = 0;
    for (int i = 0; i < tail_start; ++i)
        head_bytes += bytesOf(chars[i]);
    if (head_bytes + tail_bytes <= kMaxNameBytes)
        return name;
    // A tail that alone is too long is cut like the rest: a name that fits beats one that cannot be made.
    const int budget = std::max(0, kMaxNameBytes - tail_bytes);
    QVector<uint> kept;
    int used = 0;
    for (int i = 0; i < tail_start && used + bytesOf(chars[i]) <= budget; ++i) {
        used += bytesOf(chars[i]);
        kept.append(chars[i]);
    }
    for (int i = tail_start; i < chars.size() && used + bytesOf(chars[i]) <= kMaxNameBytes; ++i) {
        used += bytesOf(chars[i]);
        kept.append(chars[i]);
    }
    return QString::fromUcs4(kept.constData(), kept.size());
}

QString uniqueFilePath(const QString &dir, const QString &name)
{
    const QDir folder(dir);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    QString path = folder.filePath(fitName(base + ext, ext.size()));
    if (!QFileInfo::exists(path))
        return path;
    for (int i = 1;; ++i) {
        const QString tail = QStringLiteral("_%1%2").arg(i).arg(ext);
        path = folder.filePath(fitName(base + tail, tail.size()));
        if (!QFileInfo::exists(path))
            return path;
    }
}

QString segmentFileName(const QString &nickname, const QString &room_title, const QDateTime &segment_start,
                        const QString &extension)
{
    const BasicSetting basic = config.basic();
    return makeSaveFileName(basic.renameRule, nickname, room_title,
                            extension.isEmpty() ? basic.saveFileType : extension, segment_start);
}

QString keepLeftoverCache(const QString &cache_path)
{
    const QFileInfo cache(cache_path);
    if (cache.isSymLink() || !cache.isFile() || cache.size() == 0)
        return QString();
    const QString name =
        formatDateTime(cache.lastModified(), QStringLiteral("yyyy-MM-dd_HHmmss")) + QStringLiteral(".flv");
    const QString kept = uniqueFilePath(cache.absolutePath(), name);
    if (!QFile::rename(cache_path, kept)) {
        Logout("残留缓存文件无法保留 {}", QDir::toNativeSeparators(cache_path));
        return QString();
    }
    Logout("发现残留缓存文件，已保留为 {}", QDir::toNativeSeparators(kept));
    return kept;
}

#ifndef _WIN32
namespace {

// Another user than this one and root: someone who could have planted what is there.
bool foreignOwner(uid_t owner)
{
    return owner != ::geteuid() && owner != 0;
}

// A folder whose entries anyone may rename or replace: world-writable without the sticky bit.
bool openToAll(const QString &folder)
{
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    return (st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX);
}

QString parentOf(const QString &path)
{
    return QFileInfo(QDir::cleanPath(QDir(path).absolutePath())).path();
}

} // namespace
#endif

QString foreignFolderText(const QString &dir)
{
#ifdef _WIN32
    Q_UNUSED(dir)
    return QString();
#else
    const QString shown = QDir::toNativeSeparators(dir);
    struct stat st;
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return QStringLiteral("无法创建文件夹：%1").arg(shown);
    if (openToAll(parentOf(dir)))
        return QStringLiteral("文件夹所在的目录谁都可以改动，不在其中录制：%1").arg(shown);
    if (S_ISLNK(st.st_mode)) {
        // A folder moved elsewhere with a link of the user's own is followed; a link someone else
        // made could send the recording anywhere.
        if (foreignOwner(st.st_uid))
            return QStringLiteral("文件夹是其他用户的链接，不在其中录制：%1").arg(shown);
        const QString target = QFileInfo(dir).canonicalFilePath();
        if (target.isEmpty() || ::stat(QFile::encodeName(target).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return QStringLiteral("无法创建文件夹：%1").arg(shown);
        if (openToAll(parentOf(target)))
            return QStringLiteral("文件夹所在的目录谁都可以改动，不在其中录制：%1").arg(shown);
    }
    if (foreignOwner(st.st_uid))
        return QStringLiteral("文件夹不属于当前用户，不在其中录制：%1").arg(shown);
    return QString();
#endif
}
