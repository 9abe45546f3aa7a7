#pragma once

#include <QString>
#include <QVariantList>
#include <QWidget>
#include <memory>
#include <optional>

#include "config/config_manager.h"
#include "platform/user_info.h"

class DownloadThread;
class QEvent;
class QGridLayout;
class QImage;
class QMoveEvent;
class QPixmap;
class QResizeEvent;
class QShowEvent;
class QHBoxLayout;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class SharedUserInfo;
class SwitchButton;

// The card of one streamer in the main window's list: avatar, nickname, channel, remark, platform,
// status and the monitoring switch. It owns the streamer's recording task while one runs.
class CustomListWidgetItem final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(CustomListWidgetItem)

public:
    class Ui_Form
    {
    public:
        QVBoxLayout *verticalLayout = nullptr;
        QHBoxLayout *horizontalLayout = nullptr;
        QLabel *label_avatar = nullptr;
        QLabel *label_nickname = nullptr;
        QGridLayout *gridLayout = nullptr;
        QLabel *label_3 = nullptr;
        QLabel *label_channel = nullptr;
        QLabel *label_2 = nullptr;
        QLabel *label_status = nullptr;
        QLabel *label = nullptr;
        QLabel *label_remark = nullptr;
        QLabel *label_4 = nullptr;
        SwitchButton *checkBox_monitor = nullptr;
        QWidget *widget_bottom = nullptr;
        QHBoxLayout *horizontalLayout_2 = nullptr;
        QLabel *label_platform = nullptr;
        QPushButton *pushButton_up = nullptr;
        QPushButton *pushButton_history = nullptr;
        QPushButton *pushButton_delete = nullptr;
        // The mark of a pinned card, beside the nickname.
        QLabel *label_pinned = nullptr;
        // The room's title while the streamer is live, beside the nickname.
        QLabel *label_title = nullptr;
        // The room's cover while the streamer is live, a thumbnail at the end of the header row.
        QLabel *label_cover = nullptr;

        void setupUi(QWidget *Form);
    };

    // Shares `userinfo` (when given) with the list entry and, later, with the recording task. The
    // widgets of the form are made when the card first comes into view (or form() is asked for):
    // a list of a thousand cards only ever builds the few the user scrolls to.
    CustomListWidgetItem(QWidget *parent, std::shared_ptr<SharedUserInfo> userinfo);
    CustomListWidgetItem(QWidget *parent, const UserInfo &userinfo);
    ~CustomListWidgetItem() override;

    // The card's widgets, made now if they were not yet.
    const Ui_Form &form() const;
    bool hasForm() const { return m_built; }
    // The controls Tab reaches on the card, in their order (none before the form is built).
    QList<QWidget *> tabChain() const;
    void ensureForm();
    // The whole status text (the label shows it elided when the card is too narrow).
    QString statusText() const { return m_status; }
    // The room's title while the streamer is live (empty otherwise); the label shows it elided.
    QString liveTitle() const { return m_liveTitle; }
    // The room's cover address while the streamer is live (empty otherwise). Its picture is fetched
    // only while the form is built and lives only in the form's label.
    QString liveCover() const { return m_liveCover; }
    // The cover's size on the card, in logical pixels.
    static QSize coverSize();
    std::shared_ptr<SharedUserInfo> userinfo() const { return m_userinfo; }
    // A copy of the record as it is now (the task may have refreshed it).
    UserInfo currentUserinfo() const;
    DownloadThread *task() const { return m_task.get(); }
    bool hasTask() const { return m_task != nullptr; }

    void set_userinfo(std::shared_ptr<SharedUserInfo> userinfo);
    void set_nickname(const QString &nickname);
    void set_channel(const QString &channel);
    void set_avatar(const QByteArray &image);
    // What the card is doing, for the list's state filter.
    enum class State
    {
        Offline,   // 未开播: idle, or monitoring a room that is not live
        Live,      // 直播中, not (yet) recording
        Recording, // 录制中
        Failed,    // 出错: the last start or lookup failed
    };
    State state() const;
    // When this card last saw its streamer live in this run (ms since the epoch, 0: not yet).
    qint64 lastLiveMs() const { return m_lastLiveMs; }
    // Pinned cards are marked, and their 置顶 button reads 取消置顶.
    void setPinned(bool pinned);
    bool isPinned() const { return m_pinned; }
    // The last check's time and result and the next check, in the user's words (empty before the
    // first check of a task).
    QString checkText() const { return m_checkText; }
    // Sets the remark, stores it in the database and shows it.
    bool setRemark(const QString &remark);

    // The recording's progress in the user's words: "● 录制中", the segment, its size, the rate per
    // second, and the broadcast's time and size over all its segments so far. `part` is the task's
    // own report ("N - size/rate", "h:mm:ss"); `earlier` what the earlier segments came to.
    struct BroadcastTotals
    {
        int segment = 0;
        double lastBytes = 0;
        int lastSeconds = 0;
        double doneBytes = 0;
        int doneSeconds = 0;
    };
    static QString recordingText(const QStringList &parts, BroadcastTotals &totals);

    // Decodes an avatar at `shown` device pixels at most, never at its full size first; a null
    // image when the bytes are no picture or name one over the pixel budget (decodeAvatarImage).
    static QImage decodeAvatar(const QByteArray &image, const QSize &shown);
    // The height a card needs inside `parent` (its fonts and stylesheet) to show every row whole,
    // with a status of two lines.
    static int minimumHeightIn(QWidget *parent);
    // The platform's icon at `size` logical pixels, drawn once per platform and size and shared by
    // every card (a null pixmap for an unknown platform). It also stands in for a missing avatar.
    static QPixmap platformIcon(int platform, int size);

    // Starts a recording task saving under `save_path`.
    void run(const QString &save_path);
    // Asks the task, if there is one, to stop; the card is idle again once it has ended.
    void stop();
    // The switch turned on by the program as a click would (the resume at start), without building
    // the card's widgets.
    void switchOn();
    // The switch turned off by the program as the user's click would (全部停止): the flag is
    // stored off and the task, if any, asked to stop.
    void switchOff();
    bool isSwitchOn() const { return m_switchOn; }

    // Plays the reminder sound. All cards share one player, made at the first play: a media
    // player per card would hold a pipeline each.
    void playSound();
    // The shared player (none before the first play) and how many times a card asked for the sound.
    static QMediaPlayer *reminderPlayer();
    static int reminderPlays();

    // The homepage and live-room addresses of a record (empty for an unknown platform).
    static QString homepageUrl(int platform, const QString &sec_uid);
    static QString channelUrl(int platform, const QString &channel);

public slots:
    void monitor_toggled(bool checked);
    void slot_updateItem(int type, const QVariantList &values);
    void download_finished(int code);
    void slot_openLive();

signals:
    void signal_outLog(int type, const SettingsDict &data);
    // The clicks of "删除", "历史记录" and "置顶", for the list.
    void deleteClicked();
    void historyClicked();
    void upClicked();
    // 打开所在文件夹 in the card's menu.
    void openFolderClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The failed remux of the last segment ("转封装失败，已保存为 FLV：…"), kept beside the end text
    // so that the card still says how the recording was saved; empty once a later segment runs.
    QString m_remuxFailure;
    // Creates the save folder (one level) when it is missing; false with the reason otherwise.
    static bool prepareSavePath(const QString &path, QString *reason);
    void refuseStart(const QString &text, bool warning);
    // The switch as the program sets it (a start refused, a task ended); clicks arrive in
    // monitor_toggled. Both keep m_switchOn, which the form shows once it is built.
    void setSwitchChecked(bool on);
    void setSwitchEnabled(bool enabled);
    void setDeleteEnabled(bool enabled);
    void setStatus(const QString &text);
    void showNickname();
    void showStatus();
    void showRemark();
    void showAvatar();
    void showTitle();
    // Takes the room's title and cover from the record while the room is live, or clears them.
    void noteLiveTitle(bool live);
    void showCover();
    // Builds the form when the card lies within a screen of the visible part of its parent.
    void buildIfNearView();
    // Gives back the form's widgets and pixmaps when the card lies far out of view; the card's
    // state stays, and the form is built again when the card comes near.
    void releaseIfFarFromView();

    Ui_Form ui;
    bool m_built = false;
    // The switch had the focus when it was disabled: the card holds it meanwhile.
    bool m_switchKeepsFocus = false;
    bool m_recording = false;
    // What the card knows of the task's checks: shown as the card's tooltip.
    void noteCheck(const QString &status);
    bool m_pinned = false;
    void showPinned();
    qint64 m_lastLiveMs = 0;
    QString m_checkText;
    BroadcastTotals m_totals;
    void editRemark();
    QString m_nickname = QStringLiteral("昵称");
    QString m_status;
    QString m_liveTitle;
    QString m_liveCover;
    // Counts the cover requests: an answer to an earlier one (another address, a form since given
    // back) is dropped.
    quint64 m_coverRequest = 0;
    bool m_switchOn = false;
    bool m_switchEnabled = true;
    bool m_deleteEnabled = true;
    std::optional<QByteArray> m_avatar;
    // The task's last word on why a lookup failed, shown under the end text it led to.
    QString m_reason;
    std::shared_ptr<SharedUserInfo> m_userinfo;
    std::unique_ptr<DownloadThread> m_task;
};
