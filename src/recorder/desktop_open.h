#pragma once

#include <QString>
#include <QUrl>
#include <functional>

// Opens a local file with the program the desktop associates with it, or a folder in the file
// manager. `path` is made absolute first. Returns an empty text on success, otherwise the reason.
QString openLocalPath(const QString &path);

// For tests: while a hook is set, the desktop is not asked; the hook gets the file URL that would
// have been opened and says whether opening worked. An empty function removes the hook.
using DesktopOpenHook = std::function<bool(const QUrl &url)>;
void setDesktopOpenHook(DesktopOpenHook hook);
