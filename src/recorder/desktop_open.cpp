#include "desktop_open.h"

#include <QDir>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs the definitions of windows.h.
#include <shellapi.h>
#else
#include <QDesktopServices>
#endif

namespace {

DesktopOpenHook &hook()
{
    static DesktopOpenHook h;
    return h;
}

#ifdef _WIN32
QString lastErrorText(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text =
        n ? QString::fromWCharArray(buffer, static_cast<int>(n)).trimmed() : QStringLiteral("错误代码 %1").arg(code);
    if (buffer)
        LocalFree(buffer);
    return text;
}
#endif

} // namespace

void setDesktopOpenHook(DesktopOpenHook h)
{
    hook() = std::move(h);
}

QString openLocalPath(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("路径为空");
    const QFileInfo info(path);
    const QString absolute = QDir::cleanPath(info.absoluteFilePath());
    if (!info.exists())
        return QStringLiteral("找不到“%1”").arg(QDir::toNativeSeparators(absolute));
    const QUrl url = QUrl::fromLocalFile(absolute);
    if (hook())
        return hook()(url) ? QString() : QStringLiteral("无法打开“%1”").arg(QDir::toNativeSeparators(absolute));
#ifdef _WIN32
    const std::wstring native = QDir::toNativeSeparators(absolute).toStdWString();
    const auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", native.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32)
        return QString();
    return QStringLiteral("无法打开“%1”：%2").arg(QDir::toNativeSeparators(absolute), lastErrorText(GetLastError()));
#else
    if (QDesktopServices::openUrl(url))
        return QString();
    return QStringLiteral("无法打开“%1”：桌面没有可用的程序").arg(absolute);
#endif
}
