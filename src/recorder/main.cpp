#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "add_window.h"
#include "base/mylog.h"
#include "base/share_data.h"
#include "config/config_manager.h"
#include "cookies/cookie_manager.h"
#include "cookies/service_settings.h"
#include "custom_listwidgetitem.h"
#include "database_check.h"
#include "display_loss.h"
#include "exit_signals.h"
#include "failure_reason.h"
#include "instance_marker.h"
#include "korvane_version.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "record/recovery.h"
#include "resources.h"
#include "second_start.h"
#include "server.h"
#include "switch_button.h"

namespace {

// The exit status of a later start whose running instance could not show its window.
constexpr int kExitNotBroughtBack = 3;

#ifdef KORVANE_TEST_HOOKS
// KORVANE_PROBE makes the program report its start-up to standard output and answer its own
// message boxes, so that tests can drive it as a separate process. Its value may name a state
// ("hidden", "minimized", "maximized") the window takes right after it is shown. Only test builds
// (the CMake option KORVANE_TEST_HOOKS) have it.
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

// KORVANE_PROBE_ADD=URL: adds the streamer through the add dialog as a user would, then turns the
// new first card's switch on.
void addAndSwitchOn(MainWindow &w, const QString &url)
{
    auto *poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, &w, [poll, url] {
        auto *dialog = qobject_cast<AddWindow *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        dialog->lineEdit_link()->setText(url);
        dialog->form().buttonBox->button(QDialogButtonBox::Ok)->click();
    });
    poll->start(20);
    w.form()->pushButton_add->click();
    QListWidgetItem *first = w.form()->listWidget->item(0);
    CustomListWidgetItem *card = first ? w.cardOf(first) : nullptr;
    if (!card) {
        probe(QStringLiteral("add failed"));
        return;
    }
    SwitchButton *monitor = card->form().checkBox_monitor;
    const QPoint centre = monitor->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(monitor, &press);
    QCoreApplication::sendEvent(monitor, &release);
    probe(QStringLiteral("added %1 monitoring=%2")
              .arg(card->form().label_nickname->text())
              .arg(int(monitor->isChecked())));
}

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// KORVANE_PROBE_USE=TEXT: uses the window as a reader of a long list would, printing the resident
// memory after each step: every card paged past, the history page opened, TEXT typed into its
// filter.
void useAndMeasure(MainWindow &w, const QString &filter)
{
    w.attachAllCards();
    settle();
    probe(QStringLiteral("rss start %1").arg(residentMb(), 0, 'f', 1));
    QListWidget *list = w.form()->listWidget;
    QScrollBar *bar = list->verticalScrollBar();
    for (int at = bar->minimum();; at += list->viewport()->height()) {
        bar->setValue(std::min(at, bar->maximum()));
        QCoreApplication::processEvents();
        if (at >= bar->maximum())
            break;
    }
    bar->setValue(bar->minimum());
    settle();
    probe(QStringLiteral("rss cards %1").arg(residentMb(), 0, 'f', 1));
    w.form()->radioButton_record->click();
    auto *poll = new QTimer(&w);
    QObject::connect(poll, &QTimer::timeout, &w, [&w, poll, filter] {
        if (!w.historyLoaded())
            return;
        poll->stop();
        poll->deleteLater();
        settle();
        probe(QStringLiteral("rss history %1").arg(residentMb(), 0, 'f', 1));
        w.form()->lineEdit_searchHistory->setText(filter);
        settle();
        probe(QStringLiteral("rss filter %1").arg(residentMb(), 0, 'f', 1));
    });
    poll->start(20);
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
        const QString url = qEnvironmentVariable("KORVANE_PROBE_ADD");
        if (!url.isEmpty())
            QTimer::singleShot(200, &w, [&w, url] { addAndSwitchOn(w, url); });
        if (qEnvironmentVariableIsSet("KORVANE_PROBE_USE")) {
            const QString filter = qEnvironmentVariable("KORVANE_PROBE_USE");
            QTimer::singleShot(0, &w, [&w, filter] { useAndMeasure(w, filter); });
        }
    });
}

void installMessageProbe()
{
    if (!probeEnabled())
        return;
    setMsgBoxHook(
        [](QWidget *parent, const QString &title, const QString &text, QDialogButtonBox::StandardButtons buttons) {
            probe(QStringLiteral("message %1 %2").arg(title, text));
            // The box as it would open: its button texts show whether the translation was there.
            MyMessagebox box(parent, title, text, buttons);
            QStringList texts;
            for (QAbstractButton *b : box.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->buttons())
                texts << b->text();
            probe(QStringLiteral("message buttons %1").arg(texts.join(QLatin1Char(' '))));
            return int(QMessageBox::Ok);
        });
}
#else
bool probeEnabled()
{
    return false;
}
void startProbe(MainWindow &) {}
void installMessageProbe() {}
#endif

// A start while another instance runs: ask it to show its window, then end.
int runSecondInstance()
{
    switch (askRunningInstance()) {
    case SecondStart::Answered:
        return 0;
    case SecondStart::Unreachable:
        MsgBox(nullptr, QStringLiteral("提示"), QStringLiteral("禁止重复启动！"));
        return 0;
    case SecondStart::NoAnswer:
    case SecondStart::ChannelFailed:
        break;
    }
    Logout("已有实例在运行，但它的窗口无法唤回");
    MsgBox(nullptr, QStringLiteral("警告"), QStringLiteral("Korvane 已在运行，但无法唤回它的窗口。"),
           QDialogButtonBox::Ok, QStyle::SP_MessageBoxWarning);
    return kExitNotBroughtBack;
}

const char kHelp[] =
    R"(usage: korvane [--help | --version | -v] [--data-dir DIR] [Qt options such as -platform NAME]

Korvane watches streamers on Douyin, Kuaishou and Huya and records their live broadcasts. Only
one instance runs at a time: a later start brings the running window to the front and ends.
It needs its cookie pool from the maker's service (korvane-service, see korvane-service --help).

Data folder: DIR of --data-dir; else $KORVANE_DATA_DIR when set; else
$USERPROFILE/Documents/Korvane when USERPROFILE is set; otherwise an existing
~/Documents/Korvane, else Korvane in the desktop's Documents folder (xdg-user-dirs, such as
~/文档/Korvane). It holds config.yml, data.db, avatar/, logs/ and, by default, the recordings.

Exit status:
  0    the window was closed, or a later start brought the running window back
  1    the data folder cannot be made
  2    an unknown option
  3    another instance runs but its window could not be brought back
  254  the cookie pool could not be had ("启动失败！", -2)
)";

// The options QApplication takes (with a value, and without), in either spelling, - or --.
bool isQtOption(std::string_view arg, bool *takesValue)
{
    static const std::string_view withValue[] = {"platform",
                                                 "platformpluginpath",
                                                 "platformtheme",
                                                 "plugin",
                                                 "qmljsdebugger",
                                                 "qwindowgeometry",
                                                 "qwindowicon",
                                                 "qwindowtitle",
                                                 "session",
                                                 "display",
                                                 "geometry",
                                                 "style",
                                                 "stylesheet",
                                                 "name",
                                                 "title",
                                                 "visual",
                                                 "fn",
                                                 "bg",
                                                 "fg",
                                                 "btn",
                                                 "im"};
    static const std::string_view flags[] = {"reverse", "widgetcount", "nograb", "dograb",
                                             "sync",    "testability", "cmap"};
    if (arg.substr(0, 2) == "--")
        arg.remove_prefix(2);
    else
        arg.remove_prefix(1);
    const std::string_view name = arg.substr(0, arg.find('='));
    for (const std::string_view option : withValue) {
        if (name == option) {
            *takesValue = name.size() == arg.size();
            return true;
        }
    }
    *takesValue = false;
    return std::find(std::begin(flags), std::end(flags), arg) != std::end(flags);
}

// --help, --version (-v, -V) and an unknown option answer before the application object exists:
// without a display and without touching the data folder.
std::optional<int> answerInfoOptions(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version" || arg == "-v" || arg == "-V") {
            std::printf("korvane %s\n", KORVANE_VERSION);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-')
            continue;
        bool takesValue = false;
        if (!isQtOption(arg, &takesValue)) {
            std::fprintf(stderr, "korvane: unknown option '%s'\n\n", argv[i]);
            std::fputs(kHelp, stderr);
            return 2;
        }
        if (takesValue)
            ++i;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    if (!applyDataDirOption("korvane", argc, argv))
        return 2;
    if (const std::optional<int> answered = answerInfoOptions(argc, argv))
        return *answered;

    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    QApplication app(argc, argv);
    initResources();
    // Before the first message box, so that none shows Qt's English button texts.
    installQtTranslation();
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

    // A damaged or locked database would leave the window empty; the user is told which file and
    // what to do, and the file is left exactly as it is.
    if (const QString problem = databaseProblem(shareData.db_name); !problem.isEmpty()) {
        Logout("{}", problem);
        MsgBox(nullptr, QStringLiteral("警告"), plainMessage(problem), QDialogButtonBox::Ok,
               QStyle::SP_MessageBoxWarning);
        return 1;
    }

    if (!cookieManager.downloadCookie()) {
        // A menu start has no terminal: the reason and the service's address go into the box.
        // The technical text is in the log already; the box says the cause and what to do.
        const QString reason = startupFailureReason(cookieManager.lastFailure(), service_settings::serviceBaseUrl());
        MsgBox(nullptr, QStringLiteral("提示"), plainMessage(withReason(QStringLiteral("启动失败！"), reason)),
               QDialogButtonBox::Ok, QStyle::SP_MessageBoxCritical);
        return -2;
    }

    // Two starts at the same moment both got here; the one whose lock fails is the later one.
    if (!marker.create()) {
        if (marker.heldElsewhere())
            return runSecondInstance();
        // Two recorders at once would write the same streamers' segments: never run unguarded.
        Logout("实例标记无法创建，不启动");
        MsgBox(nullptr, QStringLiteral("警告"), QStringLiteral("无法创建单实例标记，程序不能启动！"),
               QDialogButtonBox::Ok, QStyle::SP_MessageBoxWarning);
        return 1;
    }
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    clear_temp_file({QStringLiteral("KorvaneUpgrade.exe"), QStringLiteral("temp.bat")});

    // The program ends when the main window closes for real, not when the last visible window goes:
    // with the main window hidden to the tray, closing any dialog would otherwise end it.
    QApplication::setQuitOnLastWindowClosed(false);
    ExitSignals exitSignals;
    MainWindow w;
    marker.publishChannel(w.instanceServer()->isListening());
    // Recordings a crash left in the streamers' folders are finished beside the window (joined at exit).
    const LeftoverRecovery leftovers(config.basic().savePath, [&w](const RecoveryEvent &e) {
        QMetaObject::invokeMethod(
            &w, [&w, e] { w.slot_doneTaskLog(e.kind, e.payload); }, Qt::QueuedConnection);
    });
    QObject::connect(&w, &MainWindow::signal_closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&exitSignals, &ExitSignals::exitRequested, &w, &MainWindow::closeFromSignal);
    shareData.main_window = &w;
    if (probeEnabled())
        startProbe(w);
    w.show();
    {
        const DisplayLossGuard displayLoss(w);
        app.exec();
    }

    marker.detach();
    return 0;
}
