#include <QApplication>
#include <cstdio>
#include <cstring>

#include "config/config_manager.h"
#include "korvane_version.h"
#include "resources.h"
#include "upgrade_window.h"

namespace {

const char kHelp[] = "usage: Upgrade --update_params PARAMS [--data-dir DIR]\n"
                     "       Upgrade --help | --version\n\n"
                     "Korvane's updater, started by the recorder with the version check's answer (PARAMS: its\n"
                     "download_url, filename and sign). It fetches the installer from the share page, checks\n"
                     "its MD5 against sign and starts it. Not meant to be started by hand.\n\n"
                     "Exit status: 0 the update was started, or the window closed; 2 a bad --data-dir.\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object exists: without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0 ||
            std::strcmp(argv[i], "-V") == 0) {
            std::printf("Upgrade %s\n", KORVANE_VERSION);
            return 0;
        }
    }
    if (!applyDataDirOption("Upgrade", argc, argv))
        return 2;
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
