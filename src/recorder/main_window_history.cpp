#include <QComboBox>
#include <QCursor>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QThread>
#include <QToolTip>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <utility>

#include "base/mylog.h"
#include "base/util.h"
#include "db/log_table.h"
#include "desktop_open.h"
#include "failure_reason.h"
#include "history_entry.h"
#include "history_item.h"
#include "history_operation_delegate.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "record/download_thread.h"

namespace {

constexpr int kSizeColumn = 5;
constexpr int kStateColumn = 6;
constexpr int kOperationColumn = 7;

SettingsDict entryOf(const QTreeWidgetItem *item)
{
    if (item->type() == HistoryItem::Type)
        return static_cast<const HistoryItem *>(item)->entry();
    return item->data(0, MainWindow::history_role).value<SettingsDict>();
}

// One value of a row's entry; a HistoryItem answers without building its whole map.
QVariant valueOf(const QTreeWidgetItem *item, QLatin1String key)
{
    if (item->type() == HistoryItem::Type)
        return static_cast<const HistoryItem *>(item)->entryValue(key);
    return entryValue(entryOf(item), key);
}

// One copy of each text that many rows share (a streamer's nickname, user id and folder).
class SharedTexts
{
public:
    QString operator()(const QVariant &value)
    {
        const QString text = value.toString();
        // An empty text equals a null one in the set; each stays what it was.
        if (text.isEmpty())
            return text;
        auto it = m_texts.constFind(text);
        if (it == m_texts.constEnd())
            it = m_texts.insert(text);
        return *it;
    }

private:
    QSet<QString> m_texts;
};

QString displayPath(const SettingsDict &entry)
{
    return QDir::toNativeSeparators(entryFilePath(entry));
}

// Size and state of a row: empty and "录制中" until the recording has ended.
void setOutcomeTexts(QTreeWidgetItem *item, const SettingsDict &data)
{
    // Status 0: the recording never ended, so no size was written.
    const QVariant *status = findEntryValue(data, QLatin1String("status"));
    const bool ended = status && status->toInt() != 0;
    item->setText(kSizeColumn, ended ? convert_bytes_to_unit(std::uint64_t(qMax<qlonglong>(
                                           0, entryValue(data, QLatin1String("filesize")).toLongLong())))
                                     : QString());
    item->setText(kStateColumn, historyStateText(data));
}

// A complete row: every text column and its entry (a HistoryItem centres columns 1, 2, 3, 5, 6, 7).
QTreeWidgetItem *makeCompleteItem(const SettingsDict &data)
{
    auto *item = new HistoryItem(MainWindow::history_role);
    item->setData(0, MainWindow::history_role, QVariant::fromValue(data));
    // A loaded row makes its texts from its values.
    if (item->isLoaded())
        return item;
    item->setText(0, entryValue(data, QLatin1String("nickname")).toString());
    item->setText(1, entryValue(data, QLatin1String("begin_time")).toString());
    item->setText(2, entryValue(data, QLatin1String("end_time")).toString());
    item->setText(3, convert_time(entryValue(data, QLatin1String("duration")).toLongLong()));
    item->setText(4, displayPath(data));
    setOutcomeTexts(item, data);
    return item;
}

// One row of the history query as the entry map of a loaded row.
SettingsDict loadedEntry(const QVariantList &row, SharedTexts &shared)
{
    // nickname, userid, id, platform, uid, path, filename, filesize, status, begin_time, end_time, duration
    return {
        {QStringLiteral("id"), row.value(2).toLongLong()},
        {QStringLiteral("platform"), row.value(3).toInt()},
        {QStringLiteral("nickname"), shared(row.value(0))},
        {QStringLiteral("userid"), shared(row.value(1))},
        {QStringLiteral("path"), shared(row.value(5))},
        {QStringLiteral("filename"), row.value(6).toString()},
        {QStringLiteral("filesize"), row.value(7).toLongLong()},
        {QStringLiteral("status"), row.value(8).toInt()},
        {QStringLiteral("begin_time"), row.value(9).toString()},
        {QStringLiteral("end_time"), row.value(10).toString()},
        {QStringLiteral("duration"), row.value(11).toLongLong()},
    };
}

// Moves a file to the desktop's trash (the freedesktop.org home trash); false, with the file left
// where it was, when there is none or the file lies on another volume. QFile::moveToTrash alone is
// not enough: where it cannot make the home trash it makes "files" and "info" in the current folder.
bool moveToDesktopTrash(const QString &file)
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (home.isEmpty())
        return false;
    const QString trash = QDir(home).filePath(QStringLiteral("Trash"));
    if (!QDir().mkpath(trash + QStringLiteral("/files")) || !QDir().mkpath(trash + QStringLiteral("/info")))
        return false;
    if (QStorageInfo(file).rootPath() != QStorageInfo(trash).rootPath())
        return false;
    QString moved;
    if (!QFile::moveToTrash(file, &moved))
        return false;
    Logout("录制文件已移到回收站 {}", moved);
    return true;
}

} // namespace

namespace {

// The history's columns at their usual widths while the page has room; in a narrower page (the
// window at its smallest, or at a scale of 2 on a small screen) every column but the buttons gives
// up room, down to what its heading needs, so that nothing has to be scrolled to sideways. A cell
// cut short shows its whole text as a tooltip.
class HistoryColumnFit final : public QObject
{
public:
    // `samples`: per column, a text its cells should show whole as long as the page has any room
    // for it (a duration, a size); empty for columns whose cells may be cut.
    HistoryColumnFit(QTreeWidget *tree, int pathColumn, int operationColumn, const QVector<int> &widths,
                     const QStringList &samples)
        : QObject(tree), m_tree(tree), m_path(pathColumn), m_operations(operationColumn), m_widths(widths),
          m_samples(samples)
    {
        m_viewport = tree->viewport();
        m_viewport->installEventFilter(this);
        // The sort mark takes room in its heading.
        connect(tree->header(), &QHeaderView::sortIndicatorChanged, this, &HistoryColumnFit::fit);
    }

    void fit()
    {
        // Until the page is shown its width says nothing.
        if (!m_tree->isVisible())
            return;
        QHeaderView *header = m_tree->header();
        const int room = m_tree->viewport()->width() - header->sectionSize(m_operations);
        QVector<int> minimum(m_widths.size());
        int wanted = 0;
        int least = 0;
        const int cellMargin = 2 * (m_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_tree) + 1);
        for (int c = 0; c < m_widths.size(); ++c) {
            if (c == m_operations)
                continue;
            // The heading, its margins and, on the column the rows are sorted by, the sort mark.
            const int heading = header->fontMetrics().horizontalAdvance(m_tree->headerItem()->text(c));
            const int mark = c == header->sortIndicatorSection() ? 16 : 0;
            minimum[c] =
                qMin(m_widths[c], heading + 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin) + 8 + mark);
            wanted += m_widths[c];
            least += minimum[c];
        }
        // Short values are kept whole while that leaves the others their headings.
        int whole = least;
        QVector<int> withSamples = minimum;
        for (int c = 0; c < m_samples.size() && c < m_widths.size(); ++c) {
            if (m_samples[c].isEmpty() || c == m_operations)
                continue;
            // A little more than the text: the cell centres it.
            const int sample = m_tree->fontMetrics().horizontalAdvance(m_samples[c]) + cellMargin + 8;
            withSamples[c] = qMin(m_widths[c], qMax(minimum[c], sample));
            whole += withSamples[c] - minimum[c];
        }
        if (whole <= room)
            minimum = withSamples;
        // The same share of each usual width, but never below a column's minimum; what the columns
        // kept at their minimum cannot give is taken from the others.
        QVector<int> widths = m_widths;
        if (room < wanted) {
            QVector<bool> atMinimum(m_widths.size(), false);
            for (int pass = 0; pass < m_widths.size(); ++pass) {
                int fixed = 0;
                int scalable = 0;
                for (int c = 0; c < m_widths.size(); ++c) {
                    if (c == m_operations)
                        continue;
                    if (atMinimum[c])
                        fixed += minimum[c];
                    else
                        scalable += m_widths[c];
                }
                const double share = scalable > 0 ? qMax(0.0, double(room - fixed) / scalable) : 0.0;
                bool changed = false;
                for (int c = 0; c < m_widths.size(); ++c) {
                    if (c == m_operations || atMinimum[c])
                        continue;
                    widths[c] = int(m_widths[c] * share);
                    if (widths[c] < minimum[c]) {
                        widths[c] = minimum[c];
                        atMinimum[c] = true;
                        changed = true;
                    }
                }
                if (!changed)
                    break;
            }
        }
        // The path column stretches over what is left; it starts from its share.
        header->setMinimumSectionSize(qMin(header->minimumSectionSize(), minimum[m_path]));
        for (int c = 0; c < m_widths.size(); ++c) {
            if (c != m_operations && c != m_path && m_tree->columnWidth(c) != widths[c])
                m_tree->setColumnWidth(c, widths[c]);
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The viewport as it was when watched: it also reports its own end, while the tree is
        // already half gone.
        if (watched != m_viewport)
            return false;
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            fit();
        else if (event->type() == QEvent::ToolTip)
            return showCutText(static_cast<QHelpEvent *>(event));
        return false;
    }

private:
    bool showCutText(QHelpEvent *help)
    {
        const QModelIndex index = m_tree->indexAt(help->pos());
        // A cell with a tooltip of its own (the path) shows that one.
        if (!index.isValid() || index.column() == m_operations || index.data(Qt::ToolTipRole).isValid())
            return false;
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect cell = m_tree->visualRect(index);
        const int margin = m_tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_tree) + 1;
        if (text.isEmpty() || m_tree->fontMetrics().horizontalAdvance(text) <= cell.width() - 2 * margin) {
            QToolTip::hideText();
            return true;
        }
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal), m_tree->viewport(),
                           cell);
        return true;
    }

    QTreeWidget *m_tree;
    QObject *m_viewport = nullptr;
    int m_path;
    int m_operations;
    QVector<int> m_widths;
    QStringList m_samples;
};

// Times cut from the left, so that a narrow column still shows the day and the time of day.
class ElideLeftDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideLeft;
    }
};

} // namespace

QString historyStateText(const SettingsDict &entry)
{
    const QVariant *status = findEntryValue(entry, QLatin1String("status"));
    if (!status)
        return QStringLiteral("录制中");
    switch (status->toInt()) {
    case 1:
        // A segment whose remux failed is kept as the received FLV.
        return entryValue(entry, QLatin1String("filename"))
                       .toString()
                       .endsWith(QLatin1String(".flv"), Qt::CaseInsensitive)
                   ? QStringLiteral("已保存为 FLV")
                   : QStringLiteral("完成");
    case 2:
        return QStringLiteral("失败：没有录到数据");
    default:
        return QStringLiteral("失败：录制未正常结束");
    }
}

void MainWindow::init_treeWidget()
{
    QTreeWidget *tree = ui->treeWidget_history;
    tree->setColumnCount(8);
    tree->setHeaderLabels({QStringLiteral("用户昵称"), QStringLiteral("开始时间"), QStringLiteral("结束时间"),
                           QStringLiteral("时长"), QStringLiteral("保存路径"), QStringLiteral("大小"),
                           QStringLiteral("状态"), QString()});
    QTreeWidgetItem *header = tree->headerItem();
    for (int column : {1, 2, 3, kSizeColumn, kStateColumn})
        header->setTextAlignment(column, Qt::AlignCenter);
    const QVector<int> widths = {120, 140, 140, 80, 200, 80, 130, 200};
    for (int column = 0; column < 8; ++column)
        tree->setColumnWidth(column, widths[column]);
    m_historyColumns = new HistoryColumnFit(tree, 4, kOperationColumn, widths,
                                            {QString(), QString(), QString(), QStringLiteral("00:00:00"), QString(),
                                             QStringLiteral("999.9 KB"), QStringLiteral("已保存为 FLV")});
    auto *times = new ElideLeftDelegate(tree);
    for (int column : {1, 2})
        tree->setItemDelegateForColumn(column, times);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(4, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(kOperationColumn, QHeaderView::Fixed);
    tree->setRootIsDecorated(false);
    // Long save paths keep their start and their file name.
    tree->setTextElideMode(Qt::ElideMiddle);
    // Every row has the height of the operation buttons; one height lets a long history scroll and
    // re-sort without measuring every row.
    tree->setUniformRowHeights(true);
    // Times sort as text; the newest recording stays on top.
    tree->setSortingEnabled(true);
    tree->sortByColumn(1, Qt::DescendingOrder);
    tree->header()->setSortIndicatorShown(true);
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tree, &QWidget::customContextMenuRequested, this, &MainWindow::treeWidgetHistory_contextMenu);
    // Shift and Ctrl pick several rows; 删除 and the Delete key take all picked rows at once.
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);

    QComboBox *dates = ui->comboBox_historyDate;
    dates->addItem(QStringLiteral("全部日期"), 0);
    dates->addItem(QStringLiteral("今天"), 1);
    dates->addItem(QStringLiteral("最近 7 天"), 7);
    dates->addItem(QStringLiteral("最近 30 天"), 30);
    dates->addItem(QStringLiteral("最近 365 天"), 365);
    connect(dates, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { LE_TextChanged_searchHistory(ui->lineEdit_searchHistory->text()); });

    m_historyOperations = new HistoryOperationDelegate(tree, kOperationColumn, history_role);
    connect(m_historyOperations, &HistoryOperationDelegate::playClicked, this,
            [this](QTreeWidgetItem *item) { slot_playVideo(entryOf(item)); });
    connect(m_historyOperations, &HistoryOperationDelegate::deleteClicked, this,
            [this](QTreeWidgetItem *item) { deleteHistoryRows(selectedHistoryRows(item)); });
}

void MainWindow::fitHistoryOperationColumn()
{
    // The buttons' size follows the stylesheet, so this runs once the sheet is set.
    ui->treeWidget_history->setColumnWidth(kOperationColumn, m_historyOperations->areaWidth());
    static_cast<HistoryColumnFit *>(m_historyColumns)->fit();
}

void MainWindow::prepareHistory()
{
    try {
        LogTable table;
        table.create_table();
        table.close();
    } catch (const std::exception &e) {
        Logout("创建录制记录表失败 {}", e.what());
    }
    connect(ui->stackedWidget, &QStackedWidget::currentChanged, this, [this](int index) {
        if (index == 1)
            ensureHistoryLoaded();
    });
    if (ui->stackedWidget->currentIndex() == 1)
        ensureHistoryLoaded();
}

namespace {

// The rows of the history query as complete items, not yet in a tree. Runs on any thread: the items
// are plain objects until a tree takes them.
QList<QTreeWidgetItem *> readHistoryItems()
{
    QElapsedTimer took;
    took.start();
    QList<QTreeWidgetItem *> items;
    SharedTexts shared;
    // Row by row as they are read: the whole result is never held beside the items.
    try {
        LogTable table;
        table.create_table();
        table.for_each_row(LogTable::history_query, [&items, &shared](const QVariantList &row) {
            items.append(makeCompleteItem(loadedEntry(row, shared)));
            return true;
        });
        table.close();
    } catch (const std::exception &e) {
        Logout("读取历史记录失败 {}", e.what());
        qDeleteAll(items);
        return {};
    }
    Logout("历史记录已读取：{} 条，用时 {} ms", items.size(), took.elapsed());
    return items;
}

// What the reading thread hands over; items nobody took (a window closed meanwhile) go with it.
struct HistoryRead
{
    QList<QTreeWidgetItem *> items;
    ~HistoryRead() { qDeleteAll(items); }
};

} // namespace

void MainWindow::ensureHistoryLoaded()
{
    if (m_historyLoaded || m_historyReader)
        return;
    if (!m_historyReading) {
        m_historyReading = new QLabel(QStringLiteral("正在读取历史记录…"), ui->treeWidget_history->viewport());
        m_historyReading->setObjectName(QStringLiteral("label_historyReading"));
        m_historyReading->setTextFormat(Qt::PlainText);
        m_historyReading->move(12, 12);
        m_historyReading->adjustSize();
    }
    m_historyReading->show();
    auto read = std::make_shared<HistoryRead>();
    m_historyReader = QThread::create([read] { read->items = readHistoryItems(); });
    m_historyReader->setObjectName(QStringLiteral("history-read"));
    m_historyReader->setParent(this);
    connect(m_historyReader, &QThread::finished, this, [this, read] {
        m_historyReader->deleteLater();
        m_historyReader = nullptr;
        attachHistory(std::exchange(read->items, {}));
    });
    m_historyReader->start();
}

void MainWindow::load_log()
{
    if (m_historyLoaded)
        return;
    attachHistory(readHistoryItems());
}

void MainWindow::attachHistory(QList<QTreeWidgetItem *> items)
{
    QElapsedTimer took;
    took.start();
    // A recording reported begun meanwhile is shown by the open row its report makes.
    QSet<qint64> reported;
    for (const auto &event : qAsConst(m_eventsBeforeLoad)) {
        if (event.first == code(DataType::CREATE))
            reported.insert(entryValue(event.second, QLatin1String("id")).toLongLong());
    }
    if (!reported.isEmpty()) {
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [&reported](QTreeWidgetItem *item) {
                                       if (!reported.contains(valueOf(item, QLatin1String("id")).toLongLong()))
                                           return false;
                                       delete item;
                                       return true;
                                   }),
                    items.end());
    }
    // One insertion and one sort instead of a sorted insertion per row.
    QTreeWidget *tree = ui->treeWidget_history;
    const bool sorting = tree->isSortingEnabled();
    tree->setSortingEnabled(false);
    tree->addTopLevelItems(items);
    tree->setSortingEnabled(sorting);
    m_historyLoaded = true;
    if (m_historyReading)
        m_historyReading->hide();
    const QList<QPair<int, SettingsDict>> events = std::exchange(m_eventsBeforeLoad, {});
    for (const auto &event : events)
        slot_doneTaskLog(event.first, event.second);
    LE_TextChanged_searchHistory(ui->lineEdit_searchHistory->text());
    Logout("历史记录已显示：{} 条，用时 {} ms", tree->topLevelItemCount(), took.elapsed());
}

void MainWindow::addFullHistoryRecord(const SettingsDict &data)
{
    ui->treeWidget_history->addTopLevelItem(makeCompleteItem(data));
}

void MainWindow::slot_doneTaskLog(int data_type, const SettingsDict &data)
{
    if (!m_historyLoaded) {
        m_eventsBeforeLoad.append({data_type, data});
        return;
    }
    if (data_type == code(DataType::CREATE))
        addToHistoryRecord(data);
    else if (data_type == code(DataType::UPDATE))
        updateToHistoryRecord(data);
}

void MainWindow::addToHistoryRecord(const SettingsDict &data)
{
    QTreeWidget *tree = ui->treeWidget_history;
    const QString nickname = entryValue(data, QLatin1String("nickname")).toString();
    // While filtered, a new row joins only the streamer already shown.
    bool visible = ui->lineEdit_searchHistory->text().isEmpty();
    // (Row numbers, not item->isHidden(): an item finds its own row by searching once rows moved.)
    for (int i = 0; !visible && i < tree->topLevelItemCount(); ++i) {
        visible = !tree->isRowHidden(i, QModelIndex()) &&
                  valueOf(tree->topLevelItem(i), QLatin1String("nickname")).toString() == nickname;
    }
    auto *item = new HistoryItem(history_role);
    item->setText(0, nickname);
    item->setText(1, entryValue(data, QLatin1String("begin_time")).toString());
    setOutcomeTexts(item, data);
    item->setData(0, history_role, QVariant::fromValue(data));
    tree->addTopLevelItem(item);
    item->setHidden(!visible);
}

void MainWindow::updateToHistoryRecord(const SettingsDict &data)
{
    QTreeWidget *tree = ui->treeWidget_history;
    const qint64 id = entryValue(data, QLatin1String("id")).toLongLong();
    QTreeWidgetItem *item = nullptr;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = tree->topLevelItem(i);
        if (valueOf(row, QLatin1String("id")).toLongLong() == id) {
            item = row;
            break;
        }
    }
    if (!item)
        return;
    item->setText(2, entryValue(data, QLatin1String("end_time")).toString());
    item->setText(3, convert_time(entryValue(data, QLatin1String("duration")).toLongLong()));
    item->setText(4, displayPath(data));
    setOutcomeTexts(item, data);
    // The completion map carries a status, so the operation area shows from now on.
    item->setData(0, history_role, QVariant::fromValue(data));
}

void MainWindow::slot_playVideo(const SettingsDict &data)
{
    const QString file = entryFilePath(data);
    if (file.isEmpty())
        return;
    const QString error = openLocalPath(file);
    if (!error.isEmpty())
        MsgBox(this, QStringLiteral("提示"), plainMessage(error));
}

void MainWindow::slot_deleteHistory(QTreeWidgetItem *root_item, const SettingsDict &data)
{
    Q_UNUSED(data)
    deleteHistoryRows({root_item});
}

QList<QTreeWidgetItem *> MainWindow::selectedHistoryRows(QTreeWidgetItem *clicked) const
{
    QTreeWidget *tree = ui->treeWidget_history;
    QList<QTreeWidgetItem *> rows;
    // A button of a row outside the selection acts on that row alone.
    if (clicked && !clicked->isSelected())
        return {clicked};
    for (QTreeWidgetItem *item : tree->selectedItems()) {
        if (!item->isHidden() && HistoryOperationDelegate::hasOperationArea(entryOf(item)))
            rows.append(item);
    }
    return rows;
}

void MainWindow::deleteHistoryRows(const QList<QTreeWidgetItem *> &rows)
{
    QTreeWidget *tree = ui->treeWidget_history;
    struct Row
    {
        QTreeWidgetItem *item;
        qint64 id;
        QString file;
        bool trashed = false;
    };
    QList<Row> picked;
    for (QTreeWidgetItem *item : rows) {
        if (tree->indexOfTopLevelItem(item) < 0)
            continue;
        const QString file = entryFilePath(entryOf(item));
        picked.append({item, valueOf(item, QLatin1String("id")).toLongLong(),
                       !file.isEmpty() && QFileInfo::exists(file) ? file : QString()});
    }
    // Files go to the desktop's trash, from where they can be brought back; where there is none,
    // they go for good, and only after the question: a stray click or key must not take them.
    int forGood = 0;
    for (Row &row : picked) {
        if (row.file.isEmpty())
            continue;
        row.trashed = moveToDesktopTrash(row.file);
        if (!row.trashed)
            ++forGood;
    }
    if (forGood > 0) {
        const QString question =
            picked.size() == 1
                ? QStringLiteral("确定删除该录制记录及其文件吗？")
                : QStringLiteral("确定删除这 %1 条录制记录吗？其中 %2 个文件无法移到回收站，将被永久删除。")
                      .arg(picked.size())
                      .arg(forGood);
        if (MsgBox(this, QStringLiteral("提示"), question, QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                   QStyle::SP_MessageBoxQuestion) != QMessageBox::Ok) {
            // Only what was moved to the trash goes; the rest stays as it was.
            picked.erase(std::remove_if(picked.begin(), picked.end(),
                                        [](const Row &row) { return !row.file.isEmpty() && !row.trashed; }),
                         picked.end());
        }
    }
    QStringList notRemoved;
    for (const Row &row : qAsConst(picked)) {
        // The question ran an event loop; the row is looked up again rather than trusted.
        if (tree->indexOfTopLevelItem(row.item) < 0)
            continue;
        int removed = 0;
        try {
            LogTable table;
            removed = table.delete_data({QStringLiteral("id"), row.id});
            table.close();
        } catch (const std::exception &e) {
            Logout("删除录制记录失败 {}", e.what());
            MsgBox(this, QStringLiteral("提示"),
                   plainMessage(QStringLiteral("删除记录失败：%1").arg(databaseReason(QString::fromUtf8(e.what())))));
            return;
        }
        if (removed == 0)
            continue;
        delete row.item;
        if (row.file.isEmpty() || row.trashed || !QFileInfo::exists(row.file))
            continue;
        QFile saved(row.file);
        if (!saved.remove()) {
            Logout("删除录制文件失败 {} {}", row.file, saved.errorString());
            notRemoved.append(
                QStringLiteral("%1\n原因：%2")
                    .arg(QDir::toNativeSeparators(QFileInfo(row.file).absoluteFilePath()), saved.errorString()));
        }
    }
    if (!notRemoved.isEmpty())
        MsgBox(this, QStringLiteral("提示"),
               plainMessage(
                   QStringLiteral("记录已删除，但文件未能删除，仍留在：%1").arg(notRemoved.join(QLatin1Char('\n')))));
}

void MainWindow::treeWidgetHistory_contextMenu()
{
    QTreeWidget *tree = ui->treeWidget_history;
    QMenu contextMenu(this);
    QAction *openFolder = contextMenu.addAction(QStringLiteral("打开所在文件夹"));
    openFolder->setEnabled(tree->currentItem() != nullptr);
    if (contextMenu.exec(QCursor::pos()) != openFolder)
        return;
    const QTreeWidgetItem *current = tree->currentItem();
    if (!current)
        return;
    const QString folder = valueOf(current, QLatin1String("path")).toString();
    const QString error =
        folder.isEmpty() ? QStringLiteral("这条记录没有保存文件夹：录制尚未结束或没有完成。") : openLocalPath(folder);
    if (!error.isEmpty())
        MsgBox(this, QStringLiteral("提示"), plainMessage(error));
}

void MainWindow::openStreamerFolder(qint64 uid)
{
    QString folder;
    try {
        LogTable table;
        table.create_table();
        table.for_each_row("SELECT uid, path FROM log WHERE path IS NOT NULL AND path != '' "
                           "ORDER BY begin_time DESC, id DESC",
                           [uid, &folder](const QVariantList &row) {
                               if (row.value(0).toLongLong() != uid)
                                   return true;
                               folder = row.value(1).toString();
                               return false;
                           });
        table.close();
    } catch (const std::exception &e) {
        Logout("读取录制记录失败 {}", e.what());
        MsgBox(this, QStringLiteral("提示"),
               plainMessage(QStringLiteral("读取录制记录失败：%1").arg(databaseReason(QString::fromUtf8(e.what())))));
        return;
    }
    const QString error = folder.isEmpty() ? QStringLiteral("这位主播还没有保存过录制文件。") : openLocalPath(folder);
    if (!error.isEmpty())
        MsgBox(this, QStringLiteral("提示"), plainMessage(error));
}

void MainWindow::LE_TextChanged_searchHistory(const QString &search_text)
{
    QTreeWidget *tree = ui->treeWidget_history;
    const QString needle = search_text.toLower();
    // Rows begun on or after the first day of the chosen span ("今天" is a span of one day).
    const int days = ui->comboBox_historyDate->currentData().toInt();
    const QString since =
        days > 0 ? QDate::currentDate().addDays(1 - days).toString(QStringLiteral("yyyy-MM-dd")) : QString();
    // By row number: an item asked for its own row searches the whole list once rows have moved.
    const QModelIndex root;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = tree->topLevelItem(i);
        const bool hide = (!needle.isEmpty() && !item->text(0).toLower().contains(needle)) ||
                          (!since.isEmpty() && item->text(1) < since);
        if (tree->isRowHidden(i, root) != hide)
            tree->setRowHidden(i, root, hide);
    }
    // What the filter left is read from its start.
    tree->scrollToTop();
}
