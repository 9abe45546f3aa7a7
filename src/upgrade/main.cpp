#include <QApplication>

#include "resources.h"
#include "upgrade_window.h"

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    QApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    initResources();
    installQtTranslation();

    UpgradeWindow window(QCoreApplication::arguments());
    if (window.can_close())
        return 0;

    // The program ends when the window has closed and the installer's delayed start has been
    // issued, not as soon as the last window is gone.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&window, &UpgradeWindow::signal_done, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    window.show();
    return app.exec();
}
