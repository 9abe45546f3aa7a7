#include "config_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextCodec>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include <yaml-cpp/yaml.h>

#include "base/data_dir.h"
#include "base/mylog.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

// A document nested deeper than this, or with more nodes, is not a settings file; aliases can
// make a small file expand without end.
constexpr int maxDepth = 32;
constexpr int maxNodes = 100000;

const QLatin1String sectionBasic("basic");
const QLatin1String sectionReminder("reminder");
const QLatin1String sectionWindow("window");
const QLatin1String sectionVideoSplit("videoSplit");
const QLatin1String sectionNotify("notify");

QVariant dictValue(const SettingsDict &dict)
{
    return QVariant::fromValue(dict);
}

bool isDict(const QVariant &v)
{
    return v.userType() == qMetaTypeId<SettingsDict>();
}

// The type an untagged plain scalar stands for. Booleans take the YAML 1.1 words as well, which
// people write by hand; everything that matches nothing else is text.
QVariant resolvePlain(const QString &text)
{
    static const QRegularExpression nullRe(QStringLiteral("^(|~|null|Null|NULL)$"));
    static const QRegularExpression trueRe(QStringLiteral("^(true|True|TRUE|yes|Yes|YES|on|On|ON)$"));
    static const QRegularExpression falseRe(QStringLiteral("^(false|False|FALSE|no|No|NO|off|Off|OFF)$"));
    static const QRegularExpression intRe(QStringLiteral("^[-+]?[0-9]+$"));
    static const QRegularExpression floatRe(QStringLiteral(
        "^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$|^[-+]?\\.(inf|Inf|INF)$|^\\.(nan|NaN|NAN)$"));
    if (nullRe.match(text).hasMatch())
        return {};
    if (trueRe.match(text).hasMatch())
        return true;
    if (falseRe.match(text).hasMatch())
        return false;
    if (intRe.match(text).hasMatch()) {
        bool ok = false;
        const qlonglong n = text.toLongLong(&ok);
        // Too large for 64 bits: kept as a number, but not one any integer setting can take.
        return ok ? QVariant(n) : QVariant(text.toDouble());
    }
    if (floatRe.match(text).hasMatch()) {
        QString t = text;
        t.remove(QLatin1Char('+'));
        if (t.endsWith(QLatin1String("inf"), Qt::CaseInsensitive))
            return t.startsWith(QLatin1Char('-')) ? -std::numeric_limits<double>::infinity()
                                                  : std::numeric_limits<double>::infinity();
        if (t.endsWith(QLatin1String("nan"), Qt::CaseInsensitive))
            return std::numeric_limits<double>::quiet_NaN();
        return t.toDouble();
    }
    return text;
}

QVariant toVariant(const YAML::Node &node, int depth, int &nodes)
{
    if (depth > maxDepth || ++nodes > maxNodes)
        throw std::runtime_error("document too deep or too large");
    switch (node.Type()) {
    case YAML::NodeType::Map: {
        SettingsDict dict;
        for (const auto &item : node) {
            if (!item.first.IsScalar())
                throw std::runtime_error("a map key that is not text");
            dict.append({QString::fromStdString(item.first.Scalar()), toVariant(item.second, depth + 1, nodes)});
        }
        return dictValue(dict);
    }
    case YAML::NodeType::Sequence: {
        QVariantList list;
        for (const auto &item : node)
            list.append(toVariant(item, depth + 1, nodes));
        return list;
    }
    case YAML::NodeType::Scalar: {
        const QString text = QString::fromStdString(node.Scalar());
        // "!" marks a quoted scalar: always text, so "15" in quotes is not a number.
        if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str")
            return text;
        return resolvePlain(text);
    }
    default:
        return {};
    }
}

void emitValue(YAML::Emitter &out, const QVariant &v)
{
    if (isDict(v)) {
        out << YAML::BeginMap;
        for (const auto &[key, value] : v.value<SettingsDict>()) {
            out << YAML::Key << key.toStdString() << YAML::Value;
            emitValue(out, value);
        }
        out << YAML::EndMap;
        return;
    }
    switch (static_cast<QMetaType::Type>(v.userType())) {
    case QMetaType::UnknownType:
        out << YAML::Null;
        return;
    case QMetaType::Bool:
        out << v.toBool();
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        out << v.toLongLong();
        return;
    case QMetaType::Double:
        out << v.toDouble();
        return;
    case QMetaType::QVariantList: {
        // An empty list on the key's own line ("key: []"), not on a line below it.
        if (v.toList().isEmpty())
            out << YAML::Flow;
        out << YAML::BeginSeq;
        for (const QVariant &item : v.toList())
            emitValue(out, item);
        out << YAML::EndSeq;
        return;
    }
    default:
        break;
    }
    const QString text = v.toString();
    // A text that would read back as a number, boolean or null is quoted so it stays text.
    if (resolvePlain(text).userType() != QMetaType::QString)
        out << YAML::DoubleQuoted;
    out << text.toStdString();
}

// Sets `field` from the value under `key` when `convert` accepts it; a value it refuses keeps the
// default and names the key in `problems`. An absent key changes nothing.
template <typename T, typename Convert>
void take(const SettingsDict &map, const QString &key, T &field, QStringList *problems, Convert convert)
{
    for (const auto &[k, v] : map) {
        if (k != key)
            continue;
        if (const std::optional<T> value = convert(v))
            field = *value;
        else if (problems)
            problems->append(key);
        return;
    }
}

void takeInt(const SettingsDict &map, const QString &key, int &field, QStringList *problems)
{
    take(map, key, field, problems, [](const QVariant &v) -> std::optional<int> {
        if (v.userType() == QMetaType::Int)
            return v.toInt();
        if (v.userType() == QMetaType::LongLong && v.toLongLong() >= std::numeric_limits<int>::min() &&
            v.toLongLong() <= std::numeric_limits<int>::max())
            return static_cast<int>(v.toLongLong());
        return std::nullopt;
    });
}

void takeBool(const SettingsDict &map, const QString &key, bool &field, QStringList *problems)
{
    take(map, key, field, problems, [](const QVariant &v) -> std::optional<bool> {
        return v.userType() == QMetaType::Bool ? std::optional<bool>(v.toBool()) : std::nullopt;
    });
}

void takeText(const SettingsDict &map, const QString &key, QString &field, QStringList *problems)
{
    take(map, key, field, problems, [](const QVariant &v) -> std::optional<QString> {
        return v.userType() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt;
    });
}

} // namespace

BasicSetting::BasicSetting() : savePath(QDir(shareData.data_dir).filePath(QStringLiteral("data"))) {}

SettingsDict BasicSetting::to_dict() const
{
    return {{QStringLiteral("checkSpan"), checkSpan},          {QStringLiteral("savePath"), savePath},
            {QStringLiteral("resolution"), resolution},        {QStringLiteral("concurrencyTask"), concurrencyTask},
            {QStringLiteral("saveFileType"), saveFileType},    {QStringLiteral("renameRule"), renameRule},
            {QStringLiteral("closeType"), closeType},          {QStringLiteral("contMonitor"), contMonitor},
            {QStringLiteral("resumeMonitor"), resumeMonitor},  {QStringLiteral("maxMonitored"), maxMonitored},
            {QStringLiteral("minFreeSpaceMB"), minFreeSpaceMB}};
}

BasicSetting BasicSetting::from_dict(const SettingsDict &map, QStringList *problems)
{
    BasicSetting s;
    takeInt(map, QStringLiteral("checkSpan"), s.checkSpan, problems);
    takeText(map, QStringLiteral("savePath"), s.savePath, problems);
    takeText(map, QStringLiteral("resolution"), s.resolution, problems);
    takeInt(map, QStringLiteral("concurrencyTask"), s.concurrencyTask, problems);
    takeText(map, QStringLiteral("saveFileType"), s.saveFileType, problems);
    takeText(map, QStringLiteral("renameRule"), s.renameRule, problems);
    takeInt(map, QStringLiteral("closeType"), s.closeType, problems);
    takeBool(map, QStringLiteral("contMonitor"), s.contMonitor, problems);
    takeBool(map, QStringLiteral("resumeMonitor"), s.resumeMonitor, problems);
    takeInt(map, QStringLiteral("maxMonitored"), s.maxMonitored, problems);
    takeInt(map, QStringLiteral("minFreeSpaceMB"), s.minFreeSpaceMB, problems);
    return s;
}

SettingsDict ReminderSetting::to_dict() const
{
    return {{QStringLiteral("soundReminder"), soundReminder}, {QStringLiteral("liveReminder"), liveReminder}};
}

ReminderSetting ReminderSetting::from_dict(const SettingsDict &map, QStringList *problems)
{
    ReminderSetting s;
    takeBool(map, QStringLiteral("soundReminder"), s.soundReminder, problems);
    takeBool(map, QStringLiteral("liveReminder"), s.liveReminder, problems);
    return s;
}

SettingsDict NotifySetting::to_dict() const
{
    QVariantList list;
    for (const QString &url : webhooks)
        list.append(url);
    return {{QStringLiteral("webhooks"), list}};
}

NotifySetting NotifySetting::from_dict(const SettingsDict &map, QStringList *problems)
{
    NotifySetting s;
    for (const auto &[key, value] : map) {
        if (key != QLatin1String("webhooks"))
            continue;
        // Nothing written after the key is no address; one address without a list is that one.
        if (!value.isValid())
            break;
        if (value.userType() == QMetaType::QString) {
            s.webhooks = QStringList{value.toString()};
            break;
        }
        bool usable = value.userType() == QMetaType::QVariantList;
        QStringList urls;
        for (const QVariant &item : value.toList()) {
            if (item.userType() != QMetaType::QString)
                usable = false;
            else if (!item.toString().trimmed().isEmpty())
                urls << item.toString().trimmed();
        }
        if (usable)
            s.webhooks = urls;
        else if (problems)
            problems->append(key);
        break;
    }
    return s;
}

SettingsDict WindowPos::to_dict() const
{
    return {{QStringLiteral("width"), width},
            {QStringLiteral("height"), height},
            {QStringLiteral("isMaximized"), isMaximized}};
}

WindowPos WindowPos::from_dict(const SettingsDict &map, QStringList *problems)
{
    WindowPos s;
    takeInt(map, QStringLiteral("width"), s.width, problems);
    takeInt(map, QStringLiteral("height"), s.height, problems);
    takeBool(map, QStringLiteral("isMaximized"), s.isMaximized, problems);
    return s;
}

SettingsDict VideoSplit::to_dict() const
{
    return {{QStringLiteral("videoSplitType"), videoSplitType},
            {QStringLiteral("videoSplitTime"), videoSplitTime},
            {QStringLiteral("videoSplitFileSize"), videoSplitFileSize},
            {QStringLiteral("maxSplitCount"), maxSplitCount}};
}

VideoSplit VideoSplit::from_dict(const SettingsDict &map, QStringList *problems)
{
    VideoSplit s;
    takeInt(map, QStringLiteral("videoSplitType"), s.videoSplitType, problems);
    takeInt(map, QStringLiteral("videoSplitTime"), s.videoSplitTime, problems);
    takeInt(map, QStringLiteral("videoSplitFileSize"), s.videoSplitFileSize, problems);
    takeInt(map, QStringLiteral("maxSplitCount"), s.maxSplitCount, problems);
    return s;
}

std::optional<QByteArray> settings_text_as_utf8(QByteArray bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return bytes;
#ifdef _WIN32
    // What a Windows editor saves as "ANSI": the system code page (GBK on a Chinese system).
    if (bytes.size() > 0) {
        const int wide = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.constData(), bytes.size(), nullptr, 0);
        if (wide > 0) {
            std::wstring text(static_cast<std::size_t>(wide), L'\0');
            if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.constData(), bytes.size(), text.data(), wide) ==
                wide)
                return QString::fromStdWString(text).toUtf8();
        }
    }
#endif
    return std::nullopt;
}

QVariant read_yaml(const QString &path, QString *error)
{
    if (!QFileInfo::exists(path))
        return dictValue({});
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    // Refused before anything is parsed: the parser's memory grows many times over the text.
    const QByteArray raw = file.read(maxSettingsFileSize + 1);
    if (raw.size() > maxSettingsFileSize) {
        if (error)
            *error = QStringLiteral("文件大于 %1 字节").arg(maxSettingsFileSize);
        return {};
    }
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return {};
    }
    // Text that does not decode would be read as something else and written back mangled.
    const std::optional<QByteArray> bytes = settings_text_as_utf8(raw);
    if (!bytes) {
        if (error)
            *error = QStringLiteral("文件不是 UTF-8 文本");
        return {};
    }
    try {
        const YAML::Node root = YAML::Load(bytes->toStdString());
        int nodes = 0;
        return toVariant(root, 0, nodes);
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return {};
    }
}

QByteArray yaml_text(const QVariant &data)
{
    YAML::Emitter out;
    out.SetOutputCharset(YAML::EmitNonAscii);
    out.SetBoolFormat(YAML::TrueFalseBool);
    out.SetMapFormat(YAML::Block);
    out.SetSeqFormat(YAML::Block);
    emitValue(out, data);
    QByteArray text(out.c_str(), static_cast<int>(out.size()));
    if (!text.endsWith('\n'))
        text.append('\n');
    return text;
}

bool write_yaml(const QString &path, const QVariant &data, QString *error)
{
    QSaveFile file(path);
    // Unbuffered: QSaveFile does not report a short write that happens in the final flush of its
    // buffer (a full disk), and commit() would then rename a cut-off file over the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !keepPrivate(file)) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    const QByteArray text = yaml_text(data);
    if (file.write(text) != text.size() || !file.flush() || !file.commit()) {
        if (error)
            *error = file.error() == QFileDevice::NoError ? QStringLiteral("写入不完整") : file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

ConfigManager::ConfigManager() : filename(QDir(shareData.data_dir).filePath(QStringLiteral("config.yml")))
{
    Logout("配置文件对象初始化");
}

void ConfigManager::load_config()
{
    QString error;
    const QVariant doc = read_yaml(filename, &error);
    bool unusable = false;
    if (!error.isEmpty()) {
        Logout("配置文件无法读取，使用默认设置：{}", error);
        unusable = true;
    } else if (doc.isValid() && !isDict(doc)) {
        Logout("配置文件的顶层不是映射，使用默认设置");
        unusable = true;
    }
    const SettingsDict top = isDict(doc) ? doc.value<SettingsDict>() : SettingsDict();

    // The map under a section's name; a section that is not a map counts as absent.
    auto section = [&](const QString &name) {
        for (const auto &[key, value] : top) {
            if (key != name)
                continue;
            if (isDict(value))
                return value.value<SettingsDict>();
            if (value.isValid()) {
                Logout("配置文件的 {} 部分不是映射，使用默认值", name);
                unusable = true;
            }
            break;
        }
        return SettingsDict();
    };
    // A section from its map; each value of the wrong type is logged and keeps its default.
    auto load = [&](const QString &name, auto from_dict) {
        QStringList problems;
        auto loaded = from_dict(section(name), &problems);
        for (const QString &key : problems)
            Logout("配置文件中 {}.{} 的值类型不对，使用默认值", name, key);
        if (!problems.isEmpty())
            unusable = true;
        return loaded;
    };
    BasicSetting basic = load(sectionBasic, &BasicSetting::from_dict);
    const ReminderSetting reminder = load(sectionReminder, &ReminderSetting::from_dict);
    const WindowPos window = load(sectionWindow, &WindowPos::from_dict);
    const VideoSplit videoSplit = load(sectionVideoSplit, &VideoSplit::from_dict);
    const NotifySetting notify = load(sectionNotify, &NotifySetting::from_dict);

    if (basic.checkSpan < 15)
        basic.checkSpan = 15;
    if (basic.concurrencyTask > 10)
        basic.concurrencyTask = 10;
    basic.maxMonitored = std::clamp(basic.maxMonitored, 1, maxMonitoredLimit);

    std::lock_guard<std::mutex> guard(m_lock);
    m_basic = basic;
    m_reminder = reminder;
    m_window = window;
    m_videoSplit = videoSplit;
    m_notify = notify;
    m_keepAside = unusable;
    m_loaded = true;
}

void ConfigManager::useDataDir()
{
    std::lock_guard<std::mutex> guard(m_lock);
    filename = QDir(shareData.data_dir).filePath(QStringLiteral("config.yml"));
    m_basic = BasicSetting();
}

bool applyDataDirOption(const char *program, int &argc, char **argv)
{
    QString error;
    if (!takeDataDirOption(argc, argv, &error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.toLocal8Bit().constData());
        return false;
    }
    shareData.useDataDir();
    config.useDataDir();
    return true;
}

bool ConfigManager::reload_config(QString *error)
{
    QString reason;
    read_yaml(filename, &reason);
    if (reason.isEmpty()) {
        load_config();
        return true;
    }
    // Keep what the user wrote, for them to mend; the settings in use stay.
    const QString aside = filename + QStringLiteral(".bad");
    QFile::remove(aside);
    if (!QFile::copy(filename, aside))
        reason += QStringLiteral("（无法保留为 %1）").arg(aside);
    else
        reason += QStringLiteral("（原文已保留为 %1）").arg(aside);
    if (error)
        *error = reason;
    return false;
}

bool ConfigManager::save_config(QString *error)
{
    if (m_keepAside && QFileInfo::exists(filename)) {
        // The user's file held values this program could not use; keep it for them before
        // it is replaced.
        const QString aside = filename + QStringLiteral(".bad");
        QFile::remove(aside);
        QFile source(filename);
        if (!source.copy(aside)) {
            const QString reason = QStringLiteral("无法保留原配置文件 %1：%2").arg(aside, source.errorString());
            Logout(reason);
            if (error)
                *error = reason;
            return false;
        }
        keepPrivate(aside);
        Logout("原配置文件已保留为 {}", aside);
    }
    QString reason;
    if (!write_yaml(filename, dictValue(to_dict()), &reason)) {
        reason = QStringLiteral("配置文件保存失败：%1").arg(reason);
        Logout(reason);
        if (error)
            *error = reason;
        return false;
    }
    m_keepAside = false;
    return true;
}

bool ConfigManager::loaded() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_loaded;
}

BasicSetting ConfigManager::basic() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_basic;
}

ReminderSetting ConfigManager::reminder() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reminder;
}

WindowPos ConfigManager::window() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_window;
}

VideoSplit ConfigManager::video_split() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_videoSplit;
}

NotifySetting ConfigManager::notify() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_notify;
}

void ConfigManager::setNotify(const NotifySetting &value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_notify = value;
}

void ConfigManager::setBasic(const BasicSetting &value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_basic = value;
}

void ConfigManager::setReminder(const ReminderSetting &value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_reminder = value;
}

void ConfigManager::setWindow(const WindowPos &value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_window = value;
}

void ConfigManager::setVideoSplit(const VideoSplit &value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_videoSplit = value;
}

SettingsDict ConfigManager::to_dict() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return {{sectionBasic, dictValue(m_basic.to_dict())},
            {sectionReminder, dictValue(m_reminder.to_dict())},
            {sectionWindow, dictValue(m_window.to_dict())},
            {sectionVideoSplit, dictValue(m_videoSplit.to_dict())},
            {sectionNotify, dictValue(m_notify.to_dict())}};
}

QByteArray ConfigManager::to_yaml() const
{
    return yaml_text(dictValue(to_dict()));
}
