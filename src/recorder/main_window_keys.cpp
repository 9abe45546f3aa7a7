// The keyboard on the main window: shortcuts, Return on its buttons, the history's keys, the
// navigation bar in the Tab order and the Tab order over the cards as the screen shows them.
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTreeWidget>

#include "custom_listwidgetitem.h"
#include "history_operation_delegate.h"
#include "main_window.h"

namespace {

bool isReturn(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier;
}

// The keys the widgets themselves do not handle, in one place.
class KeyRouter final : public QObject
{
public:
    KeyRouter(MainWindow *window, Ui_MainWindow *ui) : QObject(window), m_window(window), m_ui(ui) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Return presses a focused button of the window as Space does.
        if (auto *button = qobject_cast<QPushButton *>(watched); button && isReturn(key)) {
            if (button->isEnabled())
                button->animateClick();
            return true;
        }
        if (watched == m_ui->treeWidget_history)
            return historyKey(key);
        return navigationTab(watched, key);
    }

private:
    bool historyKey(QKeyEvent *key)
    {
        QTreeWidgetItem *item = m_ui->treeWidget_history->currentItem();
        if (!item || !item->isSelected())
            return false;
        const SettingsDict data = item->data(0, MainWindow::history_role).value<SettingsDict>();
        if (isReturn(key)) {
            // As the row's 播放: only a recording that was saved.
            if (HistoryOperationDelegate::playEnabled(data))
                m_window->slot_playVideo(data);
            return true;
        }
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            // Every picked row, as 删除 on one of them does.
            m_window->deleteHistoryRows(m_window->selectedHistoryRows(nullptr));
            return true;
        }
        return false;
    }

    // Qt lets Tab stop only at the checked button of an exclusive group: the navigation bar is a
    // column of pages, and each is reached with Tab.
    bool navigationTab(QObject *watched, QKeyEvent *key)
    {
        const bool forward = key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier;
        const bool backward = key->key() == Qt::Key_Backtab;
        if (!forward && !backward)
            return false;
        QList<QWidget *> nav;
        for (QRadioButton *b : {m_ui->radioButton_home, m_ui->radioButton_record, m_ui->radioButton_fileManager}) {
            if (b->isVisibleTo(m_window))
                nav << b;
        }
        const int at = nav.indexOf(qobject_cast<QWidget *>(watched));
        QWidget *to = nullptr;
        if (at >= 0 && forward && at + 1 < nav.size())
            to = nav[at + 1];
        else if (at > 0 && backward)
            to = nav[at - 1];
        else if (watched == m_ui->pushButton_setting && backward && !nav.isEmpty())
            to = nav.last();
        if (!to)
            return false;
        to->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }

    MainWindow *m_window;
    Ui_MainWindow *m_ui;
};

} // namespace

void MainWindow::initKeyboard()
{
    auto *router = new KeyRouter(this, ui.get());
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui->pushButton_add, ui->pushButton_stopAll, ui->pushButton_setting, ui->radioButton_home,
             ui->radioButton_record, ui->radioButton_fileManager, ui->treeWidget_history})
        w->installEventFilter(router);

    auto *add = new QShortcut(QKeySequence::New, this);
    add->setObjectName(QStringLiteral("shortcut_add"));
    connect(add, &QShortcut::activated, this, [this] {
        ui->radioButton_home->click();
        btn_add();
    });
    auto *find = new QShortcut(QKeySequence::Find, this);
    find->setObjectName(QStringLiteral("shortcut_filter"));
    connect(find, &QShortcut::activated, this, [this] {
        QLineEdit *edit = ui->stackedWidget->currentIndex() == 1 ? ui->lineEdit_searchHistory : ui->lineEdit_searchUser;
        edit->setFocus(Qt::ShortcutFocusReason);
        edit->selectAll();
    });
    ui->pushButton_add->setToolTip(QStringLiteral("添加主播（Ctrl+N）"));
    ui->lineEdit_searchUser->setToolTip(QStringLiteral("按昵称筛选（Ctrl+F）"));
    ui->lineEdit_searchHistory->setToolTip(QStringLiteral("筛选录制记录（Ctrl+F）"));
}

void MainWindow::updateCardTabOrder()
{
    QWidget *previous = ui->listWidget;
    for (int i = 0; i < ui->listWidget->count(); ++i) {
        CustomListWidgetItem *card = cardOf(ui->listWidget->item(i));
        if (!card || !card->hasForm())
            continue;
        for (QWidget *w : card->tabChain()) {
            QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
}
