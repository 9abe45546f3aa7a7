#include "main_window.h"
#include "setting_window.h"

void MainWindow::btn_setting_clicked()
{
    SettingWindow dialog(this, config);
    if (dialog.exec() == QDialog::Accepted)
        rewireCloseButton();
}
