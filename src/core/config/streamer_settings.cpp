#include "streamer_settings.h"

#include <QDir>

#include <nlohmann/json.hpp>

#include "config/config_manager.h"

namespace {

// Longer than any folder a file system takes: a stored text past it is no folder of the user's.
constexpr int kMaxPathLength = 4096;

std::optional<int> intIn(const nlohmann::json &object, const char *key, int low, int high)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    const auto value = it->get<long long>();
    if (value < low || value > high)
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<QString> textOf(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

const QStringList &qualityChoices()
{
    static const QStringList choices = {QStringLiteral("蓝光"), QStringLiteral("超清"), QStringLiteral("高清"),
                                        QStringLiteral("标清")};
    return choices;
}

QString StreamerSettings::toText() const
{
    if (isEmpty())
        return QString();
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (resolution)
        out["resolution"] = resolution->toStdString();
    if (savePath)
        out["savePath"] = savePath->toStdString();
    if (split) {
        out["videoSplitType"] = split->type;
        if (split->type == 1)
            out["videoSplitTime"] = split->time;
        if (split->type == 2)
            out["videoSplitFileSize"] = split->fileSize;
    }
    if (maxSplitCount)
        out["maxSplitCount"] = *maxSplitCount;
    return QString::fromStdString(out.dump());
}

StreamerSettings StreamerSettings::fromText(const QString &text)
{
    StreamerSettings s;
    if (text.trimmed().isEmpty())
        return s;
    const nlohmann::json in = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!in.is_object())
        return s;
    if (const auto quality = textOf(in, "resolution"); quality && qualityChoices().contains(*quality))
        s.resolution = quality;
    if (const auto path = textOf(in, "savePath"); path && !path->isEmpty() && path->size() <= kMaxPathLength &&
                                                  QDir::isAbsolutePath(*path) && !path->contains(QChar(0)))
        s.savePath = QDir::cleanPath(*path);
    if (const auto type = intIn(in, "videoSplitType", 0, 2)) {
        Split split;
        split.type = *type;
        const auto time = intIn(in, "videoSplitTime", split_limits::minTime, split_limits::maxTime);
        const auto size = intIn(in, "videoSplitFileSize", split_limits::minFileSize, split_limits::maxFileSize);
        split.time = time.value_or(split.time);
        split.fileSize = size.value_or(split.fileSize);
        // A mode without a usable value of its own is no rule.
        if (split.type == 0 || (split.type == 1 && time) || (split.type == 2 && size))
            s.split = split;
    }
    s.maxSplitCount = intIn(in, "maxSplitCount", 0, split_limits::maxSplitCount);
    return s;
}

VideoSplit StreamerSettings::splitOver(const VideoSplit &global) const
{
    VideoSplit effective = global;
    if (split) {
        effective.videoSplitType = split->type;
        if (split->type == 1)
            effective.videoSplitTime = split->time;
        if (split->type == 2)
            effective.videoSplitFileSize = split->fileSize;
    }
    if (maxSplitCount)
        effective.maxSplitCount = *maxSplitCount;
    return effective;
}

QStringList StreamerSettings::describe() const
{
    QStringList lines;
    if (resolution)
        lines << QStringLiteral("画质：%1").arg(*resolution);
    if (savePath)
        lines << QStringLiteral("保存位置：%1").arg(QDir::toNativeSeparators(*savePath));
    if (split) {
        switch (split->type) {
        case 1:
            lines << QStringLiteral("分段：按时长，每 %1 分钟").arg(split->time);
            break;
        case 2:
            lines << QStringLiteral("分段：按文件大小，每 %1 MB").arg(split->fileSize);
            break;
        default:
            lines << QStringLiteral("分段：不分段");
            break;
        }
    }
    if (maxSplitCount)
        lines << QStringLiteral("最多分段：%1")
                     .arg(*maxSplitCount == 0 ? QStringLiteral("不限") : QString::number(*maxSplitCount));
    return lines;
}
