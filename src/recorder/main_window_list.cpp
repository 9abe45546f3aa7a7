#include "main_window.h"

bool MainWindow::stopAllTasksAndWait(int timeoutMs)
{
    Q_UNUSED(timeoutMs)
    return true;
}
