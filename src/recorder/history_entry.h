#pragma once

#include <QDir>
#include <QVariant>

#include "config/config_manager.h"

// A history row's entry map (kept under MainWindow::history_role): the keys of a load or of a
// task's CREATE/UPDATE event, in their order.
inline const QVariant *findEntryValue(const SettingsDict &entry, QLatin1String key)
{
    for (const auto &pair : entry)
        if (pair.first == key)
            return &pair.second;
    return nullptr;
}

inline QVariant entryValue(const SettingsDict &entry, QLatin1String key)
{
    const QVariant *value = findEntryValue(entry, key);
    return value ? *value : QVariant();
}

// The saved file of an entry: its folder joined with its name; empty when nothing was saved.
inline QString entryFilePath(const SettingsDict &entry)
{
    const QString filename = entryValue(entry, QLatin1String("filename")).toString();
    if (filename.isEmpty())
        return QString();
    const QString path = entryValue(entry, QLatin1String("path")).toString();
    return path.isEmpty() ? filename : QDir(path).filePath(filename);
}

// The history's state column: "录制中", "完成", "已保存为 FLV", or "失败：" with the reason.
QString historyStateText(const SettingsDict &entry);
