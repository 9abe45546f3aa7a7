#include "installer_launch.h"

#include <QDesktopServices>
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
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#endif
}
