// Monitoring that outlives the program: the switches left on at the last run are turned on again.
#include <QListWidget>
#include <QTimer>
#include <exception>

#include "base/mylog.h"
#include "base/share_data.h"
#include "config/config_manager.h"
#include "cookies/cookie_manager.h"
#include "custom_listwidgetitem.h"
#include "db/user_table.h"
#include "main_window.h"

namespace {

// Four starts a second, so that twenty streamers do not make their first checks in one burst.
constexpr int kResumeStepMs = 250;

} // namespace

void MainWindow::resumeMonitoring()
{
    if (!config.basic().resumeMonitor)
        return;
    QList<UserInfo> streamers;
    try {
        UserTable table;
        streamers = table.monitoredStreamers();
        table.close();
    } catch (const std::exception &e) {
        Logout("读取监控开关失败：{}", QString::fromUtf8(e.what()));
        return;
    }
    for (const UserInfo &info : qAsConst(streamers))
        m_resumeIds << info.id;
    if (m_resumeIds.isEmpty())
        return;
    Logout("恢复监控：{} 个主播", m_resumeIds.size());
    QTimer::singleShot(0, this, &MainWindow::resumeNext);
}

void MainWindow::resumeNext()
{
    if (m_resumeIds.isEmpty())
        return;
    const qint64 id = m_resumeIds.takeFirst();
    QListWidgetItem *item = nullptr;
    for (int i = 0; i < ui->listWidget->count() && !item; ++i) {
        if (ui->listWidget->item(i)->data(userinfo_role).value<UserInfo>().id == id)
            item = ui->listWidget->item(i);
    }
    if (item) {
        // A card further down the list than the first screens is made now.
        attachCard(item);
        CustomListWidgetItem *card = cardOf(item);
        if (card && !card->hasTask() && !card->isSwitchOn()) {
            // Refusals that the switch would show as a message box, once per card, end the resume
            // with a log line instead; the flags stay for the next start.
            const int limit = config.basic().maxMonitored;
            if (cookieManager.getCookieCount() == 0 || shareData.currentRunCount() >= limit) {
                Logout("恢复监控停止：{} 个主播未恢复（Cookie 池为空或已达 {} 个任务）", m_resumeIds.size() + 1, limit);
                m_resumeIds.clear();
                return;
            }
            card->switchOn();
        }
    }
    if (!m_resumeIds.isEmpty())
        QTimer::singleShot(kResumeStepMs, this, &MainWindow::resumeNext);
}
