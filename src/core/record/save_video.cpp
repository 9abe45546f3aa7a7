#include "save_video.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include "base/mylog.h"
#include "base/util.h"

RemuxResult saveVideo(const QString &temp_filename, const QString &out_filename)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-i"), temp_filename, QStringLiteral("-c"), QStringLiteral("copy"), out_filename});
    if (!ffmpeg.waitForStarted(-1)) {
        Logout("ffmpeg 无法启动 {}，缓存文件保留 {}", ffmpeg.errorString(), QDir::toNativeSeparators(temp_filename));
        return RemuxResult::NotStarted;
    }
    ffmpeg.waitForFinished(-1);
    const bool clean = ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
    const QFileInfo out(out_filename);
    if (clean && out.exists() && out.size() > 0) {
        QFile::remove(temp_filename);
        return RemuxResult::Saved;
    }
    Logout("转封装失败 {}，缓存文件保留 {}", ffmpeg.exitCode(), QDir::toNativeSeparators(temp_filename));
    return RemuxResult::Failed;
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

QString uniqueFilePath(const QString &dir, const QString &name)
{
    const QDir folder(dir);
    QString path = folder.filePath(name);
    if (!QFileInfo::exists(path))
        return path;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int i = 1;; ++i) {
        path = folder.filePath(QStringLiteral("%1_%2%3").arg(base).arg(i).arg(ext));
        if (!QFileInfo::exists(path))
            return path;
    }
}

QString keepLeftoverCache(const QString &cache_path)
{
    const QFileInfo cache(cache_path);
    if (!cache.isFile() || cache.size() == 0)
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
