#include "custom_listwidgetitem.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMediaPlayer>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/mylog.h"
#include "base/share_data.h"
#include "cookies/cookie_manager.h"
#include "db/user_table.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "platform/endpoints.h"
#include "record/download_thread.h"
#include "record/shared_user_info.h"
#include "reminder_sound.h"
#include "switch_button.h"

namespace {

constexpr int kMaxRunning = 20;

QMediaPlayer *s_player = nullptr;
int s_plays = 0;

QLabel *caption(QWidget *parent, const char *name, const QString &text, bool narrow)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setText(text);
    if (narrow)
        label->setMaximumWidth(36);
    return label;
}

QLabel *value(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

QString link(const QString &url, const QString &text, const char *style)
{
    return QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>")
        .arg(url.toHtmlEscaped(), QLatin1String(style), text.toHtmlEscaped());
}

// A path segment as it may stand in an address: identifiers come from the platforms' pages.
QString segment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString https(const char *host, const QString &path)
{
    return QStringLiteral("https://") + QLatin1String(host) + path;
}

} // namespace

void CustomListWidgetItem::Ui_Form::setupUi(QWidget *Form)
{
    if (Form->objectName().isEmpty())
        Form->setObjectName(QStringLiteral("Form"));
    Form->resize(363, 203);
    verticalLayout = new QVBoxLayout(Form);

    horizontalLayout = new QHBoxLayout();
    label_avatar = new QLabel(Form);
    label_avatar->setObjectName(QStringLiteral("label_avatar"));
    label_avatar->setFixedSize(32, 32);
    label_avatar->setScaledContents(true);
    horizontalLayout->addWidget(label_avatar);
    label_nickname = new QLabel(Form);
    label_nickname->setObjectName(QStringLiteral("label_nickname"));
    label_nickname->setText(QStringLiteral("昵称"));
    horizontalLayout->addWidget(label_nickname);
    verticalLayout->addLayout(horizontalLayout);

    gridLayout = new QGridLayout();
    gridLayout->setHorizontalSpacing(0);
    gridLayout->setVerticalSpacing(1);
    label_3 = caption(Form, "label_3", QStringLiteral("频道："), true);
    label_channel = value(Form, "label_channel");
    label_2 = caption(Form, "label_2", QStringLiteral("状态："), true);
    label_status = value(Form, "label_status");
    label = caption(Form, "label", QStringLiteral("备注："), true);
    label_remark = value(Form, "label_remark");
    label_4 = caption(Form, "label_4", QStringLiteral("监控："), false);
    checkBox_monitor = new SwitchButton(Form);
    checkBox_monitor->setObjectName(QStringLiteral("checkBox_monitor"));
    checkBox_monitor->setText(QString());
    const QList<QPair<QWidget *, QWidget *>> rows{
        {label_3, label_channel}, {label_2, label_status}, {label, label_remark}, {label_4, checkBox_monitor}};
    for (int row = 0; row < rows.size(); ++row) {
        gridLayout->addWidget(rows[row].first, row, 0);
        gridLayout->addWidget(rows[row].second, row, 1);
        gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), row, 2);
    }
    verticalLayout->addLayout(gridLayout);

    widget_bottom = new QWidget(Form);
    widget_bottom->setObjectName(QStringLiteral("widget_bottom"));
    horizontalLayout_2 = new QHBoxLayout(widget_bottom);
    horizontalLayout_2->setContentsMargins(0, 9, 0, 0);
    label_platform = new QLabel(widget_bottom);
    label_platform->setObjectName(QStringLiteral("label_platform"));
    label_platform->setScaledContents(true);
    horizontalLayout_2->addWidget(label_platform);
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    const auto button = [this](const char *name, const QString &text) {
        auto *b = new QPushButton(widget_bottom);
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setCursor(Qt::PointingHandCursor);
        horizontalLayout_2->addWidget(b);
        return b;
    };
    pushButton_up = button("pushButton_up", QStringLiteral("置顶"));
    pushButton_history = button("pushButton_history", QStringLiteral("历史记录"));
    pushButton_delete = button("pushButton_delete", QStringLiteral("删除"));
    verticalLayout->addWidget(widget_bottom);
}

CustomListWidgetItem::CustomListWidgetItem(QWidget *parent, std::shared_ptr<SharedUserInfo> userinfo) : QWidget(parent)
{
    ui.setupUi(this);
    ui.widget_bottom->setStyleSheet(QStringLiteral(".QWidget{border-top: 1px solid #e2e2e2}"));
    ui.widget_bottom->setContentsMargins(0, 0, 0, 0);
    ui.widget_bottom->setFixedHeight(36);
    ui.label_platform->setFixedSize(16, 16);
    ui.label_channel->setOpenExternalLinks(true);
    ui.label_nickname->setWordWrap(true);
    ui.label_nickname->setOpenExternalLinks(true);
    ui.label_nickname->setProperty("tag", QStringLiteral("nickname"));
    for (QLabel *grey :
         {ui.label_status, ui.label_channel, ui.label_remark, ui.label, ui.label_2, ui.label_3, ui.label_4})
        grey->setProperty("tag", QStringLiteral("grey"));
    connect(ui.checkBox_monitor, &SwitchButton::toggled, this, &CustomListWidgetItem::monitor_toggled);
    if (userinfo)
        set_userinfo(std::move(userinfo));
}

CustomListWidgetItem::CustomListWidgetItem(QWidget *parent, const UserInfo &userinfo)
    : CustomListWidgetItem(parent, std::make_shared<SharedUserInfo>(userinfo))
{}

CustomListWidgetItem::~CustomListWidgetItem()
{
    // A card that goes while its task runs (the window closing): the task stops and finishes its
    // entry as it is destroyed; the count it held is given back here.
    if (m_task) {
        m_task->disconnect(this);
        m_task.reset();
        shareData.decRunCount();
    }
}

UserInfo CustomListWidgetItem::currentUserinfo() const
{
    return m_userinfo ? m_userinfo->get() : UserInfo();
}

void CustomListWidgetItem::set_userinfo(std::shared_ptr<SharedUserInfo> userinfo)
{
    m_userinfo = std::move(userinfo);
    const UserInfo info = currentUserinfo();
    if (info.avatar)
        set_avatar(*info.avatar);
    set_nickname(info.nickname);
    ui.label_remark->setText(info.remark);
    set_channel(info.web_rid);
    ui.label_status->setText(QStringLiteral("空闲"));
    QString icon;
    switch (info.platform) {
    case static_cast<int>(PlatformType::DOUYIN):
        icon = QStringLiteral(":/svg/res/svg/douyin.svg");
        break;
    case static_cast<int>(PlatformType::KUAISHOU):
        icon = QStringLiteral(":/svg/res/svg/kuaishou.svg");
        break;
    case static_cast<int>(PlatformType::HUYA):
        icon = QStringLiteral(":/svg/res/svg/huya.svg");
        break;
    default:
        break;
    }
    if (icon.isEmpty()) {
        ui.label_platform->clear();
        return;
    }
    // Drawn once per platform: a list of a thousand cards would otherwise render the SVG a thousand times.
    static QHash<QString, QPixmap> rendered;
    auto found = rendered.find(icon);
    if (found == rendered.end())
        found = rendered.insert(icon, QIcon(icon).pixmap(16, 16));
    ui.label_platform->setPixmap(*found);
}

QString CustomListWidgetItem::homepageUrl(int platform, const QString &sec_uid)
{
    switch (platform) {
    case static_cast<int>(PlatformType::DOUYIN):
        return https(endpoints::DOUYIN_MAIN_HOST, QStringLiteral("/user/") + segment(sec_uid));
    case static_cast<int>(PlatformType::KUAISHOU):
        return https(endpoints::KUAISHOU_LIVE_HOST, QStringLiteral("/profile/") + segment(sec_uid));
    case static_cast<int>(PlatformType::HUYA):
        return https(endpoints::HUYA_WEB_HOST, QStringLiteral("/video/u/") + segment(sec_uid));
    default:
        return QString();
    }
}

QString CustomListWidgetItem::channelUrl(int platform, const QString &channel)
{
    switch (platform) {
    case static_cast<int>(PlatformType::DOUYIN):
        return https(endpoints::DOUYIN_LIVE_HOST, QStringLiteral("/") + segment(channel));
    case static_cast<int>(PlatformType::KUAISHOU):
        return https(endpoints::KUAISHOU_LIVE_HOST, QStringLiteral("/u/") + segment(channel));
    case static_cast<int>(PlatformType::HUYA):
        return https(endpoints::HUYA_WEB_HOST, QStringLiteral("/") + segment(channel));
    default:
        return QString();
    }
}

void CustomListWidgetItem::set_nickname(const QString &nickname)
{
    const UserInfo info = currentUserinfo();
    const QString url = homepageUrl(info.platform, info.sec_uid);
    if (url.isEmpty()) {
        ui.label_nickname->setTextFormat(Qt::PlainText);
        ui.label_nickname->setText(nickname);
        return;
    }
    ui.label_nickname->setTextFormat(Qt::RichText);
    ui.label_nickname->setText(link(url, nickname, "color:black; text-decoration:none;"));
}

void CustomListWidgetItem::set_channel(const QString &channel)
{
    if (channel.isEmpty()) {
        ui.label_channel->clear();
        return;
    }
    const QString url = channelUrl(currentUserinfo().platform, channel);
    if (url.isEmpty()) {
        ui.label_channel->setTextFormat(Qt::PlainText);
        ui.label_channel->setText(channel);
        return;
    }
    ui.label_channel->setTextFormat(Qt::RichText);
    ui.label_channel->setText(link(url, channel, "color:#505050; text-decoration:none;"));
}

void CustomListWidgetItem::set_avatar(const QByteArray &image)
{
    QBuffer buffer;
    buffer.setData(image);
    QImageReader reader(&buffer);
    // Only the label's size is ever shown: decode at that size (JPEG decodes scaled for less),
    // rather than keeping a full-size picture per card.
    const qreal ratio = ui.label_avatar->devicePixelRatioF();
    const QSize shown = ui.label_avatar->size() * ratio;
    const QSize full = reader.size();
    if (full.isValid() && (full.width() > shown.width() || full.height() > shown.height()))
        reader.setScaledSize(shown);
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        ui.label_avatar->clear();
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(decoded));
    pixmap.setDevicePixelRatio(ratio);
    ui.label_avatar->setPixmap(pixmap);
}

void CustomListWidgetItem::run(const QString &save_path)
{
    ui.label_status->clear();
    m_remuxFailure.clear();
    try {
        m_task = std::make_unique<DownloadThread>(m_userinfo, save_path);
    } catch (const std::exception &e) {
        // Only a record of an unknown platform gets here.
        Logout("无法启动录制任务：{}", QString::fromUtf8(e.what()));
        ui.label_status->setText(QString::fromUtf8(e.what()));
        ui.checkBox_monitor->setChecked(false);
        return;
    }
    connect(m_task.get(), &DownloadThread::signal_updateItem, this, &CustomListWidgetItem::slot_updateItem);
    connect(m_task.get(), &DownloadThread::finished, this, &CustomListWidgetItem::download_finished);
    connect(m_task.get(), &DownloadThread::signal_openLive, this, &CustomListWidgetItem::slot_openLive);
    connect(m_task.get(), &DownloadThread::signal_outLog, this, &CustomListWidgetItem::signal_outLog);
    m_task->start();
    ui.pushButton_delete->setEnabled(false);
    shareData.addRunCount();
}

void CustomListWidgetItem::stop()
{
    if (!m_task)
        return;
    ui.checkBox_monitor->setEnabled(false);
    m_task->stop();
}

void CustomListWidgetItem::refuseStart(const QString &text, bool warning)
{
    MsgBox(window(), QStringLiteral("提示"), text, QDialogButtonBox::Ok,
           warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation);
    ui.checkBox_monitor->setChecked(false);
}

bool CustomListWidgetItem::prepareSavePath(const QString &path, QString *reason)
{
    if (path.isEmpty())
        return true;
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.exists()) {
        *reason = QStringLiteral("该路径不是文件夹");
        return false;
    }
    std::error_code error;
    // From UTF-8, not from wide characters: the wide form goes through the C library's locale,
    // which cannot hold Chinese under the C locale and throws.
    std::filesystem::create_directory(std::filesystem::u8path(path.toStdString()), error);
    if (error) {
        *reason = QString::fromLocal8Bit(error.message().c_str());
        return false;
    }
    return true;
}

void CustomListWidgetItem::monitor_toggled(bool checked)
{
    // The user's choice is stored for the next start (and for korvane-cli watch). Only this click
    // changes it: a task that ends by itself turns the switch off and leaves the flag on.
    const auto storeFlag = [this](bool on) {
        try {
            UserTable table;
            table.setMonitor(currentUserinfo().id, on);
            table.close();
        } catch (const std::exception &e) {
            Logout("保存监控开关失败：{}", QString::fromUtf8(e.what()));
        }
    };
    if (!checked) {
        storeFlag(false);
        stop();
        return;
    }
    if (m_task)
        return; // still finishing a stop: the switch is disabled until then
    if (cookieManager.getCookieCount() == 0) {
        refuseStart(QStringLiteral("启动失败，请联系作者！"), true);
        return;
    }
    if (shareData.currentRunCount() >= kMaxRunning) {
        refuseStart(QStringLiteral("目前最多能同时监控20个！！！"), false);
        return;
    }
    const QString savePath = config.basic().savePath;
    QString reason;
    if (!prepareSavePath(savePath, &reason)) {
        Logout("无法创建保存路径 {}：{}", savePath, reason);
        refuseStart(QStringLiteral("无法创建保存路径：%1\n%2").arg(QDir::toNativeSeparators(savePath), reason), true);
        return;
    }
    run(savePath);
    if (m_task)
        storeFlag(true);
}

void CustomListWidgetItem::slot_updateItem(int type, const QVariantList &values)
{
    switch (static_cast<UpdateType>(type)) {
    case UpdateType::STATUS: {
        const QString text = values.value(0).toString();
        if (text.startsWith(QStringLiteral("转封装失败")))
            m_remuxFailure = text;
        ui.label_status->setText(text);
        break;
    }
    case UpdateType::PROGRESS: {
        m_remuxFailure.clear();
        QStringList parts;
        for (const QVariant &v : values)
            parts << v.toString();
        ui.label_status->setText(parts.join(QLatin1Char(' ')));
        break;
    }
    case UpdateType::NICKNAME:
        set_nickname(values.value(0).toString());
        break;
    default:
        break;
    }
}

void CustomListWidgetItem::download_finished(int code)
{
    QString text;
    bool sound = false;
    switch (static_cast<ExitStatusCode>(code)) {
    case ExitStatusCode::STOP:
        text = QStringLiteral("已停止");
        break;
    case ExitStatusCode::FINISHED_STOP:
        text = QStringLiteral("本次录制已完成");
        break;
    case ExitStatusCode::GETURL_FAILED:
        text = QStringLiteral("获取视频流URL失败。");
        break;
    case ExitStatusCode::REQ_STREAM_FAILED:
        text = QStringLiteral("请求视频流失败");
        break;
    case ExitStatusCode::CLOSE_LIVE:
        text = QStringLiteral("录制完成，可能已关播。");
        sound = true;
        break;
    case ExitStatusCode::SPLIT:
        text = QStringLiteral("录制完成，已达到最大分段数。");
        sound = true;
        break;
    case ExitStatusCode::REQUEST_FAST:
        text = QStringLiteral("请求过快，请稍后重试");
        break;
    default:
        break;
    }
    if (!text.isEmpty() && !m_remuxFailure.isEmpty())
        text += (text.endsWith(QStringLiteral("。")) ? QString() : QStringLiteral("；")) + m_remuxFailure;
    m_remuxFailure.clear();
    if (!text.isEmpty())
        ui.label_status->setText(text);
    if (sound && config.reminder().soundReminder)
        playSound();

    ui.checkBox_monitor->setEnabled(true);
    if (ui.checkBox_monitor->isChecked())
        ui.checkBox_monitor->setChecked(false);
    ui.pushButton_delete->setEnabled(true);
    if (m_task) {
        // The task has emitted its last signal; its thread is ending.
        m_task->disconnect(this);
        m_task.reset();
        shareData.decRunCount();
    }
}

void CustomListWidgetItem::slot_openLive()
{
    if (!config.reminder().liveReminder)
        return;
    auto *window = qobject_cast<MainWindow *>(shareData.main_window);
    if (!window)
        return;
    const UserInfo info = currentUserinfo();
    QIcon icon;
    if (info.avatar) {
        QPixmap pixmap;
        if (pixmap.loadFromData(*info.avatar))
            icon = QIcon(pixmap);
    }
    window->showNotice(QStringLiteral("开播提醒"), info.nickname, icon);
}

void CustomListWidgetItem::playSound()
{
    if (!s_player) {
        s_player = new QMediaPlayer(QCoreApplication::instance());
        s_player->setMedia(reminderSound());
    }
    ++s_plays;
    s_player->setPosition(0);
    s_player->play();
}

QMediaPlayer *CustomListWidgetItem::reminderPlayer()
{
    return s_player;
}

int CustomListWidgetItem::reminderPlays()
{
    return s_plays;
}
