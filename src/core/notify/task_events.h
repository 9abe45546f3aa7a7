#pragma once

#include <QObject>
#include <functional>

#include "notify/notify_event.h"

class DownloadThread;

// Turns a recording task's signals into the events a user is told of away from the screen:
// 开播 when a recording begins, 已保存 for each complete segment, 出错 for each new problem the
// task reports (a segment without data included), 结束 with the end code. `sink` runs on
// `context`'s thread, in the order the task sent its signals.
void tapTaskEvents(DownloadThread *task, QObject *context, std::function<void(const NotifyEvent &)> sink);
