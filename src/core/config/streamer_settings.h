#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct VideoSplit;

// The choices of basic.resolution, best first, as the settings dialog offers them.
const QStringList &qualityChoices();

// What the split settings accept: minutes of a time split, megabytes of a size split, and the
// segments of one broadcast (0: no limit).
namespace split_limits {
constexpr int minTime = 1;
constexpr int maxTime = 600;
constexpr int minFileSize = 1;
constexpr int maxFileSize = 102400;
constexpr int maxSplitCount = 9999;
} // namespace split_limits

// What one streamer records differently from the settings file (the streamer row's `settings`
// column). Every field left unset follows the settings file as it stands at each use.
struct StreamerSettings
{
    // One of qualityChoices().
    std::optional<QString> resolution;
    // An absolute folder that takes the place of basic.savePath; the platform and streamer folders
    // are made inside it as in the global one.
    std::optional<QString> savePath;
    // The split mode (0 none, 1 by time, 2 by size) with the value of its mode.
    struct Split
    {
        int type = 0;
        int time = 10;      // minutes, for type 1
        int fileSize = 100; // MB, for type 2
        bool operator==(const Split &o) const { return type == o.type && time == o.time && fileSize == o.fileSize; }
    };
    std::optional<Split> split;
    std::optional<int> maxSplitCount;

    bool isEmpty() const { return !resolution && !savePath && !split && !maxSplitCount; }
    bool operator==(const StreamerSettings &o) const
    {
        return resolution == o.resolution && savePath == o.savePath && split == o.split &&
               maxSplitCount == o.maxSplitCount;
    }
    bool operator!=(const StreamerSettings &o) const { return !(*this == o); }

    // The stored text: a JSON object of the fields that are set (the settings file's key names);
    // empty when none is.
    QString toText() const;
    // A stored text read back. A field that is missing, of another type or outside what the
    // settings dialog accepts is left unset; a text that is no JSON object sets nothing.
    static StreamerSettings fromText(const QString &text);

    // The settings in effect for this streamer, over the global ones.
    QString resolutionOver(const QString &global) const { return resolution.value_or(global); }
    QString saveRootOver(const QString &global) const { return savePath.value_or(global); }
    VideoSplit splitOver(const VideoSplit &global) const;

    // One line per field that is set, in the user's words ("画质：超清").
    QStringList describe() const;
};
