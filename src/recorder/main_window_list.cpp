// The streamer list page: loading, adding, removing, pinning and filtering the cards, and stopping
// every task (also on the way out).
#include <QAbstractItemDelegate>
#include <QApplication>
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
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "add_window.h"
#include "base/mylog.h"
#include "base/share_data.h"
#include "custom_listwidgetitem.h"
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
        MsgBox(m_parent, title, plainMessage(text), QDialogButtonBox::Ok,
               icon == Icon::Warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation);
    }

private:
    QWidget *m_parent;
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
    try {
        UserTable table;
        table.create_table();
        rows = table.select_all_data(UserTable::list_columns(), UserTable::list_condition);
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
        if (QListWidgetItem *item = makeItem(info, QSize(258, 171), 1))
            items << item;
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
    Logout("已加载 {} 个主播，{} 个卡片稍后生成，用时 {} ms", items.size(), m_pendingCards.size(), took.elapsed());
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
        auto *item = new QListWidgetItem();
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
    // The dialog resolves the address on a thread of its own, so that the window goes on answering.
    AddWindow dialog(this);
    dialog.resolveOnAccept(get_sec_uid_list());
    if (dialog.exec() != QDialog::Accepted)
        return;
    MsgBoxNotifier notifier(this);
    dialog.replayMessages(notifier);
    std::optional<UserInfo> info = dialog.resolved();
    if (!info)
        return;
    info->sort = nowMs();
    try {
        UserTable table;
        table.create_table();
        const std::optional<qint64> inserted = table.insertStreamer(*info);
        table.close();
        if (inserted) {
            info->id = *inserted;
            add_image_item(*info, calcItemSize(), 0);
            MsgBox(this, QStringLiteral("提示"), QStringLiteral("添加成功"));
        } else {
            MsgBox(this, QStringLiteral("警告"), QStringLiteral("添加失败"), QDialogButtonBox::Ok,
                   QStyle::SP_MessageBoxWarning);
        }
    } catch (const std::exception &e) {
        Logout("添加主播失败：{}", QString::fromUtf8(e.what()));
        MsgBox(this, QStringLiteral("警告"),
               plainMessage(withReason(QStringLiteral("添加失败"), databaseReason(QString::fromUtf8(e.what())))),
               QDialogButtonBox::Ok, QStyle::SP_MessageBoxWarning);
    }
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
    const qint64 sort = nowMs();
    const UserInfo info = item->data(userinfo_role).value<UserInfo>();
    try {
        UserTable table;
        table.update_data({{QStringLiteral("sort"), QVariant::fromValue<qlonglong>(sort)}},
                          {QStringLiteral("id"), QVariant::fromValue<qlonglong>(info.id)});
        table.close();
    } catch (const std::exception &e) {
        Logout("置顶失败：{}", QString::fromUtf8(e.what()));
    }
    item->setData(Qt::DisplayRole, QVariant::fromValue<qlonglong>(sort));
    ui->listWidget->sortItems(Qt::DescendingOrder);
}

void MainWindow::slot_viewHistory(const UserInfo &userinfo)
{
    ui->radioButton_record->click();
    ui->lineEdit_searchHistory->setText(userinfo.nickname);
}

void MainWindow::LE_TextChanged_filterUser(const QString &filter_text)
{
    const QString wanted = filter_text.toLower();
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        QListWidgetItem *item = ui->listWidget->item(i);
        const CustomListWidgetItem *card = cardOf(item);
        const QString nickname =
            (card ? card->currentUserinfo() : item->data(userinfo_role).value<UserInfo>()).nickname.toLower();
        item->setHidden(!nickname.contains(wanted));
    }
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
