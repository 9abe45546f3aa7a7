#pragma once

#include <QString>

class QWidget;

// Registers both resource collections (res_rc, other_rc). Call once before the first window is
// built; further calls do nothing.
void initResources();

// Installs Qt's own simplified-Chinese translation from the bundle on the application.
// The result of loading is not examined.
void installQtTranslation();

// The whole text of a stylesheet resource, or an empty text if it cannot be opened.
QString readStylesheet(const QString &filename);

// Sets the stylesheet on `window` if the resource opens; otherwise leaves the window as it is.
// Returns whether it was set.
bool loadStylesheet(QWidget *window, const QString &filename);

inline QString flatStylesheetPath()
{
    return QStringLiteral(":/qss/res/style/flat.qss");
}
