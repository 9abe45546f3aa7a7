#include "updater_launch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

UpdaterStarter &starterHook()
{
    static UpdaterStarter hook;
    return hook;
}

} // namespace

QString updaterProgramPath()
{
#ifdef _WIN32
    const QString name = QStringLiteral("Upgrade.exe");
#else
    const QString name = QStringLiteral("Upgrade");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

void setUpdaterStarter(UpdaterStarter starter)
{
    starterHook() = std::move(starter);
}

bool startUpdater(const QString &program, const QStringList &arguments, QString *error)
{
    if (starterHook())
        return starterHook()(program, arguments, error);
    const QFileInfo info(program);
    if (!info.isFile()) {
        *error = QStringLiteral("找不到升级程序：") + QDir::toNativeSeparators(program);
        return false;
    }
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!process.startDetached()) {
        *error =
            QStringLiteral("无法启动升级程序：%1（%2）").arg(QDir::toNativeSeparators(program), process.errorString());
        return false;
    }
    return true;
}
