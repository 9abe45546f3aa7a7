#include "custom_listwidgetitem.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QInputDialog>
#include <QLabel>
#include <QMediaPlayer>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "avatar_image.h"
#include "base/mylog.h"
#include "base/share_data.h"
#include "base/util.h"
#include "config/config_manager.h"
#include "cookies/cookie_manager.h"
#include "cover_loader.h"
#include "db/user_table.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "platform/endpoints.h"
#include "record/download_thread.h"
#include "record/shared_user_info.h"
#include "reminder_sound.h"
#include "switch_button.h"

namespace {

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

// `text` as a link to `url`, or as plain text when there is no address.
void showLinkOrText(QLabel *label, const QString &url, const QString &text, const char *style)
{
    if (url.isEmpty()) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        return;
    }
    label->setTextFormat(Qt::RichText);
    label->setText(link(url, text, style));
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
    // Built into a card the list has already sized: the size it has stays.
    if (!Form->testAttribute(Qt::WA_Resized))
        Form->resize(363, 203);
    verticalLayout = new QVBoxLayout(Form);
    // Room for a status of two lines in the list's 190 pixels.
    verticalLayout->setContentsMargins(9, 4, 9, 4);
    verticalLayout->setSpacing(2);

    horizontalLayout = new QHBoxLayout();
    label_avatar = new QLabel(Form);
    label_avatar->setObjectName(QStringLiteral("label_avatar"));
    label_avatar->setFixedSize(32, 32);
    label_avatar->setScaledContents(true);
    horizontalLayout->addWidget(label_avatar);
    label_nickname = new QLabel(Form);
    label_nickname->setObjectName(QStringLiteral("label_nickname"));
    label_nickname->setText(QStringLiteral("昵称"));
    // Outside texts never widen the card: they are elided to the room the card has.
    label_nickname->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    horizontalLayout->addWidget(label_nickname);
    label_title = new QLabel(Form);
    label_title->setObjectName(QStringLiteral("label_title"));
    label_title->setTextFormat(Qt::PlainText);
    label_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label_title->hide();
    horizontalLayout->addWidget(label_title);
    label_pinned = new QLabel(QStringLiteral("已置顶"), Form);
    label_pinned->setObjectName(QStringLiteral("label_pinned"));
    label_pinned->setStyleSheet(
        QStringLiteral("color:#ffffff;background-color:#f0883e;border-radius:3px;padding:0px 4px;"));
    label_pinned->setToolTip(QStringLiteral("该主播已置顶，点“取消置顶”恢复原来的位置"));
    label_pinned->hide();
    horizontalLayout->addWidget(label_pinned);
    label_cover = new QLabel(Form);
    label_cover->setObjectName(QStringLiteral("label_cover"));
    label_cover->setFixedSize(CustomListWidgetItem::coverSize());
    label_cover->setAlignment(Qt::AlignCenter);
    label_cover->setToolTip(QStringLiteral("直播封面"));
    label_cover->hide();
    horizontalLayout->addWidget(label_cover);
    verticalLayout->addLayout(horizontalLayout);

    gridLayout = new QGridLayout();
    gridLayout->setHorizontalSpacing(0);
    gridLayout->setVerticalSpacing(0);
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
        gridLayout->addWidget(rows[row].first, row, 0, Qt::AlignLeft | Qt::AlignTop);
        QWidget *shown = rows[row].second;
        if (shown == label_status || shown == label_remark) {
            // Status and remark take the rest of the row and are elided to it.
            shown->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            gridLayout->addWidget(shown, row, 1, 1, 2);
        } else {
            gridLayout->addWidget(shown, row, 1);
            gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), row, 2);
        }
    }
    label_status->setTextFormat(Qt::PlainText);
    label_remark->setTextFormat(Qt::PlainText);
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
        // Reached with Tab and pressed with Space like any button; the stylesheet shows the focus.
        b->setFocusPolicy(Qt::StrongFocus);
        b->setAutoDefault(false);
        horizontalLayout_2->addWidget(b);
        return b;
    };
    pushButton_up = button("pushButton_up", QStringLiteral("置顶"));
    pushButton_history = button("pushButton_history", QStringLiteral("历史记录"));
    pushButton_delete = button("pushButton_delete", QStringLiteral("删除"));
    verticalLayout->addWidget(widget_bottom);

    // Top to bottom, then left to right along the buttons.
    QWidget::setTabOrder(checkBox_monitor, pushButton_up);
    QWidget::setTabOrder(pushButton_up, pushButton_history);
    QWidget::setTabOrder(pushButton_history, pushButton_delete);
}

CustomListWidgetItem::CustomListWidgetItem(QWidget *parent, std::shared_ptr<SharedUserInfo> userinfo) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form"));
    resize(363, 203);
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

const CustomListWidgetItem::Ui_Form &CustomListWidgetItem::form() const
{
    const_cast<CustomListWidgetItem *>(this)->ensureForm();
    return ui;
}

void CustomListWidgetItem::ensureForm()
{
    if (m_built)
        return;
    m_built = true;
    ui.setupUi(this);
    ui.widget_bottom->setStyleSheet(QStringLiteral(".QWidget{border-top: 1px solid #e2e2e2}"));
    ui.widget_bottom->setContentsMargins(0, 0, 0, 0);
    ui.widget_bottom->setFixedHeight(36);
    ui.label_platform->setFixedSize(16, 16);
    // With large fonts (192 dpi without scaling) the captions and buttons outgrow their fixed room.
    ensurePolished();
    for (QLabel *caption : {ui.label, ui.label_2, ui.label_3}) {
        caption->ensurePolished();
        caption->setMaximumWidth(qMax(36, caption->fontMetrics().horizontalAdvance(caption->text()) + 1));
    }
    ui.pushButton_up->ensurePolished();
    ui.widget_bottom->setFixedHeight(qMax(36, 9 + ui.pushButton_up->fontMetrics().height() + 6));
    ui.label_channel->setOpenExternalLinks(true);
    // One line, elided with the whole name as tooltip: a wrapped name would push the card's rows out.
    ui.label_nickname->setWordWrap(false);
    ui.label_nickname->setOpenExternalLinks(true);
    ui.label_nickname->setProperty("tag", QStringLiteral("nickname"));
    for (QLabel *grey :
         {ui.label_status, ui.label_channel, ui.label_remark, ui.label, ui.label_2, ui.label_3, ui.label_4})
        grey->setProperty("tag", QStringLiteral("grey"));
    ui.label_title->setProperty("tag", QStringLiteral("grey"));
    for (QLabel *elided : {ui.label_nickname, ui.label_status, ui.label_remark, ui.label_title})
        elided->installEventFilter(this);
    ui.label->installEventFilter(this);
    ui.label_remark->setCursor(Qt::IBeamCursor);
    ui.label_remark->setStatusTip(QStringLiteral("双击编辑备注"));
    // The card's menu: the remark, also for the keyboard (the menu key).
    setContextMenuPolicy(Qt::ActionsContextMenu);
    auto *remark = new QAction(QStringLiteral("编辑备注…"), this);
    remark->setObjectName(QStringLiteral("action_editRemark"));
    connect(remark, &QAction::triggered, this, &CustomListWidgetItem::editRemark);
    addAction(remark);
    auto *folder = new QAction(QStringLiteral("打开所在文件夹"), this);
    folder->setObjectName(QStringLiteral("action_openFolder"));
    connect(folder, &QAction::triggered, this, &CustomListWidgetItem::openFolderClicked);
    addAction(folder);
    connect(ui.checkBox_monitor, &SwitchButton::toggled, this, &CustomListWidgetItem::monitor_toggled);
    connect(ui.pushButton_delete, &QPushButton::clicked, this, &CustomListWidgetItem::deleteClicked);
    connect(ui.pushButton_history, &QPushButton::clicked, this, &CustomListWidgetItem::historyClicked);
    connect(ui.pushButton_up, &QPushButton::clicked, this, &CustomListWidgetItem::upClicked);

    if (m_userinfo) {
        const UserInfo info = currentUserinfo();
        showAvatar();
        showNickname();
        showRemark();
        set_channel(info.web_rid);
        showStatus();
        ui.label_platform->setPixmap(platformIcon(info.platform, 16));
    }
    ui.checkBox_monitor->setChecked(m_switchOn);
    ui.checkBox_monitor->setEnabled(m_switchEnabled);
    setDeleteEnabled(m_deleteEnabled);
    showPinned();
    showTitle();
    showCover();
    ui.pushButton_history->setToolTip(QStringLiteral("查看该主播的录制记录"));
    // Made while the card is already on screen (it has just scrolled into view): its widgets
    // show now, not one pass of the event loop later.
    if (isVisible()) {
        for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            child->show();
        // Shown above with the rest: the mark only on a pinned card.
        showPinned();
        showTitle();
        // The cover asked for above shows once its picture is there.
        ui.label_cover->setVisible(!ui.label_cover->pixmap(Qt::ReturnByValue).isNull());
        layout()->activate();
    }
}

void CustomListWidgetItem::buildIfNearView()
{
    if (m_built || !isVisible())
        return;
    const QWidget *view = parentWidget();
    if (!view)
        return;
    // One screen above and below what is seen, so that scrolling finds the next cards ready.
    const QRect near = view->rect().adjusted(0, -view->height(), 0, view->height());
    if (geometry().intersects(near))
        ensureForm();
}

void CustomListWidgetItem::releaseIfFarFromView()
{
    if (!m_built)
        return;
    const QWidget *view = parentWidget();
    if (!view)
        return;
    // Well beyond the band in which cards are built, so that a card near its edge is not built and
    // given back at every step of a scroll.
    const QRect kept = view->rect().adjusted(0, -4 * view->height(), 0, 4 * view->height());
    if (geometry().intersects(kept))
        return;
    // Never while the user is at it: the focus inside, or a menu or dialog open.
    if (isAncestorOf(QApplication::focusWidget()) || QApplication::activePopupWidget() ||
        QApplication::activeModalWidget())
        return;
    // Everything ensureForm made; the card's own state (texts, switch, avatar bytes) stays.
    for (QAction *action : actions()) {
        removeAction(action);
        delete action;
    }
    delete layout();
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    ui = Ui_Form();
    m_built = false;
    // A cover on its way is for the form just given back.
    ++m_coverRequest;
}

void CustomListWidgetItem::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    buildIfNearView();
    releaseIfFarFromView();
}

void CustomListWidgetItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    buildIfNearView();
}

void CustomListWidgetItem::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    buildIfNearView();
}

bool CustomListWidgetItem::eventFilter(QObject *watched, QEvent *event)
{
    if (m_built && (watched == ui.label_remark || watched == ui.label) &&
        event->type() == QEvent::MouseButtonDblClick) {
        editRemark();
        return true;
    }
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::FontChange:
    case QEvent::StyleChange:
        if (watched == ui.label_nickname)
            showNickname();
        else if (watched == ui.label_status)
            showStatus();
        else if (watched == ui.label_remark)
            showRemark();
        else if (watched == ui.label_title)
            showTitle();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

UserInfo CustomListWidgetItem::currentUserinfo() const
{
    return m_userinfo ? m_userinfo->get() : UserInfo();
}

void CustomListWidgetItem::set_userinfo(std::shared_ptr<SharedUserInfo> userinfo)
{
    m_userinfo = std::move(userinfo);
    const UserInfo info = currentUserinfo();
    m_avatar = info.avatar;
    m_nickname = info.nickname;
    m_status = QStringLiteral("空闲");
    m_liveTitle.clear();
    m_liveCover.clear();
    if (!m_built)
        return;
    showTitle();
    showCover();
    showAvatar();
    showNickname();
    showRemark();
    set_channel(info.web_rid);
    showStatus();
    ui.label_platform->setPixmap(platformIcon(info.platform, 16));
}

int CustomListWidgetItem::minimumHeightIn(QWidget *parent)
{
    CustomListWidgetItem probe(parent, UserInfo(0));
    probe.hide();
    probe.ensureForm();
    probe.setStatus(QStringLiteral("状态\n原因"));
    probe.ensurePolished();
    for (QWidget *child : probe.findChildren<QWidget *>())
        child->ensurePolished();
    probe.layout()->invalidate();
    return probe.layout()->totalMinimumSize().height();
}

QPixmap CustomListWidgetItem::platformIcon(int platform, int size)
{
    QString icon;
    switch (platform) {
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
        return QPixmap();
    }
    // Drawn once per platform and size: a list of a thousand cards would otherwise render the SVG a
    // thousand times, and every card shares the one pixmap.
    static QHash<QString, QPixmap> rendered;
    const QString key = icon + QLatin1Char('@') + QString::number(size);
    auto found = rendered.find(key);
    if (found == rendered.end())
        found = rendered.insert(key, QIcon(icon).pixmap(size, size));
    return *found;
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

namespace {

// A tooltip with the whole of an outside text, which Qt would otherwise read as markup when it looks like some.
QString plainTooltip(const QString &text)
{
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

// The width a label has for its text, or -1 while no layout has placed it (then nothing is elided).
int roomOf(QLabel *label)
{
    if (!label->testAttribute(Qt::WA_Resized))
        return -1;
    label->ensurePolished();
    return label->contentsRect().width();
}

QString elided(QLabel *label, const QString &line, int room)
{
    return room < 0 ? line : label->fontMetrics().elidedText(line, Qt::ElideRight, room);
}

} // namespace

void CustomListWidgetItem::set_nickname(const QString &nickname)
{
    m_nickname = nickname;
    showNickname();
}

void CustomListWidgetItem::showNickname()
{
    if (!m_built)
        return;
    QLabel *label = ui.label_nickname;
    const QString shown = elided(label, m_nickname, roomOf(label));
    label->setToolTip(shown != m_nickname ? plainTooltip(m_nickname) : QString());
    const UserInfo info = currentUserinfo();
    showLinkOrText(label, homepageUrl(info.platform, info.sec_uid), shown, "color:black; text-decoration:none;");
}

void CustomListWidgetItem::setStatus(const QString &text)
{
    if (!text.startsWith(QStringLiteral("● 录制中"))) {
        m_recording = false;
        // A new broadcast counts from zero; a status between segments keeps the count.
        if (text == QStringLiteral("监控中...") || text.isEmpty())
            m_totals = BroadcastTotals();
    }
    m_status = text;
    showStatus();
}

namespace {

// "4.8 MB" back to bytes, for the broadcast's total.
double bytesOf(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(' '));
    bool ok = false;
    const double value = parts.value(0).toDouble(&ok);
    if (!ok)
        return 0;
    const QString unit = parts.value(1).toUpper();
    const QStringList units = {QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
                               QStringLiteral("TB")};
    const int power = qMax(0, units.indexOf(unit));
    double bytes = value;
    for (int i = 0; i < power; ++i)
        bytes *= 1024;
    return bytes;
}

int secondsOf(const QString &text)
{
    int seconds = 0;
    for (const QString &part : text.trimmed().split(QLatin1Char(':')))
        seconds = seconds * 60 + part.toInt();
    return seconds;
}

QString durationText(int seconds)
{
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

void CustomListWidgetItem::noteCheck(const QString &status)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString at = now.toString(QStringLiteral("HH:mm:ss"));
    const int span = qMax(1, config.basic().checkSpan);
    static const QRegularExpression retry(QStringLiteral("(\\d+) 秒后重试"));
    QString result;
    int nextIn = span;
    if (status == QStringLiteral("监控中...")) {
        result = QStringLiteral("未开播");
    } else if (const QRegularExpressionMatch m = retry.match(status); m.hasMatch()) {
        result = QStringLiteral("网络异常");
        nextIn = m.captured(1).toInt();
    } else {
        result = QStringLiteral("出错：%1").arg(status);
    }
    m_checkText = QStringLiteral("上次检查：%1 %2\n下次检查：约 %3（每 %4 秒检查一次）")
                      .arg(at, result, now.addSecs(nextIn).toString(QStringLiteral("HH:mm:ss")))
                      .arg(span);
    setToolTip(plainTooltip(m_checkText));
}

CustomListWidgetItem::State CustomListWidgetItem::state() const
{
    if (m_recording)
        return State::Recording;
    if (!m_reason.isEmpty() || m_status.contains(QStringLiteral("失败")) || m_status.contains(QStringLiteral("出错")))
        return State::Failed;
    if (m_task && currentUserinfo().isLive())
        return State::Live;
    return State::Offline;
}

QString CustomListWidgetItem::recordingText(const QStringList &parts, BroadcastTotals &totals)
{
    // "N - size/rate" and "h:mm:ss"; anything else is shown as it came.
    static const QRegularExpression report(QStringLiteral("^(\\d+) - (.+)/(.+)$"));
    const QRegularExpressionMatch m = report.match(parts.value(0));
    if (!m.hasMatch())
        return parts.join(QLatin1Char(' '));
    const int segment = m.captured(1).toInt();
    const double bytes = bytesOf(m.captured(2));
    const int seconds = secondsOf(parts.value(1));
    if (segment != totals.segment) {
        // The earlier segment is done: it counts into the broadcast.
        if (totals.segment != 0) {
            totals.doneBytes += totals.lastBytes;
            totals.doneSeconds += totals.lastSeconds;
        }
        totals.segment = segment;
    }
    totals.lastBytes = bytes;
    totals.lastSeconds = seconds;
    const QString rate = m.captured(3) + QStringLiteral("/s");
    return QStringLiteral("● 录制中 第%1段 %2 %3\n本次直播 %4 共 %5")
        .arg(segment)
        .arg(m.captured(2), rate, durationText(totals.doneSeconds + seconds),
             convert_bytes_to_unit(static_cast<std::uint64_t>(totals.doneBytes + bytes)));
}

void CustomListWidgetItem::showStatus()
{
    if (!m_built)
        return;
    // A reason known beside the status stands on a second line; each line is elided to the card.
    QLabel *label = ui.label_status;
    const int room = roomOf(label);
    QStringList lines = m_status.split(QLatin1Char('\n'));
    if (lines.size() > 2)
        lines = QStringList{lines.first(), lines.mid(1).join(QLatin1Char(' '))};
    bool cut = false;
    for (QString &line : lines) {
        const QString fitted = elided(label, line, room);
        cut = cut || fitted != line;
        line = fitted;
    }
    label->setText(lines.join(QLatin1Char('\n')));
    label->setToolTip(cut ? plainTooltip(m_status) : QString());
    // A recording card shows it at a glance: its status in red.
    // (Setting a sheet restyles the label, which calls back here: only when it changes.)
    const QString sheet = m_recording ? QStringLiteral("color:#e53935;") : QString();
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
}

void CustomListWidgetItem::showRemark()
{
    if (!m_built)
        return;
    const QString remark = currentUserinfo().remark;
    QLabel *label = ui.label_remark;
    const QString shown = elided(label, remark, roomOf(label));
    label->setText(shown);
    label->setToolTip(shown != remark ? plainTooltip(remark) : QString());
}

void CustomListWidgetItem::noteLiveTitle(bool live)
{
    const UserInfo info = currentUserinfo();
    const QString cover = live ? info.room_cover : QString();
    if (cover != m_liveCover) {
        m_liveCover = cover;
        showCover();
    }
    const QString title = live ? info.room_title.trimmed() : QString();
    if (title == m_liveTitle)
        return;
    m_liveTitle = title;
    showTitle();
}

QSize CustomListWidgetItem::coverSize()
{
    // 16:9 in the height of the avatar beside it.
    return QSize(56, 32);
}

void CustomListWidgetItem::showCover()
{
    if (!m_built)
        return;
    QLabel *label = ui.label_cover;
    // Shown once its picture is there: a cover that fails leaves no gap.
    label->hide();
    label->clear();
    const quint64 request = ++m_coverRequest;
    if (m_liveCover.isEmpty())
        return;
    const qreal ratio = label->devicePixelRatioF();
    CoverLoader::instance().load(m_liveCover, label->size() * ratio, this, [this, request, ratio](const QImage &image) {
        if (!m_built || request != m_coverRequest || image.isNull())
            return;
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(ratio);
        ui.label_cover->setPixmap(pixmap);
        ui.label_cover->show();
    });
}

void CustomListWidgetItem::showTitle()
{
    if (!m_built)
        return;
    QLabel *label = ui.label_title;
    // Shown only while there is a title: an empty label would still take half the row.
    label->setVisible(!m_liveTitle.isEmpty());
    const QString shown = elided(label, m_liveTitle, roomOf(label));
    if (label->text() != shown)
        label->setText(shown);
    label->setToolTip(m_liveTitle.isEmpty() ? QString() : plainTooltip(m_liveTitle));
}

void CustomListWidgetItem::set_channel(const QString &channel)
{
    if (!m_built)
        return;
    if (channel.isEmpty()) {
        ui.label_channel->clear();
        return;
    }
    showLinkOrText(ui.label_channel, channelUrl(currentUserinfo().platform, channel), channel,
                   "color:#505050; text-decoration:none;");
}

QImage CustomListWidgetItem::decodeAvatar(const QByteArray &image, const QSize &shown)
{
    return decodeAvatarImage(image, shown);
}

void CustomListWidgetItem::set_avatar(const QByteArray &image)
{
    m_avatar = image;
    showAvatar();
}

void CustomListWidgetItem::showAvatar()
{
    if (!m_built)
        return;
    QLabel *label = ui.label_avatar;
    const qreal ratio = label->devicePixelRatioF();
    QImage decoded;
    if (m_avatar)
        decoded = decodeAvatar(*m_avatar, label->size() * ratio);
    if (decoded.isNull()) {
        // No picture, or none that decodes: the platform's icon keeps the card's shape.
        label->setPixmap(platformIcon(currentUserinfo().platform, label->width()));
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(std::move(decoded));
    pixmap.setDevicePixelRatio(ratio);
    label->setPixmap(pixmap);
}

void CustomListWidgetItem::setSwitchChecked(bool on)
{
    m_switchOn = on;
    if (m_built)
        ui.checkBox_monitor->setChecked(on);
}

void CustomListWidgetItem::switchOn()
{
    setSwitchChecked(true);
    monitor_toggled(true);
}

void CustomListWidgetItem::switchOff()
{
    setSwitchChecked(false);
    monitor_toggled(false);
}

void CustomListWidgetItem::setSwitchEnabled(bool enabled)
{
    m_switchEnabled = enabled;
    if (!m_built)
        return;
    // A disabled switch loses the focus to the next control (置顶), where a second Space would pin
    // the card: the card keeps it until the switch can take it back.
    if (!enabled && ui.checkBox_monitor->hasFocus()) {
        m_switchKeepsFocus = true;
        setFocus(Qt::OtherFocusReason);
    }
    ui.checkBox_monitor->setEnabled(enabled);
    if (enabled && m_switchKeepsFocus) {
        m_switchKeepsFocus = false;
        if (hasFocus())
            ui.checkBox_monitor->setFocus(Qt::OtherFocusReason);
    }
}

QList<QWidget *> CustomListWidgetItem::tabChain() const
{
    if (!m_built)
        return {};
    QList<QWidget *> chain;
    for (QWidget *w : findChildren<QWidget *>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w != ui.checkBox_monitor && w != ui.pushButton_up &&
            w != ui.pushButton_history && w != ui.pushButton_delete)
            chain << w;
    }
    chain << ui.checkBox_monitor << ui.pushButton_up << ui.pushButton_history << ui.pushButton_delete;
    return chain;
}

void CustomListWidgetItem::setDeleteEnabled(bool enabled)
{
    m_deleteEnabled = enabled;
    if (!m_built)
        return;
    ui.pushButton_delete->setEnabled(enabled);
    ui.pushButton_delete->setToolTip(enabled ? QStringLiteral("删除该主播（录制记录会保留）")
                                             : QStringLiteral("监控或录制进行中，不能删除：请先关闭监控开关"));
}

void CustomListWidgetItem::setPinned(bool pinned)
{
    m_pinned = pinned;
    showPinned();
}

void CustomListWidgetItem::showPinned()
{
    if (!m_built)
        return;
    ui.label_pinned->setVisible(m_pinned);
    ui.pushButton_up->setText(m_pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶"));
    ui.pushButton_up->setToolTip(m_pinned ? QStringLiteral("取消置顶，回到按添加时间的位置")
                                          : QStringLiteral("把该主播移到列表最前"));
}

void CustomListWidgetItem::editRemark()
{
    bool ok = false;
    const QString remark =
        QInputDialog::getText(window(), QStringLiteral("备注"), QStringLiteral("主播“%1”的备注：").arg(m_nickname),
                              QLineEdit::Normal, currentUserinfo().remark, &ok);
    if (ok)
        setRemark(remark.trimmed().left(50));
}

bool CustomListWidgetItem::setRemark(const QString &remark)
{
    if (!m_userinfo)
        return false;
    const qint64 id = currentUserinfo().id;
    try {
        UserTable table;
        table.update_data({{QStringLiteral("remark"), remark}},
                          {QStringLiteral("id"), QVariant::fromValue<qlonglong>(id)});
        table.close();
    } catch (const std::exception &e) {
        Logout("保存备注失败：{}", QString::fromUtf8(e.what()));
        MsgBox(window(), QStringLiteral("警告"),
               plainMessage(QStringLiteral("保存备注失败：%1").arg(QString::fromUtf8(e.what()))), QDialogButtonBox::Ok,
               QStyle::SP_MessageBoxCritical);
        return false;
    }
    m_userinfo->update([&remark](UserInfo &info) { info.remark = remark; });
    showRemark();
    return true;
}

void CustomListWidgetItem::run(const QString &save_path)
{
    setStatus(QString());
    m_remuxFailure.clear();
    m_reason.clear();
    try {
        m_task = std::make_unique<DownloadThread>(m_userinfo, save_path);
    } catch (const std::exception &e) {
        // Only a record of an unknown platform gets here.
        Logout("无法启动录制任务：{}", QString::fromUtf8(e.what()));
        setStatus(QString::fromUtf8(e.what()));
        setSwitchChecked(false);
        return;
    }
    connect(m_task.get(), &DownloadThread::signal_updateItem, this, &CustomListWidgetItem::slot_updateItem);
    connect(m_task.get(), &DownloadThread::finished, this, &CustomListWidgetItem::download_finished);
    connect(m_task.get(), &DownloadThread::signal_openLive, this, &CustomListWidgetItem::slot_openLive);
    connect(m_task.get(), &DownloadThread::signal_outLog, this, &CustomListWidgetItem::signal_outLog);
    if (auto *window = qobject_cast<MainWindow *>(shareData.main_window))
        window->followTask(m_task.get());
    m_task->start();
    setDeleteEnabled(false);
    shareData.addRunCount();
}

void CustomListWidgetItem::stop()
{
    if (!m_task)
        return;
    setSwitchEnabled(false);
    m_task->stop();
}

void CustomListWidgetItem::refuseStart(const QString &text, bool warning)
{
    MsgBox(window(), QStringLiteral("提示"), text, QDialogButtonBox::Ok,
           warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation);
    setSwitchChecked(false);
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
    // The user's click on the switch; the program's own changes go through setSwitchChecked.
    m_switchOn = checked;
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
    // basic.maxMonitored, 20 unless config.yml says otherwise (as for korvane-cli watch).
    if (const int limit = config.basic().maxMonitored; shareData.currentRunCount() >= limit) {
        refuseStart(QStringLiteral("目前最多能同时监控%1个！！！").arg(limit), false);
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
        else if (text == QStringLiteral("监控中..."))
            m_reason.clear();
        else
            m_reason = text;
        noteCheck(text);
        setStatus(text);
        // "监控中..." is the check that found the room not live.
        noteLiveTitle(text != QStringLiteral("监控中...") && (m_recording || currentUserinfo().isLive()));
        break;
    }
    case UpdateType::PROGRESS: {
        m_remuxFailure.clear();
        m_reason.clear();
        QStringList parts;
        for (const QVariant &v : values)
            parts << v.toString();
        m_recording = true;
        m_lastLiveMs = QDateTime::currentMSecsSinceEpoch();
        setStatus(recordingText(parts, m_totals));
        noteLiveTitle(true);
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
    // No task, no next check: the last one stays.
    m_checkText = m_checkText.section(QLatin1Char('\n'), 0, 0);
    setToolTip(m_checkText.isEmpty() ? QString() : plainTooltip(m_checkText));
    QString text;
    bool sound = false;
    bool lookupsFailed = false;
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
        // The end of the lookups that failed in a row; the last one said why.
        text = QStringLiteral("请求过快，请稍后重试");
        lookupsFailed = true;
        break;
    default:
        break;
    }
    if (!text.isEmpty() && !m_remuxFailure.isEmpty())
        text += (text.endsWith(QStringLiteral("。")) ? QString() : QStringLiteral("；")) + m_remuxFailure;
    // The reason the task gave last (a network fault, the platform's own refusal) goes under the end text.
    if (lookupsFailed && !m_reason.isEmpty() && m_reason != text)
        text += QLatin1Char('\n') + m_reason;
    m_remuxFailure.clear();
    m_reason.clear();
    if (!text.isEmpty())
        setStatus(text);
    // The broadcast, or at least the watch on it, is over.
    noteLiveTitle(false);
    if (sound && config.reminder().soundReminder)
        playSound();

    setSwitchEnabled(true);
    if (m_switchOn)
        setSwitchChecked(false);
    setDeleteEnabled(true);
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
        // A notification shows its icon at 64 pixels at most.
        const QImage decoded = decodeAvatar(*info.avatar, QSize(64, 64) * window->devicePixelRatioF());
        if (!decoded.isNull())
            icon = QIcon(QPixmap::fromImage(decoded));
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
