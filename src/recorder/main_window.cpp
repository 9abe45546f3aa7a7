#include "main_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVariant>

#include "about_window.h"
#include "base/share_data.h"
#include "config/config_manager.h"
#include "custom_titlebar.h"
#include "desktop_notifier.h"
#include "mymessagebox.h"
#include "resources.h"
#include "server.h"
#include "zanzhu_window.h"

MainWindow::MainWindow(QWidget *parent) : FramelessMainWindow(parent), ui(std::make_unique<Ui_MainWindow>())
{
    initResources();
    ui->setupUi(this);

    m_titleBar = new CustomTitleBar(this);
    setTitleBar(m_titleBar); // also the menu widget, so the pages lie below it
    m_titleBar->setIcon(QIcon(QStringLiteral(":/png/res/images/lefttop.png")));
    setWindowIcon(QIcon(QStringLiteral(":/icon/Korvane.ico")));

    setWindowTitle(QStringLiteral("Korvane"));
    ui->label_version->setText(QStringLiteral("版本：") + shareData.version);

    setCentralWidget(ui->widget_main);
    setMinimumSize(570, 400);

    tray = new QSystemTrayIcon(this);
    tray->setToolTip(windowTitle());
    tray->setIcon(QIcon(QStringLiteral(":/png/res/images/Korvane48.png")));
    connect(tray, &QSystemTrayIcon::activated, this, &MainWindow::tray_activate);
    tray->show();

    server = new Server(this);
    connect(server, &Server::signal_restart, this, &MainWindow::slot_restart);

    config.load_config();

    connect(m_titleBar->menuButton(), &QAbstractButton::clicked, this, &MainWindow::btn_menu_clicked);
    rewireCloseButton();

    menu = new QMenu(this);
    menu->addAction(QStringLiteral("赞助作者"), this, &MainWindow::menu_zanzhu);
    QAction *checkVersion = menu->addAction(QStringLiteral("检查新版本"));
    checkVersion->setObjectName(QStringLiteral("action_checkNewVersion"));
    connect(checkVersion, &QAction::triggered, this, &MainWindow::menu_check_new_version);
    menu->addAction(QStringLiteral("关于(&A)"), this, &MainWindow::menu_about);
    menu->addSeparator();
    menu->addAction(QStringLiteral("退出(&X)"), this, &QWidget::close);

    ui->stackedWidget->setCurrentIndex(0);

    buttonGroup_nav = new QButtonGroup(this);
    buttonGroup_nav->setExclusive(true);
    buttonGroup_nav->addButton(ui->radioButton_home, 0);
    buttonGroup_nav->addButton(ui->radioButton_record, 1);
    buttonGroup_nav->addButton(ui->radioButton_fileManager, 2);
    connect(buttonGroup_nav, &QButtonGroup::idClicked, ui->stackedWidget, &QStackedWidget::setCurrentIndex);
    buttonGroup_nav->button(2)->hide();
    ui->radioButton_home->setToolTip(QStringLiteral("首页：主播列表"));
    ui->radioButton_record->setToolTip(QStringLiteral("历史记录：录制好的视频"));
    ui->label_runCount->setToolTip(QStringLiteral("正在录制的主播数 / 开着监控开关的主播数"));
    connect(ui->pushButton_setting, &QPushButton::clicked, this, &MainWindow::btn_setting_clicked);

    ui->listWidget->verticalScrollBar()->setSingleStep(25);
    init_treeWidget();

    for (QLineEdit *edit : {ui->lineEdit_searchLog, ui->lineEdit_searchHistory, ui->lineEdit_searchUser}) {
        edit->setClearButtonEnabled(true);
        edit->addAction(QIcon(QStringLiteral(":/svg/res/svg/search.svg")), QLineEdit::LeadingPosition);
    }
    connect(ui->lineEdit_searchHistory, &QLineEdit::textChanged, this, &MainWindow::LE_TextChanged_searchHistory);

    connect(&shareData, &ShareData::signal_runCountChanged, this, &MainWindow::slot_runCountChanged);

    // Tab goes down the navigation bar, then through the page from left to right.
    setTabOrder(ui->radioButton_home, ui->radioButton_record);
    setTabOrder(ui->radioButton_record, ui->pushButton_setting);
    setTabOrder(ui->pushButton_setting, ui->pushButton_add);
    setTabOrder(ui->pushButton_add, ui->pushButton_stopAll);
    setTabOrder(ui->pushButton_stopAll, ui->lineEdit_searchUser);
    setTabOrder(ui->lineEdit_searchUser, ui->listWidget);
    setTabOrder(ui->listWidget, ui->lineEdit_searchHistory);
    setTabOrder(ui->lineEdit_searchHistory, ui->treeWidget_history);

    ui->pushButton_batchRun->setVisible(false);
    ui->pushButton_stopAll->setEnabled(false);
    ui->widget_top1->setProperty("tag", QStringLiteral("fixed-width"));

    const WindowPos saved = config.window();
    QScreen *where = screen() ? screen() : QGuiApplication::primaryScreen();
    resize(where ? fittedSize(QSize(saved.width, saved.height), where->availableGeometry())
                 : QSize(saved.width, saved.height));
    center();
    initUI();
    fitHistoryOperationColumn();
    if (saved.isMaximized)
        showMaximized();

    initStreamerList();
    initKeyboard();
    prepareHistory();
    resumeMonitoring();
}

MainWindow::~MainWindow()
{
    // The history's reading thread has only the database to finish with.
    if (m_historyReader)
        m_historyReader->wait();
    releaseCards();
    if (shareData.main_window == this)
        shareData.main_window = nullptr;
}

QSize MainWindow::calcItemSize() const
{
    // Never lower than the card's widgets need with the present fonts (large fonts, 192 dpi).
    const QSize size = itemSizeForWidth(width());
    return {size.width(), qMax(size.height(), m_cardMinimumHeight)};
}

QSize MainWindow::itemSizeForWidth(int windowWidth)
{
    const int usable = windowWidth - 88;
    if (usable < 260)
        return {260, 190};
    const int columns = usable / 260;
    return {usable / columns, 190};
}

void MainWindow::rewireCloseButton()
{
    if (m_closeConnection)
        disconnect(m_closeConnection);
    m_closeConnection = {};
    if (config.basic().closeType == 0) {
        m_titleBar->setDefaultCloseEnabled(false);
        m_closeConnection = connect(m_titleBar, &TitleBar::closeClicked, this, &MainWindow::btn_closeWindow);
    } else {
        m_titleBar->setDefaultCloseEnabled(true);
    }
}

void MainWindow::showNotice(const QString &title, const QString &text, const QIcon &icon)
{
    if (!m_desktop)
        m_desktop = std::make_unique<FreedesktopNotifier>();
    if (m_desktop->available() && m_desktop->notify(title, text))
        return;
    if (trayAvailable()) {
        showTrayMessage(title, text, icon);
        return;
    }
    // The text names a streamer: shown as written, never as markup, and never so long that it
    // widens the window.
    const QString notice =
        QStringLiteral("%1 %2：%3").arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm")), title, text);
    const QString shown = ui->label_notice->fontMetrics().elidedText(notice, Qt::ElideRight, 480);
    ui->label_notice->setTextFormat(Qt::PlainText);
    ui->label_notice->setText(shown);
    ui->label_notice->setToolTip(shown != notice ? Qt::convertFromPlainText(notice, Qt::WhiteSpaceNormal) : QString());
    ui->label_notice->show();
}

void MainWindow::center()
{
    QScreen *where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where)
        return;
    QRect frame = frameGeometry();
    frame.moveCenter(where->availableGeometry().center());
    move(frame.topLeft());
}

void MainWindow::initUI()
{
    loadStylesheet(flatStylesheetPath());
}

void MainWindow::loadStylesheet(const QString &filename)
{
    ::loadStylesheet(this, filename);
}

void MainWindow::btn_menu_clicked()
{
    QWidget *button = m_titleBar->menuButton();
    menu->exec(button->mapToGlobal(button->rect().bottomLeft()));
}

void MainWindow::btn_closeWindow()
{
    // Without a tray there would be no way back to a hidden window.
    if (trayAvailable()) {
        hide();
        return;
    }
    showMinimized();
    if (!m_noTrayExplained) {
        m_noTrayExplained = true;
        showNotice(QStringLiteral("已最小化"),
                   QStringLiteral("桌面没有系统托盘，窗口已最小化到任务栏，没有隐藏；可在设置中把关闭改为退出程序"));
    }
}

bool MainWindow::trayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::showOrHide()
{
    if (isHidden() || isMinimized()) {
        showNormal();
        activateWindow();
    } else {
        hide();
    }
}

void MainWindow::tray_activate(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) {
        showOrHide();
    } else if (reason == QSystemTrayIcon::Context) {
        trayMenu()->exec(QCursor::pos());
    }
}

void MainWindow::slot_runCountChanged(int current_record_count, int current_run_count)
{
    ui->pushButton_stopAll->setEnabled(current_run_count > 0);
    const QString text = QStringLiteral("运行中：%1/%2").arg(current_record_count).arg(current_run_count);
    ui->label_runCount->setText(text);
    ui->label_runCount->setToolTip(QStringLiteral("正在录制的主播 %1 个 / 开着监控开关的主播 %2 个")
                                       .arg(current_record_count)
                                       .arg(current_run_count));
    updateTrayIcon(current_record_count > 0);
    tray->setToolTip(current_run_count == 0 ? windowTitle()
                                            : QStringLiteral("%1\n录制中：%2\n监控中：%3")
                                                  .arg(windowTitle())
                                                  .arg(current_record_count)
                                                  .arg(current_run_count - current_record_count));
}

void MainWindow::slot_restart()
{
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::menu_about()
{
    AboutWindow dialog(this);
    dialog.exec();
}

void MainWindow::menu_zanzhu()
{
    ZanZhuWindow dialog(this);
    dialog.exec();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closeWithoutQuestion && shareData.currentRunCount() > 0 &&
        MsgBox(this, QStringLiteral("提示"), quitQuestion(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
               QStyle::SP_MessageBoxQuestion) != QMessageBox::Ok) {
        event->ignore();
        return;
    }
    stopAllTasksAndWait();
    WindowPos pos = config.window();
    pos.isMaximized = isMaximized();
    if (!pos.isMaximized) {
        pos.width = width();
        pos.height = height();
    }
    config.setWindow(pos);
    // A failed save has logged its reason; the window closes all the same.
    config.save_config();
    event->accept();
    emit signal_closed();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    FramelessMainWindow::resizeEvent(event);
    const QSize size = calcItemSize();
    for (int i = 0; i < ui->listWidget->count(); ++i)
        ui->listWidget->item(i)->setSizeHint(size);
    if (m_emptyHint)
        QTimer::singleShot(0, this, &MainWindow::updateEmptyHint);
}
