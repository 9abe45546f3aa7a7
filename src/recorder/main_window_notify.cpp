// What the window tells while it is not looked at: desktop notices of the tasks' events, the
// webhooks, the tray icon's mark and tooltip, and the tray's menu.

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPainter>
#include <QRegularExpression>

#include "base/mylog.h"
#include "base/share_data.h"
#include "base/util.h"
#include "custom_listwidgetitem.h"
#include "db/user_table.h"
#include "desktop_notifier.h"
#include "desktop_open.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "notify/task_notifications.h"
#include "record/download_thread.h"

void MainWindow::followTask(DownloadThread *task)
{
    if (!m_notifications) {
        m_notifications = new TaskNotifications(this);
        m_notifications->setListener([this](const NotifyEvent &event) { onTaskEvent(event); });
    }
    m_notifications->follow(task);
}

void MainWindow::setDesktopNotifier(std::unique_ptr<DesktopNotifier> notifier)
{
    m_desktop = std::move(notifier);
}

void MainWindow::onTaskEvent(const NotifyEvent &event)
{
    // 开播 has its notice from the card (with the avatar, as 开播提醒 says); 结束 shows on the card.
    switch (event.kind) {
    case NotifyEvent::Kind::Saved: {
        m_lastErrorNotice.remove(event.streamerId);
        const QString text = QStringLiteral("%1：%2（%3，%4）")
                                 .arg(event.nickname, QFileInfo(event.path).fileName(),
                                      convert_bytes_to_unit(static_cast<std::uint64_t>(qMax<qint64>(event.size, 0))),
                                      convert_time(static_cast<std::int64_t>(event.duration)));
        showNotice(QStringLiteral("已保存"), text);
        break;
    }
    case NotifyEvent::Kind::Error: {
        // "网络异常，5 秒后重试" and "…10 秒后重试" are one problem.
        QString key = event.reason;
        key.replace(QRegularExpression(QStringLiteral("\\d+")), QStringLiteral("#"));
        if (m_lastErrorNotice.value(event.streamerId) == key)
            break;
        m_lastErrorNotice.insert(event.streamerId, key);
        showNotice(QStringLiteral("出错"), QStringLiteral("%1：%2").arg(event.nickname, event.reason));
        break;
    }
    case NotifyEvent::Kind::Ended:
        m_lastErrorNotice.remove(event.streamerId);
        break;
    case NotifyEvent::Kind::Live:
        break;
    }
}

void MainWindow::showTrayMessage(const QString &title, const QString &text, const QIcon &icon)
{
    if (icon.isNull())
        tray->showMessage(title, text, QSystemTrayIcon::Information);
    else
        tray->showMessage(title, text, icon);
}

void MainWindow::updateTrayIcon(bool recording)
{
    if (recording == m_trayMarked)
        return;
    m_trayMarked = recording;
    QPixmap pixmap(QStringLiteral(":/png/res/images/Korvane48.png"));
    if (recording && !pixmap.isNull()) {
        // A red dot at the lower right, as a recorder's red light.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal d = pixmap.width() * 0.42;
        const QRectF dot(pixmap.width() - d - 1, pixmap.height() - d - 1, d, d);
        painter.setPen(QPen(Qt::white, pixmap.width() / 24.0));
        painter.setBrush(QColor(0xE5, 0x39, 0x35));
        painter.drawEllipse(dot);
    }
    tray->setIcon(QIcon(pixmap));
}

QMenu *MainWindow::trayMenu()
{
    if (!m_trayMenu) {
        m_trayMenu = new QMenu(this);
        QAction *toggle = m_trayMenu->addAction(QString());
        toggle->setObjectName(QStringLiteral("action_trayToggle"));
        connect(toggle, &QAction::triggered, this, &MainWindow::showOrHide);
        m_trayMenu->addSeparator();
        QAction *stopAll = m_trayMenu->addAction(QStringLiteral("全部停止"));
        stopAll->setObjectName(QStringLiteral("action_trayStopAll"));
        connect(stopAll, &QAction::triggered, this, &MainWindow::trayStopAll);
        QAction *folder = m_trayMenu->addAction(QStringLiteral("打开保存目录"));
        folder->setObjectName(QStringLiteral("action_trayOpenSaveFolder"));
        connect(folder, &QAction::triggered, this, &MainWindow::openSaveFolder);
        m_trayMenu->addSeparator();
        QAction *quit = m_trayMenu->addAction(QStringLiteral("退出"));
        quit->setObjectName(QStringLiteral("action_trayQuit"));
        connect(quit, &QAction::triggered, this, &QWidget::close);
    }
    const bool hidden = isHidden() || isMinimized();
    m_trayMenu->findChild<QAction *>(QStringLiteral("action_trayToggle"))
        ->setText(hidden ? QStringLiteral("显示主界面") : QStringLiteral("隐藏主界面"));
    m_trayMenu->findChild<QAction *>(QStringLiteral("action_trayStopAll"))->setEnabled(shareData.currentRunCount() > 0);
    return m_trayMenu;
}

void MainWindow::trayStopAll()
{
    btn_stopAll();
}

void MainWindow::openSaveFolder()
{
    const QString path = config.basic().savePath;
    QDir().mkpath(path);
    const QString error = openLocalPath(path);
    if (!error.isEmpty())
        MsgBox(this, QStringLiteral("提示"),
               QStringLiteral("无法打开保存目录 %1：%2").arg(QDir::toNativeSeparators(path), error),
               QDialogButtonBox::Ok, QStyle::SP_MessageBoxWarning);
}

QString MainWindow::quitQuestion()
{
    QString text = QStringLiteral("有任务在运行中。退出会先停止全部任务，并把正在录制的片段保存完整（可能需要几秒）");
    if (config.basic().resumeMonitor)
        text += QStringLiteral("，下次启动时会重新开启这些监控");
    return text + QStringLiteral("。是否要退出？");
}

void MainWindow::switchAllOff()
{
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        CustomListWidgetItem *card = cardOf(ui->listWidget->item(i));
        if (card && (card->isSwitchOn() || card->hasTask()))
            card->switchOff();
    }
    // Switches still to be turned on at start are the user's too.
    if (m_resumeIds.isEmpty())
        return;
    try {
        UserTable table;
        for (qint64 id : qAsConst(m_resumeIds))
            table.setMonitor(id, false);
        table.close();
    } catch (const std::exception &e) {
        Logout("保存监控开关失败：{}", QString::fromUtf8(e.what()));
    }
    m_resumeIds.clear();
}
