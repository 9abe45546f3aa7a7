#pragma once

#include <QButtonGroup>
#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>

#include "config/config_manager.h"
#include "frameless_window.h"
#include "ui_main_window.h"

class CustomTitleBar;
class QCloseEvent;
class QResizeEvent;
class Server;

// The recorder's only top-level window: title bar, navigation, the streamer and history pages, the
// status line, the tray icon, the main menu and the single-instance server.
class MainWindow : public FramelessMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindow)

public:
    static constexpr int userinfo_role = Qt::UserRole + 1;
    static constexpr int history_role = Qt::UserRole + 3;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    Ui_MainWindow *form() const { return ui.get(); }
    CustomTitleBar *customTitleBar() const { return m_titleBar; }
    QSystemTrayIcon *trayIcon() const { return tray; }
    QMenu *mainMenu() const { return menu; }
    Server *instanceServer() const { return server; }

    // The card size for the present window width.
    QSize calcItemSize() const;
    // The card size for a window `windowWidth` wide: 88 for the frame and the navigation, then as many
    // columns of at least 260 as fit, sharing the width; never below 260 x 190.
    static QSize itemSizeForWidth(int windowWidth);

    // The history tree's columns: headers, widths, alignment and the initial sort (newest first).
    void init_treeWidget();

    // Makes the title bar's close button follow the `closeType` setting: 0 hides the window (or
    // minimises it where the desktop has no tray to come back from), anything else closes it.
    void rewireCloseButton();

    // The live-start notice: a tray balloon, or the status line where the desktop has no tray.
    void showNotice(const QString &title, const QString &text);

    void center();
    void initUI();
    void loadStylesheet(const QString &filename);

public slots:
    void btn_menu_clicked();
    void btn_closeWindow();
    void tray_activate(QSystemTrayIcon::ActivationReason reason);
    void slot_runCountChanged(int current_record_count, int current_run_count);
    void slot_restart();
    void menu_about();
    void menu_zanzhu();
    // Asks the maker's service for a newer version and, if the user agrees, closes the window and
    // hands over to the updater (main_window_update.cpp).
    void menu_check_new_version();

    // History: a recording entry created (CREATE) or finished (UPDATE) by a card's task.
    void slot_doneTaskLog(int data_type, const SettingsDict &data);

public:
    // Asks every running task to stop and waits, with a small notice, until each has remuxed its
    // segment and finished its entry (at most about timeoutMs). Returns whether all finished.
    bool stopAllTasksAndWait(int timeoutMs = 30000);

signals:
    // The window has been closed for real (not hidden): the program ends.
    void signal_closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Whether hiding to the tray leaves a way back; tests override it.
    virtual bool trayAvailable() const;

private:
    void showOrHide();
    // Closes the window through its normal closing and starts the updater with the parameters.
    void handOffToUpdater(const QString &updateParams);

    std::unique_ptr<Ui_MainWindow> ui;
    CustomTitleBar *m_titleBar = nullptr;
    QSystemTrayIcon *tray = nullptr;
    Server *server = nullptr;
    QMenu *menu = nullptr;
    QButtonGroup *buttonGroup_nav = nullptr;
    QMetaObject::Connection m_closeConnection;
};
