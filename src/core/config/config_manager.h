#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <mutex>
#include <optional>

#include "base/share_data.h"

// Plain data as the settings file holds it. A map keeps its keys in the order they are written;
// a QVariant holding a SettingsDict is a nested map, a QVariantList a list, and scalars are
// QString, qlonglong, double, bool or a null QVariant.
using SettingsDict = QList<QPair<QString, QVariant>>;
Q_DECLARE_METATYPE(SettingsDict)

struct BasicSetting
{
    int checkSpan = 20;
    QString savePath; // the data folder's "data" folder
    QString resolution = QStringLiteral("蓝光");
    int concurrencyTask = 5;
    QString saveFileType = QStringLiteral("mp4");
    QString renameRule = QStringLiteral("$date_$time");
    int closeType = 0;
    bool contMonitor = true;
    // At start the window turns on the switch of every streamer whose monitoring flag is stored on.
    bool resumeMonitor = true;
    // How many streamers are monitored at once at most (the window's switches, korvane-cli watch).
    int maxMonitored = 20;
    // Below this much free space in the save folder (MiB) a recording ends its segment and waits
    // for room; 0 turns the guard off.
    int minFreeSpaceMB = 1024;

    BasicSetting();
    SettingsDict to_dict() const;
    // Keys absent from the map keep their defaults; a value of the wrong type keeps the default
    // too and is named in *problems. No clamping here: load_config clamps.
    static BasicSetting from_dict(const SettingsDict &map, QStringList *problems = nullptr);
};

struct ReminderSetting
{
    bool soundReminder = true;
    bool liveReminder = true;

    SettingsDict to_dict() const;
    static ReminderSetting from_dict(const SettingsDict &map, QStringList *problems = nullptr);
};

struct WindowPos
{
    int width = 1048;
    int height = 600;
    bool isMaximized = false;

    SettingsDict to_dict() const;
    static WindowPos from_dict(const SettingsDict &map, QStringList *problems = nullptr);
};

struct VideoSplit
{
    int videoSplitType = 1;
    int videoSplitTime = 10;
    int videoSplitFileSize = 100;
    // Segments of one broadcast after which its recording ends; 0: no limit.
    int maxSplitCount = 0;

    SettingsDict to_dict() const;
    static VideoSplit from_dict(const SettingsDict &map, QStringList *problems = nullptr);
};

// The bounds of basic.maxMonitored; load_config clamps to them.
constexpr int maxMonitoredLimit = 500;
// Where events are posted (the `notify` section).
struct NotifySetting
{
    QStringList webhooks; // http(s) addresses, each sent a JSON body per event

    SettingsDict to_dict() const;
    static NotifySetting from_dict(const SettingsDict &map, QStringList *problems = nullptr);
};

// A settings file larger than this is not read at all.
constexpr qint64 maxSettingsFileSize = 1024 * 1024;

// The settings file's bytes as UTF-8 without a byte order mark, or nothing when they are not
// text this program can decode (on Windows, bytes that are not UTF-8 are read in the system's
// ANSI code page, as its editors save them).
std::optional<QByteArray> settings_text_as_utf8(QByteArray bytes);

// Reads a YAML file as plain data. A missing file gives an empty map, an empty document a null
// QVariant. A file that cannot be read, is over maxSettingsFileSize, does not decode or does not
// parse gives a null QVariant and the reason in *error.
QVariant read_yaml(const QString &path, QString *error = nullptr);
// The YAML text of `data`: block style, keys in the given order, non-ASCII written as itself.
QByteArray yaml_text(const QVariant &data);
// Writes yaml_text(data) to a temporary file beside `path` and renames it over `path`, so the
// old file stays whole when anything fails. False and the reason in *error on failure.
bool write_yaml(const QString &path, const QVariant &data, QString *error = nullptr);

// The settings object. Any thread may read a section at any time (each getter returns a copy
// taken under a lock); only the GUI thread replaces sections and saves.
class ConfigManager final
{
public:
    ConfigManager();

    QString filename;

    // Replaces all four sections from the file, then clamps checkSpan (at least 15) and
    // concurrencyTask (at most 10). What cannot be used takes its default, with a log line.
    void load_config();
    // The file name and the defaults computed again for the data folder shareData now names (after
    // --data-dir); before anything is loaded.
    void useDataDir();
    // For a program that runs for long (korvane-cli watch) and reads the file again when it changes:
    // as load_config, except that a file that cannot be read or parsed leaves every setting as it
    // is; its text is then copied to config.yml.bad, and false returned with the reason in *error.
    bool reload_config(QString *error = nullptr);
    bool save_config(QString *error = nullptr);
    bool loaded() const;

    BasicSetting basic() const;
    ReminderSetting reminder() const;
    WindowPos window() const;
    VideoSplit video_split() const;
    NotifySetting notify() const;

    void setBasic(const BasicSetting &value);
    void setReminder(const ReminderSetting &value);
    void setWindow(const WindowPos &value);
    void setVideoSplit(const VideoSplit &value);
    void setNotify(const NotifySetting &value);

    // What the next save writes: the sections basic, reminder, window, videoSplit, notify in this order.
    SettingsDict to_dict() const;
    QByteArray to_yaml() const;

private:
    mutable std::mutex m_lock;
    bool m_loaded = false;
    // The file held something that could not be used; it is copied aside before a save replaces it.
    bool m_keepAside = false;
    BasicSetting m_basic;
    ReminderSetting m_reminder;
    WindowPos m_window;
    VideoSplit m_videoSplit;
    NotifySetting m_notify;
};

inline ConfigManager config;

// For a program's main, before its application object: takes --data-dir DIR out of the arguments
// (takeDataDirOption) and points shareData and config at that folder. False, with the reason on
// standard error under the program's name, on a bad option.
bool applyDataDirOption(const char *program, int &argc, char **argv);
