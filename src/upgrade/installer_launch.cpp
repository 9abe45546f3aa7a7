#include "installer_launch.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs the definitions of windows.h.
#include <shellapi.h>
#endif

namespace {

InstallerStarter &starterHook()
{
    static InstallerStarter hook;
    return hook;
}

} // namespace

void setInstallerStarter(InstallerStarter starter)
{
    starterHook() = std::move(starter);
}

bool startInstaller(const QString &path)
{
    if (starterHook())
        return starterHook()(path);
#ifdef _WIN32
    const std::wstring file = path.toStdWString();
    const auto code =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return code > 32;
#else
    const QUrl url = QUrl::fromLocalFile(path);
    if (QDesktopServices::openUrl(url))
        return true;
    // A platform plugin without desktop services of its own (offscreen, some embedded ones) opens
    // nothing: hand the file to the desktop's opener as the desktop plugins do, as one argument.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromLatin1(url.toEncoded())});
#endif
}
