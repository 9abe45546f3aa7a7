#include <QSignalBlocker>
#include <exception>

#include "base/share_data.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "update/version_check.h"
#include "updater_launch.h"

void MainWindow::menu_check_new_version()
{
    try {
        const auto [code, text] = check_new_version(shareData.version);
        if (code != 200) {
            // The service's own words: shown as they are.
            MsgBox(this, QStringLiteral("提示"), plainMessage(text));
            return;
        }
        if (MsgBox(this, QStringLiteral("提示"), QStringLiteral("发现新版本，是否要升级？"),
                   QDialogButtonBox::Ok | QDialogButtonBox::Cancel) != QMessageBox::Ok)
            return;
        handOffToUpdater(text);
    } catch (const std::exception &e) {
        MsgBox(this, QStringLiteral("出错了"), plainMessage(QString::fromUtf8(e.what())));
    }
}

void MainWindow::handOffToUpdater(const QString &updateParams)
{
    // The normal closing, running-tasks question included. Its announcement that the program may
    // end waits until the updater has been started, so that a failure can still be shown.
    bool closed = false;
    {
        const QSignalBlocker holdBack(this);
        closed = close();
    }
    if (!closed)
        return;
    QString error;
    if (!startUpdater(updaterProgramPath(), {QStringLiteral("--update_params"), updateParams}, &error))
        MsgBox(this, QStringLiteral("出错了"), plainMessage(error));
    emit signal_closed();
}
