#pragma once

#include <QButtonGroup>
#include <QByteArray>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QSize>
#include <QStringList>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

#include "config/config_manager.h"
#include "frameless_window.h"
#include "platform/user_info.h"
#include "ui_main_window.h"

class CustomListWidgetItem;
class DesktopNotifier;
class DownloadThread;
class TaskNotifications;
struct NotifyEvent;
class QComboBox;
class CustomTitleBar;
class HistoryOperationDelegate;
class QCloseEvent;
class QThread;
class QTreeWidgetItem;
class QListWidgetItem;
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
    // A list entry's pinned flag (bool).
    static constexpr int pinned_role = Qt::UserRole + 4;
    // When the streamer's newest recording in the history began (ms since the epoch), 0 if none.
    static constexpr int lastLive_role = Qt::UserRole + 5;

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
    void fitHistoryOperationColumn();
    // Makes the recording table and loads the rows once the history page is first shown.
    void prepareHistory();

    // Makes the title bar's close button follow the `closeType` setting: 0 hides the window (or
    // minimises it where the desktop has no tray to come back from), anything else closes it.
    void rewireCloseButton();

    // A notice (开播, 已保存, 出错, …), also while the window is hidden: the desktop's notification
    // service, else a tray balloon, else the status line.
    void showNotice(const QString &title, const QString &text, const QIcon &icon = QIcon());

    // Notices and webhooks for a card's task (main_window_notify.cpp). Call before it starts.
    void followTask(DownloadThread *task);
    // Replaces the desktop's notification service (tests).
    void setDesktopNotifier(std::unique_ptr<DesktopNotifier> notifier);
    // The tray's menu, its entries brought up to date: 显示/隐藏主界面, 全部停止, 打开保存目录, 退出.
    QMenu *trayMenu();
    // 全部停止 from the tray: as the list's button, the window stays where it is.
    void trayStopAll();
    // Opens the recordings' root folder in the file manager.
    void openSaveFolder();
    // The question before quitting while tasks run: what quitting will do.
    static QString quitQuestion();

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

    // History page (main_window_history.cpp). The rows are read from the database when the page is
    // first shown, on a thread of their own (ensureHistoryLoaded), not at start: a long history
    // costs nothing until it is seen, and the window answers while it is read. load_log reads them
    // at once.
    void load_log();
    void ensureHistoryLoaded();
    bool historyLoaded() const { return m_historyLoaded; }
    void addFullHistoryRecord(const SettingsDict &data);
    void addToHistoryRecord(const SettingsDict &data);
    void updateToHistoryRecord(const SettingsDict &data);
    void slot_playVideo(const SettingsDict &data);
    void slot_deleteHistory(QTreeWidgetItem *root_item, const SettingsDict &data);
    // The rows a 删除 acts on: the selection, or `clicked` alone when it lies outside it.
    QList<QTreeWidgetItem *> selectedHistoryRows(QTreeWidgetItem *clicked) const;
    // Deletes the rows' entries; their files go to the trash, or for good after one question.
    void deleteHistoryRows(const QList<QTreeWidgetItem *> &rows);
    void treeWidgetHistory_contextMenu();
    // The folder of the streamer's newest saved recording, shown by the desktop.
    void openStreamerFolder(qint64 uid);
    void LE_TextChanged_searchHistory(const QString &search_text);
    // Opens the settings dialog; after OK the close button follows the new closeType.
    void btn_setting_clicked();

public:
    // The history's operation area ("播放" and "删除" in column 5 of every completed row).
    HistoryOperationDelegate *historyOperations() const { return m_historyOperations; }
    // Streamer list.
    void btn_add();
    void btn_stopAll();
    void slot_deleteItem(QListWidgetItem *item, const QString &user_id);
    void slot_topping(QListWidgetItem *item);
    void slot_viewHistory(const UserInfo &userinfo);
    void LE_TextChanged_filterUser(const QString &filter_text);
    // The list shown by the nickname filter, the platform and state filters and the chosen order.
    void applyListFilter();
    void applyListOrder();
    QComboBox *platformFilter() const { return m_platformFilter; }
    QComboBox *stateFilter() const { return m_stateFilter; }
    QComboBox *listOrder() const { return m_listOrder; }

public:
    // Streamer list: the stored streamers as cards, newest or last pinned first.
    void load_userdata();
    void add_image_item(const UserInfo &userinfo, const QSize &item_size = QSize(258, 171), int index = 1);
    static std::optional<QByteArray> readAvatar(const QString &user_id);
    // The sec_uid of every card, hidden ones included, in list order.
    QStringList get_sec_uid_list() const;
    // The card shown for a list entry (none while a long list is still being filled).
    CustomListWidgetItem *cardOf(QListWidgetItem *item) const;
    // Makes every card still missing at once.
    void attachAllCards();

    // Asks every running task to stop and waits, with a small notice, until each has remuxed its
    // segment and finished its entry (at most about timeoutMs). Returns whether all finished.
    bool stopAllTasksAndWait(int timeoutMs = 30000);

    // The end asked for from outside (SIGTERM, SIGINT, SIGHUP): open dialogs end as cancelled, the
    // tasks are stopped and waited for, then the window closes as its exit does, without the
    // running-tasks question.
    void closeFromSignal();

    // The saved window size bounded by the screen's available area, so the title bar stays on it.
    static QSize fittedSize(const QSize &saved, const QRect &available);

signals:
    // The window has been closed for real (not hidden): the program ends.
    void signal_closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Whether hiding to the tray leaves a way back; tests override it.
    virtual bool trayAvailable() const;
    // A balloon from the tray icon; tests override it.
    virtual void showTrayMessage(const QString &title, const QString &text, const QIcon &icon);

private:
    void showOrHide();
    // Connects the list page's controls and fills the list.
    void initStreamerList();
    // Ends the cards while the window is whole: a task still running stops and finishes its entry.
    void releaseCards();
    // Closes the window through its normal closing and starts the updater with the parameters.
    void handOffToUpdater(const QString &updateParams);
    // The list entry of a record, without its card.
    QListWidgetItem *makeItem(const UserInfo &userinfo, const QSize &item_size, int index);
    void attachCard(QListWidgetItem *item);
    // How much of an entry's height the list keeps around its card.
    int itemFrameHeight() const;
    // Gives the loaded entries still without a card theirs, a few per pass of the event loop.
    void attachPendingCards();
    // At start: turns on again, a few a second, the switches whose monitoring flag is stored on
    // (unless resumeMonitor is off).
    void resumeMonitoring();
    void resumeNext();
    // The empty list says how to add the first streamer.
    void updateEmptyHint();
    // Shortcuts, Return on buttons, the history's keys (main_window_keys.cpp).
    void initKeyboard();
    // Tab visits the cards' controls in the order the list shows the cards.
    void updateCardTabOrder();

    // Turns off, as the user's own click does, every switch that is on or still to be turned on
    // at start (the flags are stored off).
    void switchAllOff();
    void onTaskEvent(const NotifyEvent &event);
    // The tray icon with a red mark while something records.
    void updateTrayIcon(bool recording);

    std::unique_ptr<Ui_MainWindow> ui;
    TaskNotifications *m_notifications = nullptr;
    std::unique_ptr<DesktopNotifier> m_desktop;
    QMenu *m_trayMenu = nullptr;
    bool m_trayMarked = false;
    bool m_noTrayExplained = false;
    // The last error told per streamer, so that the same problem at every check is told once.
    QHash<qint64, QString> m_lastErrorNotice;
    CustomTitleBar *m_titleBar = nullptr;
    QSystemTrayIcon *tray = nullptr;
    Server *server = nullptr;
    QMenu *menu = nullptr;
    QButtonGroup *buttonGroup_nav = nullptr;
    QMetaObject::Connection m_closeConnection;

    void finishCloseFromSignal();
    bool m_closeWithoutQuestion = false;
    bool m_closedForReal = false;
    HistoryOperationDelegate *m_historyOperations = nullptr;
    // Fits the history's columns to the page's width (main_window_history.cpp).
    QObject *m_historyColumns = nullptr;
    // The height a card's widgets need with the window's fonts and stylesheet (0 until the list is loaded).
    int m_cardMinimumHeight = 0;
    bool m_historyLoaded = false;
    // The history's reading thread while it runs, and the notice shown over the tree meanwhile.
    QThread *m_historyReader = nullptr;
    QLabel *m_historyReading = nullptr;
    // The tasks' reports that came before the rows were in the tree, in their order.
    QList<QPair<int, SettingsDict>> m_eventsBeforeLoad;
    // Puts the rows read into the tree, then the reports that came meanwhile.
    void attachHistory(QList<QTreeWidgetItem *> items);
    // Loaded entries whose cards are still to be made, first shown first.
    QList<QListWidgetItem *> m_pendingCards;
    // Streamers (row ids) whose switches are still to be turned on at start.
    QList<qint64> m_resumeIds;
    QLabel *m_emptyHint = nullptr;
    QComboBox *m_platformFilter = nullptr;
    QComboBox *m_stateFilter = nullptr;
    QComboBox *m_listOrder = nullptr;
    bool m_lastLiveRead = false;
};
