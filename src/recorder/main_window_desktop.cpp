// The main window's side of the desktop it runs on: the end asked for from outside, and a saved size
// that fits the screen.
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include "main_window.h"

void MainWindow::closeFromSignal()
{
    if (m_closeWithoutQuestion)
        return; // already ending
    m_closeWithoutQuestion = true;
    connect(this, &MainWindow::signal_closed, this, [this] { m_closedForReal = true; });
    // A dialog's own event loop would hold the end back; each ends as if cancelled.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (auto *dialog = qobject_cast<QDialog *>(window); dialog && dialog->isVisible())
            dialog->reject();
    }
    QTimer::singleShot(0, this, &MainWindow::finishCloseFromSignal);
}

void MainWindow::finishCloseFromSignal()
{
    stopAllTasksAndWait();
    close();
    // A close asked for while a dialog's loop was still unwinding (the running-tasks question among
    // them) comes back to nothing; try again once it has.
    if (!m_closedForReal)
        QTimer::singleShot(50, this, &MainWindow::finishCloseFromSignal);
}

QSize MainWindow::fittedSize(const QSize &saved, const QRect &available)
{
    if (available.isEmpty())
        return saved;
    return saved.boundedTo(available.size());
}
