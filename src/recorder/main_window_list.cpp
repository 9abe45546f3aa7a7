// The streamer list page: loading, adding, removing, pinning and filtering the cards, and stopping
// every task (also on the way out).
#include <QAbstractItemDelegate>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "add_window.h"
#include "base/mylog.h"
#include "base/share_data.h"
#include "custom_listwidgetitem.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "failure_reason.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "platform/main_helper.h"
#include "saving_notice.h"

namespace {

// Address resolution tells the user through the window's message boxes.
class MsgBoxNotifier final : public ResolveNotifier
{
public:
    explicit MsgBoxNotifier(QWidget *parent) : m_parent(parent) {}
    void notify(const QString &title, const QString &text, Icon icon) override
    {
        // The texts carry nicknames and the platforms' own words: shown as they are.
        // Every message of an add is a refusal or a failure: none wears the "i" of a success.
        MsgBox(m_parent, title, plainMessage(text), QDialogButtonBox::Ok,
               icon == Icon::Warning ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning);
    }

private:
    QWidget *m_parent;
};

// A list entry that sorts by what the list's "order" property names: the stored sort (pinned and
// newest first), the nickname, the card's state or when it was last seen live.
class CardEntry final : public QListWidgetItem
{
public:
    using QListWidgetItem::QListWidgetItem;

    bool operator<(const QListWidgetItem &other) const override
    {
        QListWidget *list = listWidget();
        const int order = list ? list->property("order").toInt() : 0;
        if (order == 0 || !list)
            return QListWidgetItem::operator<(other);
        auto *mine = qobject_cast<CustomListWidgetItem *>(list->itemWidget(const_cast<CardEntry *>(this)));
        auto *theirs = qobject_cast<CustomListWidgetItem *>(list->itemWidget(const_cast<QListWidgetItem *>(&other)));
        const UserInfo a = mine ? mine->currentUserinfo() : data(MainWindow::userinfo_role).value<UserInfo>();
        const UserInfo b = theirs ? theirs->currentUserinfo() : other.data(MainWindow::userinfo_role).value<UserInfo>();
        // The list is sorted in descending order: "less" here puts an entry further down.
        switch (order) {
        case 1:
            return QString::localeAwareCompare(a.nickname, b.nickname) > 0;
        case 2: {
            const auto rank = [](const CustomListWidgetItem *card) {
                if (!card)
                    return 0;
                switch (card->state()) {
                case CustomListWidgetItem::State::Recording:
                    return 3;
                case CustomListWidgetItem::State::Live:
                    return 2;
                case CustomListWidgetItem::State::Failed:
                    return 1;
                default:
                    return 0;
                }
            };
            return rank(mine) < rank(theirs);
        }
        default: {
            // Seen live in this run, else the newest recording in the history.
            const auto lastLive = [](const CustomListWidgetItem *card, const QListWidgetItem &entry) {
                return std::max(card ? card->lastLiveMs() : 0, entry.data(MainWindow::lastLive_role).toLongLong());
            };
            return lastLive(mine, *this) < lastLive(theirs, other);
        }
        }
    }
};

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

void MainWindow::initStreamerList()
{
    connect(ui->pushButton_add, &QPushButton::clicked, this, &MainWindow::btn_add);
    connect(ui->pushButton_stopAll, &QPushButton::clicked, this, &MainWindow::btn_stopAll);
    connect(ui->lineEdit_searchUser, &QLineEdit::textChanged, this, &MainWindow::LE_TextChanged_filterUser);
    // Filters by platform and state and the list's order, beside the nickname filter.
    auto *bar = qobject_cast<QBoxLayout *>(ui->widget_top1->layout());
    const auto combo = [this](const char *name, const QString &tip, const QStringList &items) {
        auto *box = new QComboBox(ui->widget_top1);
        box->setObjectName(QLatin1String(name));
        box->setToolTip(tip);
        box->addItems(items);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        return box;
    };
    m_platformFilter =
        combo("comboBox_platformFilter", QStringLiteral("按平台筛选"),
              {QStringLiteral("全部平台"), QStringLiteral("抖音"), QStringLiteral("快手"), QStringLiteral("虎牙")});
    m_stateFilter = combo("comboBox_stateFilter", QStringLiteral("按状态筛选"),
                          {QStringLiteral("全部状态"), QStringLiteral("直播中"), QStringLiteral("录制中"),
                           QStringLiteral("未开播"), QStringLiteral("出错")});
    m_listOrder = combo(
        "comboBox_listOrder", QStringLiteral("排序"),
        {QStringLiteral("置顶顺序"), QStringLiteral("按名称"), QStringLiteral("按状态"), QStringLiteral("按最近开播")});
    if (bar) {
        const int at = bar->indexOf(ui->lineEdit_searchUser);
        bar->insertWidget(at, m_listOrder);
        bar->insertWidget(at, m_stateFilter);
        bar->insertWidget(at, m_platformFilter);
    }
    connect(m_platformFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::applyListFilter);
    connect(m_stateFilter, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::applyListFilter);
    connect(m_listOrder, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::applyListOrder);
    setTabOrder(ui->lineEdit_searchUser, m_platformFilter);
    setTabOrder(m_platformFilter, m_stateFilter);
    setTabOrder(m_stateFilter, m_listOrder);
    setTabOrder(m_listOrder, ui->listWidget);
    // A card control reached with Tab is scrolled into view.
    // The list, not the window, is the context: focus still moves while the window is destroyed.
    QListWidget *list = ui->listWidget;
    connect(qApp, &QApplication::focusChanged, list, [list](QWidget *, QWidget *now) {
        QWidget *viewport = list->viewport();
        if (!now || !viewport->isAncestorOf(now))
            return;
        for (QWidget *w = now; w && w != viewport; w = w->parentWidget()) {
            if (auto *card = qobject_cast<CustomListWidgetItem *>(w)) {
                if (QListWidgetItem *item = list->itemAt(card->geometry().center()))
                    list->scrollToItem(item);
                return;
            }
        }
    });
    load_userdata();
}

void MainWindow::releaseCards()
{
    QList<CustomListWidgetItem *> all;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        if (CustomListWidgetItem *card = cardOf(ui->listWidget->item(i)))
            all << card;
    }
    // All tasks stop at once; each card then waits for its own.
    for (CustomListWidgetItem *card : qAsConst(all))
        card->stop();
    for (CustomListWidgetItem *card : qAsConst(all))
        delete card;
}

CustomListWidgetItem *MainWindow::cardOf(QListWidgetItem *item) const
{
    return item ? qobject_cast<CustomListWidgetItem *>(ui->listWidget->itemWidget(item)) : nullptr;
}

void MainWindow::load_userdata()
{
    QElapsedTimer took;
    took.start();
    QList<QVariantList> rows;
    QSet<qint64> pinned;
    try {
        UserTable table;
        table.create_table();
        rows = table.select_all_data(UserTable::list_columns(), UserTable::list_condition);
        pinned = table.pinnedIds();
        table.close();
    } catch (const std::exception &e) {
        Logout("读取主播列表失败：{}", QString::fromUtf8(e.what()));
        return;
    }
    m_cardMinimumHeight = CustomListWidgetItem::minimumHeightIn(ui->listWidget->viewport()) + itemFrameHeight();
    QList<QListWidgetItem *> items;
    for (const QVariantList &row : qAsConst(rows)) {
        UserInfo info = UserTable::recordOfListRow(row);
        info.avatar = readAvatar(info.user_id);
        if (QListWidgetItem *item = makeItem(info, QSize(258, 171), 1)) {
            item->setData(pinned_role, pinned.contains(info.id));
            items << item;
        }
    }
    ui->listWidget->sortItems(Qt::DescendingOrder);
    // A card is a widget tree of its own: a thousand of them take about a second to make and
    // style. The first screens are made now, the rest in small steps once the window is up, so
    // that it neither opens late nor stops answering.
    constexpr int madeAtOnce = 60;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem *item = ui->listWidget->item(i);
        if (i < madeAtOnce)
            attachCard(item);
        else
            m_pendingCards << item;
    }
    if (!m_pendingCards.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::attachPendingCards);
    updateEmptyHint();
    Logout("已加载 {} 个主播，{} 个卡片稍后生成，用时 {} ms", items.size(), m_pendingCards.size(), took.elapsed());
}

void MainWindow::updateEmptyHint()
{
    QWidget *viewport = ui->listWidget->viewport();
    if (!m_emptyHint) {
        m_emptyHint = new QLabel(viewport);
        m_emptyHint->setObjectName(QStringLiteral("label_emptyList"));
        m_emptyHint->setAlignment(Qt::AlignCenter);
        m_emptyHint->setWordWrap(true);
        m_emptyHint->setProperty("tag", QStringLiteral("grey"));
        m_emptyHint->setText(QStringLiteral("还没有主播。\n点击上方的“添加”（Ctrl+N），粘贴主播的直播间地址、"
                                            "用户主页或APP分享文字即可开始。"));
        m_emptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_emptyHint->setGeometry(viewport->rect().adjusted(40, 40, -40, -40));
    m_emptyHint->setVisible(ui->listWidget->count() == 0);
}

void MainWindow::attachPendingCards()
{
    constexpr int perPass = 10;
    for (int n = 0; n < perPass && !m_pendingCards.isEmpty(); ++n)
        attachCard(m_pendingCards.takeFirst());
    if (m_pendingCards.isEmpty())
        Logout("主播卡片全部生成：{} 个", ui->listWidget->count());
    else
        QTimer::singleShot(0, this, &MainWindow::attachPendingCards);
}

void MainWindow::attachAllCards()
{
    while (!m_pendingCards.isEmpty())
        attachCard(m_pendingCards.takeFirst());
}

int MainWindow::itemFrameHeight() const
{
    // The card lies inside its entry's margins and padding (the stylesheet's): ask the list's
    // delegate where it would put a card in an entry of a known height.
    QListWidget *list = ui->listWidget;
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.widget = list;
    option.rect = QRect(0, 0, 400, 1000);
    QWidget probe;
    probe.setGeometry(option.rect);
    list->itemDelegate()->updateEditorGeometry(&probe, option, QModelIndex());
    return qMax(0, option.rect.height() - probe.height());
}

std::optional<QByteArray> MainWindow::readAvatar(const QString &user_id)
{
    // The name comes from the database; it never leaves the avatar folder.
    if (user_id.isEmpty() || user_id.contains(QLatin1Char('/')) || user_id.contains(QLatin1Char('\\')) ||
        user_id.contains(QLatin1String("..")) || user_id.contains(QChar(0)))
        return std::nullopt;
    QFile file(QDir(shareData.avatar_dir).filePath(user_id + QStringLiteral(".jpg")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

void MainWindow::add_image_item(const UserInfo &userinfo, const QSize &item_size, int index)
{
    if (QListWidgetItem *item = makeItem(userinfo, item_size, index))
        attachCard(item);
}

QListWidgetItem *MainWindow::makeItem(const UserInfo &userinfo, const QSize &item_size, int index)
{
    try {
        auto *item = new CardEntry();
        item->setData(userinfo_role, QVariant::fromValue(userinfo));
        item->setData(Qt::DisplayRole, QVariant::fromValue<qlonglong>(userinfo.sort));
        item->setSizeHint(item_size);
        if (index == 0)
            ui->listWidget->insertItem(0, item);
        else
            ui->listWidget->addItem(item);
        return item;
    } catch (const std::exception &e) {
        Logout("添加主播卡片失败：{}", QString::fromUtf8(e.what()));
        return nullptr;
    }
}

void MainWindow::attachCard(QListWidgetItem *item)
{
    if (ui->listWidget->row(item) < 0 || cardOf(item))
        return;
    try {
        const UserInfo userinfo = item->data(userinfo_role).value<UserInfo>();
        // Made straight inside the viewport, where the item widget lives: made in the list itself,
        // it would be moved there and every one of its widgets styled a second time.
        auto *card = new CustomListWidgetItem(ui->listWidget->viewport(), userinfo);
        const QString user_id = userinfo.user_id;
        connect(card, &CustomListWidgetItem::deleteClicked, this,
                [this, item, user_id] { slot_deleteItem(item, user_id); });
        connect(card, &CustomListWidgetItem::historyClicked, this,
                [this, card] { slot_viewHistory(card->currentUserinfo()); });
        connect(card, &CustomListWidgetItem::upClicked, this, [this, item] { slot_topping(item); });
        connect(card, &CustomListWidgetItem::openFolderClicked, this,
                [this, card] { openStreamerFolder(card->currentUserinfo().id); });
        card->setPinned(item->data(pinned_role).toBool());
        connect(card, &CustomListWidgetItem::signal_outLog, this, &MainWindow::slot_doneTaskLog);
        // Out of sight until the list places it, so that only the cards in view build their widgets.
        card->move(-card->width() * 4, -card->height() * 4);
        ui->listWidget->setItemWidget(item, card);
    } catch (const std::exception &e) {
        Logout("添加主播卡片失败：{}", QString::fromUtf8(e.what()));
    }
}

QStringList MainWindow::get_sec_uid_list() const
{
    QStringList list;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem *item = ui->listWidget->item(i);
        const CustomListWidgetItem *card = cardOf(item);
        list << (card ? card->currentUserinfo() : item->data(userinfo_role).value<UserInfo>()).sec_uid;
    }
    return list;
}

void MainWindow::btn_add()
{
    // The dialog resolves and stores the lines on a thread of its own, so that the window goes on
    // answering; each stored line gets its card at once, also while the dialog stays open.
    AddWindow dialog(this);
    dialog.resolveOnAccept(get_sec_uid_list());
    connect(&dialog, &AddWindow::streamerAdded, this, [this](const UserInfo &stored) {
        UserInfo info = stored;
        info.avatar = readAvatar(info.user_id);
        add_image_item(info, calcItemSize(), 0);
        updateEmptyHint();
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (dialog.severalLines()) {
        MsgBox(this, QStringLiteral("提示"), plainMessage(add_summary(dialog.results())));
        return;
    }
    MsgBoxNotifier notifier(this);
    dialog.replayMessages(notifier);
    if (dialog.resolved())
        MsgBox(this, QStringLiteral("提示"), QStringLiteral("添加成功"));
}

void MainWindow::slot_deleteItem(QListWidgetItem *item, const QString &user_id)
{
    const int row = ui->listWidget->row(item);
    if (row < 0)
        return;
    // The button is disabled while the card has a task; a card that still has one keeps it.
    if (CustomListWidgetItem *card = cardOf(item); card && card->hasTask())
        return;
    CustomListWidgetItem *card = cardOf(item);
    const QString nickname = (card ? card->currentUserinfo() : item->data(userinfo_role).value<UserInfo>()).nickname;
    if (MsgBox(this, QStringLiteral("提示"),
               plainMessage(QStringLiteral("确定删除主播“%1”吗？其录制记录仍会保留。").arg(nickname)),
               QDialogButtonBox::Ok | QDialogButtonBox::Cancel, QStyle::SP_MessageBoxQuestion) != QMessageBox::Ok)
        return;
    // The question ran an event loop: the entry may have gone, or its card started a task.
    if (ui->listWidget->row(item) != row || (cardOf(item) && cardOf(item)->hasTask()))
        return;
    m_pendingCards.removeAll(item);
    ui->listWidget->removeItemWidget(item);
    delete ui->listWidget->takeItem(row);
    updateEmptyHint();
    try {
        UserTable table;
        table.delete_data({QStringLiteral("userid"), user_id});
        table.close();
    } catch (const std::exception &e) {
        MsgBox(this, QStringLiteral("警告"), QString::fromUtf8(e.what()), QDialogButtonBox::Ok,
               QStyle::SP_MessageBoxWarning);
    }
}

void MainWindow::slot_topping(QListWidgetItem *item)
{
    if (ui->listWidget->row(item) < 0)
        return;
    const UserInfo info = item->data(userinfo_role).value<UserInfo>();
    const bool pin = !item->data(pinned_role).toBool();
    // Pinned: first, as the last pinned. Unpinned: back where its adding put it.
    qint64 sort = pin ? nowMs() : item->data(Qt::DisplayRole).toLongLong();
    try {
        UserTable table;
        if (pin)
            table.pin(info.id, sort);
        else if (const std::optional<qint64> back = table.unpin(info.id))
            sort = *back;
        table.close();
    } catch (const std::exception &e) {
        Logout("置顶失败：{}", QString::fromUtf8(e.what()));
    }
    item->setData(pinned_role, pin);
    if (CustomListWidgetItem *card = cardOf(item))
        card->setPinned(pin);
    item->setData(Qt::DisplayRole, QVariant::fromValue<qlonglong>(sort));
    ui->listWidget->sortItems(Qt::DescendingOrder);
    updateCardTabOrder();
}

void MainWindow::slot_viewHistory(const UserInfo &userinfo)
{
    ui->radioButton_record->click();
    ui->lineEdit_searchHistory->setText(userinfo.nickname);
}

void MainWindow::LE_TextChanged_filterUser(const QString &)
{
    applyListFilter();
}

void MainWindow::applyListFilter()
{
    const QString wanted = ui->lineEdit_searchUser->text().toLower();
    const int platform = m_platformFilter ? m_platformFilter->currentIndex() - 1 : -1;
    const int state = m_stateFilter ? m_stateFilter->currentIndex() : 0;
    // The state filter's entries in the card's own terms.
    const CustomListWidgetItem::State states[] = {
        CustomListWidgetItem::State::Offline, CustomListWidgetItem::State::Live, CustomListWidgetItem::State::Recording,
        CustomListWidgetItem::State::Offline, CustomListWidgetItem::State::Failed};
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem *item = ui->listWidget->item(i);
        const CustomListWidgetItem *card = cardOf(item);
        const UserInfo info = card ? card->currentUserinfo() : item->data(userinfo_role).value<UserInfo>();
        bool shown = info.nickname.toLower().contains(wanted);
        shown = shown && (platform < 0 || info.platform == platform);
        if (state > 0) {
            const CustomListWidgetItem::State now = card ? card->state() : CustomListWidgetItem::State::Offline;
            shown = shown && now == states[state];
        }
        item->setHidden(!shown);
    }
}

void MainWindow::applyListOrder()
{
    // The history is read once, when the list is first sorted by it: a start does not pay for it.
    if (m_listOrder && m_listOrder->currentIndex() == 3 && !m_lastLiveRead) {
        m_lastLiveRead = true;
        try {
            LogTable log;
            log.create_table();
            const QHash<qint64, qint64> lastLive = log.lastBeginByStreamer();
            log.close();
            for (int i = 0; i < ui->listWidget->count(); ++i) {
                QListWidgetItem *item = ui->listWidget->item(i);
                item->setData(lastLive_role, lastLive.value(item->data(userinfo_role).value<UserInfo>().id));
            }
        } catch (const std::exception &e) {
            Logout("读取录制记录失败：{}", QString::fromUtf8(e.what()));
        }
    }
    ui->listWidget->setProperty("order", m_listOrder ? m_listOrder->currentIndex() : 0);
    ui->listWidget->sortItems(Qt::DescendingOrder);
    updateCardTabOrder();
}

void MainWindow::btn_stopAll()
{
    if (shareData.currentRunCount() == 0)
        return;
    if (MsgBox(this, QStringLiteral("提示"), QStringLiteral("确定要全部停止吗？"),
               QDialogButtonBox::Ok | QDialogButtonBox::Cancel, QStyle::SP_MessageBoxQuestion) != QMessageBox::Ok)
        return;
    // The user's own click: the switches stay off at the next start, as each card's would.
    switchAllOff();
    stopAllTasksAndWait();
}

bool MainWindow::stopAllTasksAndWait(int timeoutMs)
{
    m_resumeIds.clear(); // switches not yet turned on at start stay off
    const auto running = [this] {
        QList<CustomListWidgetItem *> cards;
        for (int i = 0; i < ui->listWidget->count(); ++i) {
            CustomListWidgetItem *card = cardOf(ui->listWidget->item(i));
            if (card && card->hasTask())
                cards << card;
        }
        return cards;
    };
    const QList<CustomListWidgetItem *> cards = running();
    if (cards.isEmpty())
        return true;
    for (CustomListWidgetItem *card : cards)
        card->stop();
    Logout("正在停止 {} 个任务并保存录制", cards.size());

    QPointer<SavingNotice> notice = new SavingNotice(this);
    notice->setCount(cards.size());
    notice->show();
    // Each task remuxes its segment and finishes its entry before its end reaches the card, which
    // then drops it; the event loop keeps running so that those ends arrive.
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer elapsed;
    elapsed.start();
    connect(&poll, &QTimer::timeout, &loop, [&] {
        const int left = running().size();
        if (left == 0 || elapsed.hasExpired(timeoutMs))
            loop.quit();
        else if (notice)
            notice->setCount(left);
    });
    poll.start(20);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    poll.stop();
    delete notice.data();

    const int left = running().size();
    if (left > 0)
        Logout("等待任务结束超时，仍有 {} 个任务未结束", left);
    return left == 0;
}
