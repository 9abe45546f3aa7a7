#include "display_loss.h"

#include <QElapsedTimer>
#include <QList>
#include <QListWidget>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/mylog.h"
#include "custom_listwidgetitem.h"
#include "main_window.h"
#include "record/download_thread.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

std::atomic<MainWindow *> g_window{nullptr};
std::thread::id g_owner;
QtMessageHandler g_previous = nullptr;

// As long as the window's own close allows for the last segments.
constexpr unsigned long kWaitMs = 30000;

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previous)
        g_previous(type, context, message);
    if (type != QtWarningMsg || !DisplayLossGuard::isDisplayLost(message))
        return;
    // Only the window's own thread may touch its cards; elsewhere Qt's end goes on as it would.
    if (std::this_thread::get_id() != g_owner)
        return;
    MainWindow *window = g_window.exchange(nullptr);
    if (!window)
        return;
    Logout("与显示的连接已断开，程序将结束");
    if (DisplayLossGuard::finishTasks(*window, kWaitMs) == 0)
        return;
#ifndef _WIN32
    ::_exit(1);
#else
    std::_Exit(1);
#endif
}

} // namespace

DisplayLossGuard::DisplayLossGuard(MainWindow &window)
{
    g_owner = std::this_thread::get_id();
    g_window.store(&window);
    g_previous = qInstallMessageHandler(onQtMessage);
}

DisplayLossGuard::~DisplayLossGuard()
{
    g_window.store(nullptr);
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
}

bool DisplayLossGuard::isDisplayLost(const QString &message)
{
    return message.startsWith(QLatin1String("The X11 connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection broke"));
}

int DisplayLossGuard::finishTasks(MainWindow &window, unsigned long waitMs)
{
    // The event loop is over: the tasks are stopped and joined directly, not through the cards,
    // whose part of the end would come through that loop.
    QList<DownloadThread *> tasks;
    QListWidget *list = window.form()->listWidget;
    for (int i = 0; i < list->count(); ++i) {
        const CustomListWidgetItem *card = window.cardOf(list->item(i));
        if (card && card->task() && card->task()->isRunning())
            tasks << card->task();
    }
    if (tasks.isEmpty())
        return 0;
    Logout("正在停止 {} 个任务并保存录制", tasks.size());
    for (DownloadThread *task : qAsConst(tasks))
        task->stop();
    QElapsedTimer elapsed;
    elapsed.start();
    int left = 0;
    for (DownloadThread *task : qAsConst(tasks)) {
        const qint64 remaining = qMax<qint64>(0, qint64(waitMs) - elapsed.elapsed());
        left += task->wait(static_cast<unsigned long>(remaining)) ? 0 : 1;
    }
    if (left > 0)
        Logout("等待任务结束超时，仍有 {} 个任务未结束", left);
    return tasks.size();
}
