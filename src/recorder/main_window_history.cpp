#include "main_window.h"

void MainWindow::slot_doneTaskLog(int data_type, const SettingsDict &data)
{
    Q_UNUSED(data_type)
    Q_UNUSED(data)
}
