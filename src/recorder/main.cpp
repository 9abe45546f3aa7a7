#include <QApplication>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <memory>

#include "base/share_data.h"
#include "client.h"
#include "cookies/cookie_manager.h"
#include "instance_marker.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "record/recovery.h"
#include "resources.h"
#include "server.h"

namespace {

// KORVANE_PROBE makes the program report its start-up to standard output and answer its own
// message boxes, so that tests can drive it as a separate process. Its value may name a state
// ("hidden", "minimized", "maximized") the window takes right after it is shown.
bool probeEnabled()
{
    return qEnvironmentVariableIsSet("KORVANE_PROBE");
}

void probe(const QString &line)
{
    QTextStream(stdout) << "probe: " << line << Qt::endl;
}

QString stateName(const QWidget &w)
{
    if (w.isMinimized())
        return QStringLiteral("minimized");
    if (w.isMaximized())
        return QStringLiteral("maximized");
    if (w.isFullScreen())
        return QStringLiteral("fullscreen");
    return QStringLiteral("normal");
}

void startProbe(MainWindow &w)
{
    QObject::connect(w.instanceServer(), &Server::signal_restart, &w, [&w] {
        // Activation reaches the window through the event queue; give it a moment.
        auto *poll = new QTimer(&w);
        auto tries = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, &w, [&w, poll, tries] {
            if (!w.isActiveWindow() && ++*tries < 250)
                return;
            poll->deleteLater();
            probe(QStringLiteral("restart visible=%1 state=%2 active=%3")
                      .arg(int(w.isVisible()))
                      .arg(stateName(w))
                      .arg(int(w.isActiveWindow())));
        });
        poll->start(20);
    });
    QTimer::singleShot(0, &w, [&w] {
        probe(QStringLiteral("ready"));
        const QString mode = qEnvironmentVariable("KORVANE_PROBE");
        if (mode == QLatin1String("hidden"))
            w.hide();
        else if (mode == QLatin1String("minimized"))
            w.showMinimized();
        else if (mode == QLatin1String("maximized"))
            w.showMaximized();
        probe(QStringLiteral("state %1").arg(w.isVisible() ? stateName(w) : QStringLiteral("hidden")));
    });
}

void installMessageProbe()
{
    if (!probeEnabled())
        return;
    setMsgBoxHook([](QWidget *, const QString &title, const QString &text, QDialogButtonBox::StandardButtons) {
        probe(QStringLiteral("message %1 %2").arg(title, text));
        return int(QMessageBox::Ok);
    });
}

// A start while another instance runs: ask it to show its window, then end.
int runSecondInstance()
{
    Client client;
    if (client.waitForConnected(100)) {
        for (int i = 0; i < 1000; ++i) {
            QCoreApplication::processEvents();
            client.waitForReadyRead(1);
            if (!client.readAll().isEmpty())
                break;
        }
        QThread::msleep(100);
        client.close();
    } else {
        MsgBox(nullptr, QStringLiteral("提示"), QStringLiteral("禁止重复启动！"));
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    QApplication app(argc, argv);
    initResources();
    installMessageProbe();

    InstanceMarker marker;
    if (marker.attach())
        return runSecondInstance();

    // Without its data folder the program can keep neither settings, streamers nor recordings.
    if (!shareData.dataDirReady()) {
        MsgBox(nullptr, QStringLiteral("警告"), shareData.dataDirError(), QDialogButtonBox::Ok,
               QStyle::SP_MessageBoxWarning);
        return 1;
    }

    if (!cookieManager.downloadCookie()) {
        MsgBox(nullptr, QStringLiteral("提示"), QStringLiteral("启动失败！"));
        return -2;
    }

    marker.create();
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    clear_temp_file({QStringLiteral("KorvaneUpgrade.exe"), QStringLiteral("temp.bat")});
    installQtTranslation();

    // The program ends when the main window closes for real, not when the last visible window goes:
    // with the main window hidden to the tray, closing any dialog would otherwise end it.
    QApplication::setQuitOnLastWindowClosed(false);
    MainWindow w;
    // Recordings a crash left in the streamers' folders are finished beside the window (joined at exit).
    const LeftoverRecovery leftovers(config.basic().savePath);
    QObject::connect(&w, &MainWindow::signal_closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    shareData.main_window = &w;
    if (probeEnabled())
        startProbe(w);
    w.show();
    app.exec();

    marker.detach();
    return 0;
}
