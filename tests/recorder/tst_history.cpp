#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

#include <SQLiteCpp/Database.h>

#include "base/share_data.h"
#include "config/config_manager.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "desktop_open.h"
#include "history_entry.h"
#include "history_item.h"
#include "history_operation_delegate.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "record/download_thread.h"

namespace {

struct Asked
{
    QString title;
    QString text;
    QDialogButtonBox::StandardButtons buttons;
};

qint64 addStreamer(const QString &nickname, const QString &userid, int status = 0)
{
    UserTable users;
    users.create_table();
    const auto inserted = users.insert_data(
        {{QStringLiteral("platform"), 0}, {QStringLiteral("nickname"), nickname}, {QStringLiteral("userid"), userid}});
    if (status != 0)
        users.update_data({{QStringLiteral("status"), status}}, {QStringLiteral("id"), inserted->second});
    return inserted->second;
}

struct Entry
{
    qint64 uid;
    QString begin;
    QString end; // empty: never finished (status 0)
    QString path;
    QString filename;
    qint64 filesize;
    int status;
    int duration;
};

qint64 addEntry(const Entry &e)
{
    LogTable log;
    log.create_table();
    const auto inserted = log.insert_data(
        {{QStringLiteral("platform"), 0}, {QStringLiteral("uid"), e.uid}, {QStringLiteral("begin_time"), e.begin}});
    if (e.status != 0)
        log.update_data({{QStringLiteral("path"), e.path},
                         {QStringLiteral("filename"), e.filename},
                         {QStringLiteral("filesize"), e.filesize},
                         {QStringLiteral("status"), e.status},
                         {QStringLiteral("end_time"), e.end},
                         {QStringLiteral("duration"), e.duration}},
                        {QStringLiteral("id"), inserted->second});
    return inserted->second;
}

int logRows()
{
    LogTable log;
    return log.select_all_data().size();
}

LogPayload createPayload(qint64 id, qint64 uid, const QString &nickname, const QString &begin)
{
    return {{QStringLiteral("platform"), 0},
            {QStringLiteral("uid"), uid},
            {QStringLiteral("begin_time"), begin},
            {QStringLiteral("id"), id},
            {QStringLiteral("nickname"), nickname}};
}

LogPayload updatePayload(qint64 id, qint64 uid, const QString &nickname, const QString &begin, const QString &end,
                         const QString &path, const QString &filename, int status, int duration)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("platform"), 0},
            {QStringLiteral("uid"), uid},
            {QStringLiteral("nickname"), nickname},
            {QStringLiteral("userid"), QStringLiteral("u-") + nickname},
            {QStringLiteral("path"), path},
            {QStringLiteral("filename"), filename},
            {QStringLiteral("filesize"), qint64(filename.isEmpty() ? 0 : 1234)},
            {QStringLiteral("status"), status},
            {QStringLiteral("begin_time"), begin},
            {QStringLiteral("end_time"), end},
            {QStringLiteral("duration"), duration}};
}

SettingsDict entryOf(const QTreeWidgetItem *item)
{
    return item->data(0, MainWindow::history_role).value<SettingsDict>();
}

QStringList column(QTreeWidget *tree, int c)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(c);
    return texts;
}

QTreeWidgetItem *rowWithId(QTreeWidget *tree, qint64 id)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (entryValue(entryOf(tree->topLevelItem(i)), QLatin1String("id")).toLongLong() == id)
            return tree->topLevelItem(i);
    return nullptr;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

void writeFile(const QString &path, const QByteArray &bytes = "data")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QString kDeleteQuestion = QStringLiteral("确定删除该录制记录及其文件吗？");
constexpr int kOperationColumn = 7;

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

    QList<Asked> m_asked;
    int m_answer = QMessageBox::Ok;
    QList<QUrl> m_opened;
    bool m_openWorks = true;
    QString m_recordings;

    std::unique_ptr<MainWindow> shownWindow()
    {
        auto w = std::make_unique<MainWindow>();
        w->form()->stackedWidget->setCurrentIndex(1);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        // The rows are read on a thread of their own once the page is shown.
        if (!QTest::qWaitFor([&w] { return w->historyLoaded(); }, 10000))
            return nullptr;
        return w;
    }

    QRect button(MainWindow &w, QTreeWidgetItem *item, HistoryOperationDelegate::Button which)
    {
        QTreeWidget *tree = w.form()->treeWidget_history;
        tree->scrollToItem(item);
        const QModelIndex index = tree->model()->index(tree->indexOfTopLevelItem(item), kOperationColumn);
        return w.historyOperations()->buttonRect(index, which);
    }

    // One streamer's saved recording, a.mp4 in m_recordings/抖音/小明_1 (the file is there); its id.
    qint64 savedRecording()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        writeFile(folder + QStringLiteral("/a.mp4"));
        return addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"), folder,
                         QStringLiteral("a.mp4"), 4, 1, 3600});
    }

    bool click(MainWindow &w, QTreeWidgetItem *item, HistoryOperationDelegate::Button which)
    {
        const QRect r = button(w, item, which);
        if (r.isEmpty())
            return false;
        QTest::mouseClick(w.form()->treeWidget_history->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
        return true;
    }

private slots:
    void init()
    {
        m_asked.clear();
        m_answer = QMessageBox::Ok;
        m_opened.clear();
        m_openWorks = true;
        // No desktop trash unless a test makes one: files then go for good, after the question.
        qputenv("XDG_DATA_HOME", QByteArray("/dev/null/no-trash"));
        setMsgBoxHook(
            [this](QWidget *, const QString &title, const QString &text, QDialogButtonBox::StandardButtons buttons) {
                m_asked.append({title, text, buttons});
                return m_answer;
            });
        setDesktopOpenHook([this](const QUrl &url) {
            m_opened.append(url);
            return m_openWorks;
        });
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(shareData.db_name + QLatin1String(suffix));
        m_recordings = QDir(shareData.data_dir).filePath(QStringLiteral("rec"));
        QDir(m_recordings).removeRecursively();
        QFile::remove(config.filename);
        config.load_config();
        // The streamer list's load makes the users table; this page only reads it.
        UserTable users;
        users.create_table();
    }

    void cleanup()
    {
        setMsgBoxHook({});
        setDesktopOpenHook({});
    }

    void treeSetUp()
    {
        MainWindow w;
        QTreeWidget *tree = w.form()->treeWidget_history;
        QCOMPARE(tree->columnCount(), 8);
        QTreeWidgetItem *header = tree->headerItem();
        const QStringList labels = {
            QStringLiteral("用户昵称"), QStringLiteral("开始时间"), QStringLiteral("结束时间"), QStringLiteral("时长"),
            QStringLiteral("保存路径"), QStringLiteral("大小"),     QStringLiteral("状态"),     QString()};
        const int widths[] = {120, 140, 140, 80, 200, 80, 130, 200};
        for (int c = 0; c < 8; ++c) {
            QCOMPARE(header->text(c), labels[c]);
            if (c < 4)
                QCOMPARE(tree->columnWidth(c), widths[c]);
        }
        // The operation column is as wide as its two buttons need, no more: the rest goes to the path.
        const int needed = w.historyOperations()->areaWidth();
        QCOMPARE(tree->columnWidth(kOperationColumn), needed);
        QVERIFY2(needed < widths[kOperationColumn], qPrintable(QString::number(needed)));
        QVERIFY(needed > 2 * QFontMetrics(tree->font()).horizontalAdvance(QStringLiteral("删除")));
        QCOMPARE(tree->textElideMode(), Qt::ElideMiddle);
        for (int c : {1, 2, 3})
            QCOMPARE(header->textAlignment(c), int(Qt::AlignCenter));
        QVERIFY(!tree->header()->stretchLastSection());
        QCOMPARE(tree->header()->sectionResizeMode(4), QHeaderView::Stretch);
        QCOMPARE(tree->header()->sectionResizeMode(kOperationColumn), QHeaderView::Fixed);
        QVERIFY(!tree->rootIsDecorated());
        QVERIFY(tree->isSortingEnabled());
        QCOMPARE(tree->header()->sortIndicatorSection(), 1);
        QCOMPARE(tree->header()->sortIndicatorOrder(), Qt::DescendingOrder);
        QVERIFY(tree->header()->isSortIndicatorShown());
        QCOMPARE(tree->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(tree->topLevelItemCount(), 0);
        QVERIFY(QFile::exists(shareData.db_name));
        QCOMPARE(logRows(), 0); // the log table exists after the load
    }

    void loadByTheJoin()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const qint64 removed = addStreamer(QStringLiteral("已删主播"), QStringLiteral("u-b"), 1);
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        const qint64 saved = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:05:09"),
                                       folder, QStringLiteral("2024-03-12_080000.mp4"), 5000, 1, 3909});
        const qint64 empty = addEntry({a, QStringLiteral("2024-03-13 10:00:00"), QStringLiteral("2024-03-13 10:00:03"),
                                       folder, QString(), 0, 2, 3});
        const qint64 open = addEntry({a, QStringLiteral("2024-03-14 07:00:00"), {}, {}, {}, 0, 0, 0});
        const qint64 ofRemoved =
            addEntry({removed, QStringLiteral("2024-03-11 23:00:00"), QStringLiteral("2024-03-12 00:00:00"), folder,
                      QStringLiteral("b.mp4"), 9, 1, 3600});
        addEntry({999, QStringLiteral("2024-03-15 12:00:00"), QStringLiteral("2024-03-15 12:10:00"), folder,
                  QStringLiteral("orphan.mp4"), 9, 1, 600});

        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        // Newest first; the orphan (no streamer row) is left out, the removed streamer's row is in.
        QCOMPARE(column(tree, 1),
                 QStringList({QStringLiteral("2024-03-14 07:00:00"), QStringLiteral("2024-03-13 10:00:00"),
                              QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-11 23:00:00")}));
        QCOMPARE(column(tree, 0), QStringList({QStringLiteral("小明"), QStringLiteral("小明"), QStringLiteral("小明"),
                                               QStringLiteral("已删主播")}));

        QTreeWidgetItem *row = rowWithId(tree, saved);
        QVERIFY(row);
        QCOMPARE(row->text(2), QStringLiteral("2024-03-12 09:05:09"));
        QCOMPARE(row->text(3), QStringLiteral("1:05:09"));
        QCOMPARE(row->text(4), QDir::toNativeSeparators(folder + QStringLiteral("/2024-03-12_080000.mp4")));
        for (int c : {1, 2, 3, 5, 6, 7})
            QCOMPARE(row->textAlignment(c), int(Qt::AlignCenter));
        const SettingsDict entry = entryOf(row);
        QStringList keys;
        for (const auto &pair : entry)
            keys << pair.first;
        QCOMPARE(keys, QStringList({QStringLiteral("id"), QStringLiteral("platform"), QStringLiteral("nickname"),
                                    QStringLiteral("userid"), QStringLiteral("path"), QStringLiteral("filename"),
                                    QStringLiteral("filesize"), QStringLiteral("status"), QStringLiteral("begin_time"),
                                    QStringLiteral("end_time"), QStringLiteral("duration")}));
        QCOMPARE(entryValue(entry, QLatin1String("userid")).toString(), QStringLiteral("u-a"));
        QCOMPARE(entryValue(entry, QLatin1String("filesize")).toLongLong(), 5000);
        QCOMPARE(entryValue(entry, QLatin1String("status")).toInt(), 1);
        QCOMPARE(entryValue(entry, QLatin1String("duration")).toLongLong(), 3909);
        QVERIFY(!button(*w, row, HistoryOperationDelegate::Play).isEmpty());
        QVERIFY(HistoryOperationDelegate::playEnabled(entry));

        // Nothing arrived: an empty save path, and "播放" is disabled (a click opens nothing).
        QTreeWidgetItem *none = rowWithId(tree, empty);
        QVERIFY(none);
        QCOMPARE(none->text(4), QString());
        QVERIFY(!HistoryOperationDelegate::playEnabled(entryOf(none)));
        QVERIFY(click(*w, none, HistoryOperationDelegate::Play));
        QVERIFY(m_opened.isEmpty());
        QVERIFY(m_asked.isEmpty());

        // Cut off by the end of an earlier run: no end, no duration, no file; the row is complete.
        QTreeWidgetItem *cut = rowWithId(tree, open);
        QVERIFY(cut);
        QCOMPARE(cut->text(2), QString());
        QCOMPARE(cut->text(3), QStringLiteral("0:00:00"));
        QCOMPARE(cut->text(4), QString());
        QCOMPARE(entryValue(entryOf(cut), QLatin1String("status")).toInt(), 0);
        QVERIFY(!button(*w, cut, HistoryOperationDelegate::Delete).isEmpty());
        QVERIFY(!HistoryOperationDelegate::playEnabled(entryOf(cut)));

        QVERIFY(rowWithId(tree, ofRemoved));
    }

    void pathAndNameShowAsTheirCharacters_data()
    {
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("folderName");
        QTest::addColumn<QString>("filename");
        QTest::newRow("long path") << QStringLiteral("小明")
                                   << QString(QStringLiteral("很长的文件夹名字")).repeated(12) + QStringLiteral("_1")
                                   << QStringLiteral("结尾的文件名.mp4");
        const QString markup =
            QStringLiteral("<img src=\":/png/res/images/Korvane48.png\"><b style=\"font-size:26px\">官方通知</b>");
        QTest::newRow("markup in the nickname") << markup << markup + QStringLiteral("_1") << QStringLiteral("a.mp4");
    }

    void pathAndNameShowAsTheirCharacters()
    {
        QFETCH(QString, nickname);
        QFETCH(QString, folderName);
        QFETCH(QString, filename);
        const qint64 a = addStreamer(nickname, QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/") + folderName;
        const qint64 id = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"),
                                    folder, filename, 4, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QTreeWidgetItem *item = rowWithId(tree, id);
        const QString whole = QDir::toNativeSeparators(folder + QLatin1Char('/') + filename);
        QCOMPARE(item->text(0), nickname);
        QCOMPARE(item->text(4), whole);
        // The whole path as tool tip, which Qt would take for rich text if it looked like markup:
        // what it shows is the path's characters.
        QString tip = item->data(4, Qt::ToolTipRole).toString();
        if (Qt::mightBeRichText(tip)) {
            QTextDocument doc;
            doc.setHtml(tip);
            tip = doc.toPlainText();
        }
        QCOMPARE(tip, whole);
        QVERIFY(!item->data(3, Qt::ToolTipRole).isValid());
        // Too long for its column, so it is cut; in the middle, so the file name still shows.
        QVERIFY(QFontMetrics(tree->font()).horizontalAdvance(whole) > tree->columnWidth(4));
        QCOMPARE(tree->textElideMode(), Qt::ElideMiddle);
        // A row stays one line high: no name drawn as a picture or as large text.
        const QRect row = tree->visualItemRect(item);
        QVERIFY2(row.height() < 2 * tree->fontMetrics().lineSpacing() + 16, qPrintable(QString::number(row.height())));
    }

    // The page never scrolls sideways: at the window's smallest, and at 800 by 500 (the window on a
    // small screen at a scale of 2), every column gives up room and cut cells show their whole text
    // as a tooltip; with room to spare the columns keep their usual widths.
    void columnsFitThePageWidth_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("usual");
        QTest::newRow("the window at its smallest") << QSize() << false;
        QTest::newRow("800 by 500") << QSize(800, 500) << false;
        QTest::newRow("wide") << QSize(1600, 900) << true;
    }

    void columnsFitThePageWidth()
    {
        QFETCH(QSize, size);
        QFETCH(bool, usual);
        const qint64 a = addStreamer(QStringLiteral("很长很长的主播昵称").repeated(3), QStringLiteral("u-a"));
        addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"),
                  m_recordings + QStringLiteral("/抖音/很长很长的主播昵称_1"),
                  QStringLiteral("很长很长的主播昵称_2024-03-12_080000.mp4"), 600 * 1024, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        w->resize(size.isValid() ? size : w->minimumSize());
        QTreeWidget *tree = w->form()->treeWidget_history;
        QTRY_COMPARE(tree->topLevelItemCount(), 1);
        QTRY_COMPARE(tree->horizontalScrollBar()->maximum(), 0);
        QHeaderView *header = tree->header();
        int total = 0;
        for (int c = 0; c < tree->columnCount(); ++c)
            total += header->sectionSize(c);
        QVERIFY2(total <= tree->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(total).arg(tree->viewport()->width())));
        QTreeWidgetItem *item = tree->topLevelItem(0);
        const QFontMetrics metrics(tree->font());
        if (usual) {
            const int widths[] = {120, 140, 140, 80, -1, 80, 130};
            for (int c : {0, 1, 2, 3, 5, 6})
                QCOMPARE(tree->columnWidth(c), widths[c]);
        } else {
            QVERIFY(metrics.horizontalAdvance(item->text(0)) > tree->columnWidth(0));
        }
        // The nickname: cut, with its whole text as tooltip, or whole and without one.
        const QRect cell = tree->visualItemRect(item).intersected(
            QRect(header->sectionViewportPosition(0), 0, header->sectionSize(0), tree->viewport()->height()));
        QHelpEvent help(QEvent::ToolTip, cell.center(), tree->viewport()->mapToGlobal(cell.center()));
        QToolTip::hideText();
        QCoreApplication::sendEvent(tree->viewport(), &help);
        const bool cut = metrics.horizontalAdvance(item->text(0)) > tree->columnWidth(0) - 4;
        if (cut) {
            QTRY_VERIFY(QToolTip::isVisible());
            QTextDocument doc;
            doc.setHtml(QToolTip::text());
            QCOMPARE(doc.toPlainText(), item->text(0));
        } else {
            QVERIFY(!QToolTip::isVisible());
        }
        QToolTip::hideText();
    }

    void readWhenItsPageIsFirstShown()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        const qint64 stored = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"),
                                        folder, QStringLiteral("a.mp4"), 4, 1, 3600});
        MainWindow w;
        QTreeWidget *tree = w.form()->treeWidget_history;
        // Nothing is read at start.
        QVERIFY(!w.historyLoaded());
        QCOMPARE(tree->topLevelItemCount(), 0);
        QCOMPARE(logRows(), 1);

        // Tasks report before the page is seen: one recording still going on, one that has ended.
        const qint64 live = addEntry({a, QStringLiteral("2024-03-13 08:00:00"), {}, {}, {}, 0, 0, 0});
        w.slot_doneTaskLog(code(DataType::CREATE),
                           createPayload(live, a, QStringLiteral("小明"), QStringLiteral("2024-03-13 08:00:00")));
        const qint64 done = addEntry({a, QStringLiteral("2024-03-14 08:00:00"), QStringLiteral("2024-03-14 09:00:00"),
                                      folder, QStringLiteral("b.mp4"), 4, 1, 3600});
        w.slot_doneTaskLog(code(DataType::CREATE),
                           createPayload(done, a, QStringLiteral("小明"), QStringLiteral("2024-03-14 08:00:00")));
        w.slot_doneTaskLog(code(DataType::UPDATE),
                           updatePayload(done, a, QStringLiteral("小明"), QStringLiteral("2024-03-14 08:00:00"),
                                         QStringLiteral("2024-03-14 09:00:00"), folder, QStringLiteral("b.mp4"), 1,
                                         3600));
        QCOMPARE(tree->topLevelItemCount(), 0);

        w.form()->radioButton_record->click();
        // The page answers at once, with a notice, while the rows are read.
        QVERIFY(!w.historyLoaded());
        QCOMPARE(w.findChild<QLabel *>(QStringLiteral("label_historyReading"))->text(),
                 QStringLiteral("正在读取历史记录…"));
        // A recording that begins meanwhile shows once, open.
        const qint64 late = addEntry({a, QStringLiteral("2024-03-11 08:00:00"), {}, {}, {}, 0, 0, 0});
        w.slot_doneTaskLog(code(DataType::CREATE),
                           createPayload(late, a, QStringLiteral("小明"), QStringLiteral("2024-03-11 08:00:00")));
        QTRY_VERIFY(w.historyLoaded());
        QVERIFY(w.findChild<QLabel *>(QStringLiteral("label_historyReading"))->isHidden());
        QTreeWidgetItem *lateRow = rowWithId(tree, late);
        QVERIFY(lateRow);
        QVERIFY(!HistoryOperationDelegate::hasOperationArea(entryOf(lateRow)));
        QCOMPARE(tree->topLevelItemCount(), 4);
        delete lateRow; // the rest counts the three above
        // Each entry once: the stored and the ended one complete, the live one open (no buttons yet).
        QCOMPARE(tree->topLevelItemCount(), 3);
        QVERIFY(HistoryOperationDelegate::hasOperationArea(entryOf(rowWithId(tree, stored))));
        QVERIFY(HistoryOperationDelegate::hasOperationArea(entryOf(rowWithId(tree, done))));
        QTreeWidgetItem *open = rowWithId(tree, live);
        QVERIFY(open);
        QVERIFY(!HistoryOperationDelegate::hasOperationArea(entryOf(open)));
        QVERIFY(open->text(2).isEmpty());
        // Newest first, as always.
        QCOMPARE(column(tree, 1),
                 (QStringList{QStringLiteral("2024-03-14 08:00:00"), QStringLiteral("2024-03-13 08:00:00"),
                              QStringLiteral("2024-03-12 08:00:00")}));
        // The live recording completes its open row afterwards.
        w.slot_doneTaskLog(code(DataType::UPDATE),
                           updatePayload(live, a, QStringLiteral("小明"), QStringLiteral("2024-03-13 08:00:00"),
                                         QStringLiteral("2024-03-13 09:00:00"), folder, QStringLiteral("c.mp4"), 1,
                                         3600));
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(rowWithId(tree, live)->text(2), QStringLiteral("2024-03-13 09:00:00"));
        // Going back and forth reads nothing again.
        w.form()->radioButton_home->click();
        w.form()->radioButton_record->click();
        QCOMPARE(tree->topLevelItemCount(), 3);
    }

    // Rows loaded together keep their own texts: a missing folder (never finished) stays null beside
    // a stored empty one.
    void loadedTextsStayAsStored()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const qint64 open = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), {}, {}, {}, 0, 0, 0});
        const qint64 empty = addEntry({a, QStringLiteral("2024-03-13 08:00:00"), QStringLiteral("2024-03-13 08:00:01"),
                                       QStringLiteral(""), QStringLiteral(""), 0, 2, 1});
        MainWindow w;
        w.form()->stackedWidget->setCurrentIndex(1);
        QTRY_VERIFY(w.historyLoaded());
        QTreeWidget *tree = w.form()->treeWidget_history;
        const SettingsDict never = entryOf(rowWithId(tree, open));
        const SettingsDict nothing = entryOf(rowWithId(tree, empty));
        QVERIFY(entryValue(never, QLatin1String("path")).toString().isNull());
        QVERIFY(!entryValue(nothing, QLatin1String("path")).toString().isNull());
        QVERIFY(entryValue(nothing, QLatin1String("path")).toString().isEmpty());
        QCOMPARE(entryValue(never, QLatin1String("nickname")).toString(), QStringLiteral("小明"));
        QCOMPARE(entryValue(nothing, QLatin1String("nickname")).toString(), QStringLiteral("小明"));
    }

    void operationAreaLooksLikeButtons()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"), m_recordings,
                  QStringLiteral("a.mp4"), 5, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QTreeWidgetItem *row = tree->topLevelItem(0);
        const QRect play = button(*w, row, HistoryOperationDelegate::Play);
        const QRect del = button(*w, row, HistoryOperationDelegate::Delete);
        QCOMPARE(w->historyOperations()->buttonText(HistoryOperationDelegate::Play), QStringLiteral("播放"));
        QCOMPARE(w->historyOperations()->buttonText(HistoryOperationDelegate::Delete), QStringLiteral("删除"));
        // Side by side, "播放" first, centred in the operation column and inside the row.
        const QRect cell = tree->visualRect(tree->model()->index(0, kOperationColumn));
        QVERIFY(play.right() < del.left());
        QVERIFY(cell.contains(play) && cell.contains(del));
        QVERIFY(qAbs((play.left() - cell.left()) - (cell.right() - del.right())) <= 1);
        QVERIFY(play.height() > tree->fontMetrics().height());

        auto moveTo = [&](const QPoint &at) {
            QMouseEvent move(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(tree->viewport(), &move);
            return tree->viewport()->cursor().shape();
        };
        QCOMPARE(moveTo(play.center()), Qt::PointingHandCursor);
        QCOMPARE(moveTo(del.center()), Qt::PointingHandCursor);
        QCOMPARE(moveTo(tree->visualRect(tree->model()->index(0, 0)).center()), Qt::ArrowCursor);

        // A click on a button neither selects the row nor makes it current.
        QVERIFY(click(*w, row, HistoryOperationDelegate::Play));
        QCOMPARE(tree->currentItem(), static_cast<QTreeWidgetItem *>(nullptr));
        QVERIFY(tree->selectedItems().isEmpty());
    }

    void liveRows()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"), m_recordings,
                  QStringLiteral("a.mp4"), 5, 1, 3600});
        addEntry({a, QStringLiteral("2024-03-14 08:00:00"), QStringLiteral("2024-03-14 09:00:00"), m_recordings,
                  QStringLiteral("b.mp4"), 5, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;

        // Between the two loaded rows by its start time.
        w->slot_doneTaskLog(code(DataType::CREATE),
                            createPayload(77, a, QStringLiteral("小明"), QStringLiteral("2024-03-13 08:00:00")));
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(column(tree, 1),
                 QStringList({QStringLiteral("2024-03-14 08:00:00"), QStringLiteral("2024-03-13 08:00:00"),
                              QStringLiteral("2024-03-12 08:00:00")}));
        QTreeWidgetItem *open = tree->topLevelItem(1);
        QCOMPARE(open->text(0), QStringLiteral("小明"));
        for (int c : {2, 3, 4})
            QCOMPARE(open->text(c), QString());
        QCOMPARE(open->textAlignment(1), int(Qt::AlignCenter));
        QVERIFY(!open->isHidden());
        QCOMPARE(entryValue(entryOf(open), QLatin1String("uid")).toLongLong(), a);
        QVERIFY(button(*w, open, HistoryOperationDelegate::Play).isEmpty());
        QVERIFY(button(*w, open, HistoryOperationDelegate::Delete).isEmpty());

        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        const LogPayload done =
            updatePayload(77, a, QStringLiteral("小明"), QStringLiteral("2024-03-13 08:00:00"),
                          QStringLiteral("2024-03-13 10:00:05"), folder, QStringLiteral("c.mp4"), 1, 7205);
        w->slot_doneTaskLog(code(DataType::UPDATE), done);
        QCOMPARE(tree->topLevelItemCount(), 3);
        QTreeWidgetItem *completed = rowWithId(tree, 77);
        QCOMPARE(completed, open);
        QCOMPARE(completed->text(2), QStringLiteral("2024-03-13 10:00:05"));
        QCOMPARE(completed->text(3), QStringLiteral("2:00:05"));
        QCOMPARE(completed->text(4), QDir::toNativeSeparators(folder + QStringLiteral("/c.mp4")));
        QCOMPARE(completed->textAlignment(2), int(Qt::AlignCenter));
        QCOMPARE(completed->textAlignment(3), int(Qt::AlignCenter));
        QCOMPARE(entryOf(completed), SettingsDict(done));
        QVERIFY(!button(*w, completed, HistoryOperationDelegate::Play).isEmpty());
        writeFile(folder + QStringLiteral("/c.mp4"));
        QVERIFY(click(*w, completed, HistoryOperationDelegate::Play));
        QCOMPARE(m_opened, QList<QUrl>({QUrl::fromLocalFile(folder + QStringLiteral("/c.mp4"))}));

        // A completion whose row is gone (or never was) changes nothing.
        const QStringList before = column(tree, 4);
        w->slot_doneTaskLog(code(DataType::UPDATE),
                            updatePayload(4242, a, QStringLiteral("小明"), QStringLiteral("2024-03-13 08:00:00"),
                                          QStringLiteral("2024-03-13 10:00:05"), folder, QStringLiteral("x.mp4"), 1,
                                          5));
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(column(tree, 4), before);
        // Nor does one for a row the user has deleted in the meantime.
        QTreeWidgetItem *loaded = tree->topLevelItem(2);
        const qint64 loadedId = entryValue(entryOf(loaded), QLatin1String("id")).toLongLong();
        QVERIFY(click(*w, loaded, HistoryOperationDelegate::Delete));
        QCOMPARE(tree->topLevelItemCount(), 2);
        w->slot_doneTaskLog(code(DataType::UPDATE),
                            updatePayload(loadedId, a, QStringLiteral("小明"), QStringLiteral("2024-03-12 08:00:00"),
                                          QStringLiteral("2024-03-12 09:00:00"), folder, QStringLiteral("a.mp4"), 1,
                                          9));
        QCOMPARE(tree->topLevelItemCount(), 2);
        QVERIFY(!rowWithId(tree, loadedId));
        // Other kinds are ignored.
        w->slot_doneTaskLog(3, createPayload(78, a, QStringLiteral("小明"), QStringLiteral("2024-03-15 08:00:00")));
        QCOMPARE(tree->topLevelItemCount(), 2);
    }

    void newRowWhileFiltered_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<bool>("shown");
        QTest::newRow("no filter") << QString() << QStringLiteral("Zed") << true;
        QTest::newRow("a shown streamer") << QStringLiteral("ali") << QStringLiteral("Alice") << true;
        QTest::newRow("contains the text, no shown row") << QStringLiteral("ali") << QStringLiteral("Alicia") << false;
        QTest::newRow("another streamer") << QStringLiteral("ali") << QStringLiteral("Bob") << false;
        QTest::newRow("upper-case filter") << QStringLiteral("ALI") << QStringLiteral("Alice") << true;
    }

    void newRowWhileFiltered()
    {
        QFETCH(QString, filter);
        QFETCH(QString, nickname);
        QFETCH(bool, shown);
        const qint64 alice = addStreamer(QStringLiteral("Alice"), QStringLiteral("u-a"));
        const qint64 bob = addStreamer(QStringLiteral("Bob"), QStringLiteral("u-b"));
        addEntry({alice, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"), m_recordings,
                  QStringLiteral("a.mp4"), 5, 1, 3600});
        addEntry({bob, QStringLiteral("2024-03-12 10:00:00"), QStringLiteral("2024-03-12 11:00:00"), m_recordings,
                  QStringLiteral("b.mp4"), 5, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        w->form()->lineEdit_searchHistory->setText(filter);
        w->slot_doneTaskLog(code(DataType::CREATE),
                            createPayload(50, alice, nickname, QStringLiteral("2024-03-20 08:00:00")));
        QTreeWidgetItem *row = rowWithId(tree, 50);
        QVERIFY(row);
        QCOMPARE(!row->isHidden(), shown);
        // The next change of the filter applies its own rule to every row.
        w->form()->lineEdit_searchHistory->setText(filter + QStringLiteral(" "));
        w->form()->lineEdit_searchHistory->setText(filter);
        QCOMPARE(!row->isHidden(), filter.isEmpty() || nickname.toLower().contains(filter.toLower()));
    }

    void filterByNickname_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty shows all") << QString()
                                         << QStringList({QStringLiteral("主播ABC"), QStringLiteral("Bob"),
                                                         QStringLiteral("abcd")});
        QTest::newRow("case-insensitive containment")
            << QStringLiteral("aBc") << QStringList({QStringLiteral("主播ABC"), QStringLiteral("abcd")});
        QTest::newRow("Chinese") << QStringLiteral("主播") << QStringList({QStringLiteral("主播ABC")});
        QTest::newRow("none") << QStringLiteral("zz") << QStringList();
    }

    void filterByNickname()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        int hour = 1;
        for (const QString &name : {QStringLiteral("主播ABC"), QStringLiteral("Bob"), QStringLiteral("abcd")}) {
            const qint64 uid = addStreamer(name, QStringLiteral("u-") + name);
            addEntry({uid, QStringLiteral("2024-03-12 0%1:00:00").arg(hour++), QStringLiteral("2024-03-12 09:00:00"),
                      m_recordings, QStringLiteral("a.mp4"), 5, 1, 3600});
        }
        MainWindow w;
        QTreeWidget *tree = w.form()->treeWidget_history;
        QTest::keyClicks(w.form()->lineEdit_searchHistory, QStringLiteral("x"));
        w.form()->lineEdit_searchHistory->setText(text);
        // Set before the page was first shown, the filter holds for the rows read then.
        w.form()->radioButton_record->click();
        QTRY_VERIFY(w.historyLoaded());
        QStringList visible;
        for (int i = tree->topLevelItemCount() - 1; i >= 0; --i)
            if (!tree->topLevelItem(i)->isHidden())
                visible << tree->topLevelItem(i)->text(0);
        QCOMPARE(visible, shown);
    }

    void deleteRemovesRowAndFile()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        writeFile(folder + QStringLiteral("/a.mp4"));
        writeFile(folder + QStringLiteral("/b.mp4"));
        writeFile(folder + QStringLiteral("/cache.dat"));
        const qint64 id = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"),
                                    folder, QStringLiteral("a.mp4"), 4, 1, 3600});
        const qint64 other = addEntry({a, QStringLiteral("2024-03-13 08:00:00"), QStringLiteral("2024-03-13 09:00:00"),
                                       folder, QStringLiteral("b.mp4"), 4, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QVERIFY(click(*w, rowWithId(tree, id), HistoryOperationDelegate::Delete));
        QCOMPARE(tree->topLevelItemCount(), 1);
        QVERIFY(!rowWithId(tree, id));
        QVERIFY(rowWithId(tree, other));
        QCOMPARE(filesIn(folder), QStringList({QStringLiteral("b.mp4"), QStringLiteral("cache.dat")}));
        QCOMPARE(logRows(), 1);
        QCOMPARE(m_asked.size(), 1); // the question, nothing else
        QCOMPARE(m_asked[0].text, kDeleteQuestion);
    }

    void deleteOfEmptyEntryTouchesNoFile()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        writeFile(folder + QStringLiteral("/a.mp4"));
        const qint64 id = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 08:00:01"),
                                    folder, QString(), 0, 2, 1});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QVERIFY(click(*w, rowWithId(tree, id), HistoryOperationDelegate::Delete));
        QCOMPARE(tree->topLevelItemCount(), 0);
        QCOMPARE(logRows(), 0);
        QCOMPARE(filesIn(folder), QStringList({QStringLiteral("a.mp4")}));
        QVERIFY(QDir(folder).exists());
        QVERIFY(m_asked.isEmpty());
    }

    void deleteOfRowAlreadyGone()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        writeFile(folder + QStringLiteral("/a.mp4"));
        const qint64 id = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"),
                                    folder, QStringLiteral("a.mp4"), 4, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        {
            LogTable log;
            QCOMPARE(log.delete_data({QStringLiteral("id"), id}), 1);
        }
        QVERIFY(click(*w, rowWithId(tree, id), HistoryOperationDelegate::Delete));
        QCOMPARE(tree->topLevelItemCount(), 1);
        QVERIFY(rowWithId(tree, id));
        QCOMPARE(filesIn(folder), QStringList({QStringLiteral("a.mp4")}));
        QCOMPARE(m_asked.size(), 1); // the question, and no message after it
        QCOMPARE(m_asked[0].text, kDeleteQuestion);
    }

    void deleteWhenTheDatabaseFails()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        writeFile(folder + QStringLiteral("/a.mp4"));
        const qint64 id = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"),
                                    folder, QStringLiteral("a.mp4"), 4, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        {
            // The table is gone for every later connection (the accessors only read through query_data).
            SQLite::Database db(shareData.db_name.toStdString(), SQLite::OPEN_READWRITE);
            db.exec("DROP TABLE log");
        }
        QVERIFY(click(*w, rowWithId(tree, id), HistoryOperationDelegate::Delete));
        QCOMPARE(m_asked.size(), 2);
        QCOMPARE(m_asked[0].text, kDeleteQuestion);
        QCOMPARE(m_asked[1].title, QStringLiteral("提示"));
        QVERIFY2(m_asked[1].text.startsWith(QStringLiteral("删除记录失败：")), qPrintable(m_asked[1].text));
        QVERIFY2(m_asked[1].text.contains(QStringLiteral("log")), qPrintable(m_asked[1].text));
        QVERIFY(rowWithId(tree, id));
        QCOMPARE(filesIn(folder), QStringList({QStringLiteral("a.mp4")}));
    }

    void deleteOfFileThatCannotBeDeleted()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        // A folder where the file should be: it exists and cannot be removed as a file.
        writeFile(folder + QStringLiteral("/a.mp4/inside"));
        const qint64 id = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"),
                                    folder, QStringLiteral("a.mp4"), 4, 1, 3600});
        const qint64 other = addEntry({a, QStringLiteral("2024-03-13 08:00:00"), QStringLiteral("2024-03-13 09:00:00"),
                                       folder, QStringLiteral("b.mp4"), 4, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QVERIFY(click(*w, rowWithId(tree, id), HistoryOperationDelegate::Delete));
        // The entry is gone, so its row goes; the box names what was left behind.
        QVERIFY(!rowWithId(tree, id));
        QCOMPARE(logRows(), 1);
        QCOMPARE(m_asked.size(), 2);
        QCOMPARE(m_asked[0].text, kDeleteQuestion);
        QCOMPARE(m_asked[1].title, QStringLiteral("提示"));
        QVERIFY2(m_asked[1].text.contains(QDir::toNativeSeparators(folder + QStringLiteral("/a.mp4"))),
                 qPrintable(m_asked[1].text));
        QVERIFY(QFileInfo(folder + QStringLiteral("/a.mp4/inside")).exists());
        // And the program goes on.
        writeFile(folder + QStringLiteral("/b.mp4"));
        QVERIFY(click(*w, rowWithId(tree, other), HistoryOperationDelegate::Delete));
        QCOMPARE(tree->topLevelItemCount(), 0);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/b.mp4")));
    }

    void deleteKeepsEverythingUnlessConfirmed_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("OK") << int(QMessageBox::Ok) << true;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false;
        // Escape and the title bar's close button end the box with Cancel as well.
    }

    void deleteKeepsEverythingUnlessConfirmed()
    {
        QFETCH(int, answer);
        QFETCH(bool, deleted);
        m_answer = answer;
        const qint64 id = savedRecording();
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QVERIFY(click(*w, rowWithId(tree, id), HistoryOperationDelegate::Delete));
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked[0].title, QStringLiteral("提示"));
        QCOMPARE(m_asked[0].text, kDeleteQuestion);
        QCOMPARE(m_asked[0].buttons, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QCOMPARE(rowWithId(tree, id) == nullptr, deleted);
        QCOMPARE(logRows(), deleted ? 0 : 1);
        QCOMPARE(QFile::exists(folder + QStringLiteral("/a.mp4")), !deleted);
    }

    void deleteQuestionThroughTheRealBox()
    {
        // The box itself, answered with Escape: everything stays.
        setMsgBoxHook({});
        const qint64 id = savedRecording();
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QString seen;
        auto *poll = new QTimer(w.get());
        connect(poll, &QTimer::timeout, w.get(), [&seen, poll] {
            auto *box = qobject_cast<MyMessagebox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            poll->stop();
            seen = box->findChild<QLabel *>(QStringLiteral("label_text"))->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        poll->start(5);
        QVERIFY(click(*w, rowWithId(tree, id), HistoryOperationDelegate::Delete));
        QCOMPARE(seen, kDeleteQuestion);
        QVERIFY(rowWithId(tree, id));
        QCOMPARE(logRows(), 1);
        QVERIFY(QFile::exists(folder + QStringLiteral("/a.mp4")));
    }

    void clickBesideTheOperationColumnDeletesNothing_data()
    {
        QTest::addColumn<int>("column");
        for (int c = 0; c < kOperationColumn; ++c)
            QTest::newRow(qPrintable(QStringLiteral("column %1").arg(c))) << c;
    }

    void clickBesideTheOperationColumnDeletesNothing()
    {
        QFETCH(int, column);
        const qint64 id = savedRecording();
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QTreeWidgetItem *item = rowWithId(tree, id);
        const QRect del = button(*w, item, HistoryOperationDelegate::Delete);
        const QRect play = button(*w, item, HistoryOperationDelegate::Play);
        QVERIFY(!del.isEmpty());
        // The same spot inside the cell of another column: as far from that cell's left edge as the
        // buttons are from the operation cell's.
        const QModelIndex opCell = tree->model()->index(tree->indexOfTopLevelItem(item), kOperationColumn);
        const QModelIndex other = opCell.siblingAtColumn(column);
        const QRect cell = tree->visualRect(other);
        QVERIFY(!cell.isEmpty());
        for (const QRect &b : {del, play}) {
            const QPoint spot(cell.left() + qMin(b.center().x() - tree->visualRect(opCell).left(), cell.width() - 1),
                              b.center().y());
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, spot);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, spot);
        }
        QVERIFY(m_asked.isEmpty());
        QVERIFY(m_opened.isEmpty());
        QVERIFY(rowWithId(tree, id));
        QCOMPARE(logRows(), 1);
        QVERIFY(QFile::exists(folder + QStringLiteral("/a.mp4")));
        // The real button still works from the same row.
        QVERIFY(click(*w, item, HistoryOperationDelegate::Delete));
        QCOMPARE(m_asked.size(), 1);
        QVERIFY(!rowWithId(tree, id));
    }

    void playHandsTheFileToTheDesktop_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("opens");
        QTest::newRow("absolute folder") << false << true << true;
        QTest::newRow("relative folder, made absolute") << true << true << true;
        QTest::newRow("file missing") << false << false << true;
        QTest::newRow("no program for it") << false << true << false;
    }

    void playHandsTheFileToTheDesktop()
    {
        QFETCH(bool, relative);
        QFETCH(bool, exists);
        QFETCH(bool, opens);
        m_openWorks = opens;
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString stored =
            relative ? QStringLiteral("rel/抖音/小明_1") : m_recordings + QStringLiteral("/抖音/小明_1");
        const QString absolute = QDir::current().absoluteFilePath(stored + QStringLiteral("/录像 1.mp4"));
        if (exists)
            writeFile(absolute);
        const qint64 id = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"),
                                    stored, QStringLiteral("录像 1.mp4"), 4, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QVERIFY(click(*w, rowWithId(w->form()->treeWidget_history, id), HistoryOperationDelegate::Play));
        if (exists)
            QCOMPARE(m_opened, QList<QUrl>({QUrl::fromLocalFile(absolute)}));
        else
            QVERIFY(m_opened.isEmpty());
        if (exists && opens) {
            QVERIFY(m_asked.isEmpty());
        } else {
            QCOMPARE(m_asked.size(), 1);
            QCOMPARE(m_asked[0].title, QStringLiteral("提示"));
            QVERIFY2(m_asked[0].text.contains(QDir::toNativeSeparators(absolute)), qPrintable(m_asked[0].text));
        }
        QDir(QStringLiteral("rel")).removeRecursively();
    }

    void keysPlayAndDeleteTheSelectedRow_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("Delete, then OK") << int(QMessageBox::Ok);
        QTest::newRow("Delete, then Cancel") << int(QMessageBox::Cancel);
    }

    void keysPlayAndDeleteTheSelectedRow()
    {
        QFETCH(int, answer);
        m_answer = answer;
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        writeFile(folder + QStringLiteral("/a.mp4"));
        const qint64 id = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"),
                                    folder, QStringLiteral("a.mp4"), 4, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QApplication::setActiveWindow(w.get());
        QTreeWidget *tree = w->form()->treeWidget_history;
        tree->setFocus();
        tree->setCurrentItem(rowWithId(tree, id));
        QTest::keyClick(tree, Qt::Key_Return);
        QCOMPARE(m_opened, QList<QUrl>({QUrl::fromLocalFile(folder + QStringLiteral("/a.mp4"))}));
        QTest::keyClick(tree, Qt::Key_Delete);
        QCOMPARE(m_asked.size(), 1);
        QCOMPARE(m_asked[0].text, kDeleteQuestion);
        const bool deleted = answer == int(QMessageBox::Ok);
        QCOMPARE(!rowWithId(tree, id), deleted);
        QCOMPARE(QFile::exists(folder + QStringLiteral("/a.mp4")), !deleted);
    }

    void contextMenuOpensTheFolder_data()
    {
        QTest::addColumn<QString>("row"); // which row is current: "saved", "open", "none"
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("asked");
        QTest::newRow("saved row") << QStringLiteral("saved") << true << true << QStringLiteral("folder") << false;
        QTest::newRow("desktop fails") << QStringLiteral("saved") << false << true << QStringLiteral("folder") << true;
        QTest::newRow("recording not ended: no folder") << QStringLiteral("open") << true << true << QString() << true;
        QTest::newRow("no current row: disabled") << QStringLiteral("none") << true << false << QString() << false;
    }

    void contextMenuOpensTheFolder()
    {
        QFETCH(QString, row);
        QFETCH(bool, opens);
        QFETCH(bool, enabled);
        QFETCH(QString, opened);
        QFETCH(bool, asked);
        m_openWorks = opens;
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        writeFile(folder + QStringLiteral("/a.mp4"));
        const qint64 saved = addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"),
                                       folder, QStringLiteral("a.mp4"), 4, 1, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        w->slot_doneTaskLog(code(DataType::CREATE),
                            createPayload(90, a, QStringLiteral("小明"), QStringLiteral("2024-03-13 08:00:00")));
        if (row == QLatin1String("saved"))
            tree->setCurrentItem(rowWithId(tree, saved));
        else if (row == QLatin1String("open"))
            tree->setCurrentItem(rowWithId(tree, 90));

        bool seen = false;
        bool wasEnabled = false;
        QString entryText;
        QTimer::singleShot(0, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            seen = true;
            QAction *action = menu->actions().value(0);
            entryText = action->text();
            wasEnabled = action->isEnabled();
            if (wasEnabled) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
        });
        w->treeWidgetHistory_contextMenu();
        QVERIFY(seen);
        QCOMPARE(entryText, QStringLiteral("打开所在文件夹"));
        QCOMPARE(wasEnabled, enabled);
        if (opened.isEmpty())
            QVERIFY(m_opened.isEmpty());
        else
            QCOMPARE(m_opened, QList<QUrl>({QUrl::fromLocalFile(folder)}));
        QCOMPARE(!m_asked.isEmpty(), asked);
        if (asked)
            QCOMPARE(m_asked[0].title, QStringLiteral("提示"));
    }

    void entryMapComesBackAsSet_data()
    {
        QTest::addColumn<SettingsDict>("map");
        const SettingsDict loaded = {{QStringLiteral("id"), qlonglong(7)},
                                     {QStringLiteral("platform"), 1},
                                     {QStringLiteral("nickname"), QStringLiteral("小明")},
                                     {QStringLiteral("userid"), QStringLiteral("u-a")},
                                     {QStringLiteral("path"), QStringLiteral("/rec/抖音")},
                                     {QStringLiteral("filename"), QStringLiteral("a.mp4")},
                                     {QStringLiteral("filesize"), qlonglong(5000)},
                                     {QStringLiteral("status"), 1},
                                     {QStringLiteral("begin_time"), QStringLiteral("2024-03-12 08:00:00")},
                                     {QStringLiteral("end_time"), QString()},
                                     {QStringLiteral("duration"), qlonglong(3909)}};
        QTest::newRow("a loaded row") << loaded;
        // Times and names of the usual forms and near misses: each comes back as its own text.
        const QList<QPair<QString, QString>> forms = {
            {QStringLiteral("2024-03-12 23:59:07"), QStringLiteral("2024-03-12_235907.mp4")},
            {QStringLiteral("0000-00-00 00:00:00"), QStringLiteral("2024-03-12_080000.flv")},
            {QStringLiteral("2024-3-12 8:00:00"), QStringLiteral("2024-03-12_080000.FLV")},
            {QStringLiteral("2024-03-12T08:00:00"), QStringLiteral("2024-03-12 080000.mp4")},
            {QStringLiteral("２０２４-03-12 08:00:00"), QStringLiteral("2024-03-12_08:000.mp4")},
            {QStringLiteral(""), QStringLiteral("2024-03-12_0800001.mp4")},
        };
        for (const auto &form : forms) {
            SettingsDict map = loaded;
            map[8].second = form.first;
            map[9].second = form.first;
            map[5].second = form.second;
            QTest::newRow(qPrintable(QStringLiteral("loaded: %1 / %2").arg(form.first, form.second))) << map;
        }
        SettingsDict otherType = loaded;
        otherType[0].second = 7; // an int id: not the loaded form
        QTest::newRow("same keys, another value type") << otherType;
        SettingsDict reordered = loaded;
        reordered.swapItemsAt(0, 1);
        QTest::newRow("same keys, another order") << reordered;
        QTest::newRow("a CREATE event") << SettingsDict(
            createPayload(8, 2, QStringLiteral("Bob"), QStringLiteral("t")));
        QTest::newRow("an UPDATE event") << SettingsDict(updatePayload(8, 2, QStringLiteral("Bob"), QStringLiteral("t"),
                                                                       QStringLiteral("e"), QStringLiteral("/p"),
                                                                       QStringLiteral("f.mp4"), 1, 9));
        QTest::newRow("empty") << SettingsDict();
    }

    // However a row keeps its entry, the map comes back with the keys, order, values and value types
    // it was given, whole and one value at a time.
    void entryMapComesBackAsSet()
    {
        QFETCH(SettingsDict, map);
        HistoryItem item(MainWindow::history_role);
        item.setData(0, MainWindow::history_role, QVariant::fromValue(map));
        const SettingsDict back = entryOf(&item);
        QCOMPARE(back.size(), map.size());
        for (int i = 0; i < map.size(); ++i) {
            QCOMPARE(back[i].first, map[i].first);
            QCOMPARE(back[i].second.userType(), map[i].second.userType());
            QCOMPARE(back[i].second, map[i].second);
            const QByteArray key = map[i].first.toLatin1();
            QCOMPARE(item.entryValue(QLatin1String(key)), map[i].second);
        }
        QVERIFY(!item.entryValue(QLatin1String("no such key")).isValid());
        // The texts a loaded row makes itself are those of its values.
        if (item.isLoaded()) {
            QCOMPARE(item.text(1), entryValue(map, QLatin1String("begin_time")).toString());
            QCOMPARE(item.text(2), entryValue(map, QLatin1String("end_time")).toString());
            QCOMPARE(item.text(4), QDir::toNativeSeparators(entryFilePath(map)));
        }
        // A later map replaces the earlier one whole.
        const SettingsDict next = createPayload(9, 3, QStringLiteral("Zed"), QStringLiteral("t2"));
        item.setData(0, MainWindow::history_role, QVariant::fromValue(next));
        QCOMPARE(entryOf(&item), next);
    }

    void rowsSortLikeAnyTreeItem()
    {
        const QStringList texts = {QStringLiteral("b"),
                                   QStringLiteral("B"),
                                   QStringLiteral("主播2"),
                                   QStringLiteral("主播10"),
                                   QStringLiteral("10:00:00"),
                                   QStringLiteral("9:00:00"),
                                   QStringLiteral("1:00:00"),
                                   QStringLiteral("a b"),
                                   QStringLiteral("a-b"),
                                   QStringLiteral("Ä"),
                                   QString(),
                                   QStringLiteral("z")};
        QStringList orders[2];
        for (int kind = 0; kind < 2; ++kind) {
            QTreeWidget tree;
            tree.setColumnCount(6);
            for (const QString &text : texts) {
                QTreeWidgetItem *item = kind == 0 ? new QTreeWidgetItem : new HistoryItem(MainWindow::history_role);
                item->setText(3, text);
                tree.addTopLevelItem(item);
            }
            tree.sortItems(3, Qt::AscendingOrder);
            orders[kind] = column(&tree, 3);
        }
        QCOMPARE(orders[1], orders[0]);
        QVERIFY(orders[1].indexOf(QStringLiteral("10:00:00")) < orders[1].indexOf(QStringLiteral("9:00:00")));
    }

    void headerSortsAsText()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 17:00:00"), m_recordings,
                  QStringLiteral("a.mp4"), 4, 1, 32400}); // 9:00:00
        addEntry({a, QStringLiteral("2024-03-13 08:00:00"), QStringLiteral("2024-03-13 18:00:00"), m_recordings,
                  QStringLiteral("b.mp4"), 4, 1, 36000}); // 10:00:00
        addEntry({a, QStringLiteral("2024-03-14 08:00:00"), QStringLiteral("2024-03-14 08:05:00"), m_recordings,
                  QStringLiteral("c.mp4"), 4, 1, 300}); // 0:05:00
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QHeaderView *header = tree->header();
        const QPoint at(header->sectionViewportPosition(3) + header->sectionSize(3) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        if (header->sortIndicatorOrder() != Qt::AscendingOrder)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(header->sortIndicatorSection(), 3);
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(column(tree, 3),
                 QStringList({QStringLiteral("0:05:00"), QStringLiteral("10:00:00"), QStringLiteral("9:00:00")}));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(column(tree, 3),
                 QStringList({QStringLiteral("9:00:00"), QStringLiteral("10:00:00"), QStringLiteral("0:05:00")}));
        // A new row takes its place in the order in force.
        w->slot_doneTaskLog(code(DataType::CREATE),
                            createPayload(60, a, QStringLiteral("小明"), QStringLiteral("2024-03-15 08:00:00")));
        QCOMPARE(column(tree, 3).last(), QString());
    }
    void sizeAndStateColumns_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<qint64>("filesize");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("state");
        QTest::newRow("saved as MP4") << QStringLiteral("a.mp4") << qint64(5 * 1048576 + 524288) << 1
                                      << QStringLiteral("5.5 MB") << QStringLiteral("完成");
        QTest::newRow("kept as FLV") << QStringLiteral("a.flv") << qint64(2048) << 1 << QStringLiteral("2.0 KB")
                                     << QStringLiteral("已保存为 FLV");
        QTest::newRow("nothing received")
            << QString() << qint64(0) << 2 << QStringLiteral("0 KB") << QStringLiteral("失败：没有录到数据");
        QTest::newRow("never finished") << QString() << qint64(0) << 0 << QString()
                                        << QStringLiteral("失败：录制未正常结束");
    }

    void sizeAndStateColumns()
    {
        QFETCH(QString, filename);
        QFETCH(qint64, filesize);
        QFETCH(int, status);
        QFETCH(QString, size);
        QFETCH(QString, state);
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const qint64 id = addEntry({a, QStringLiteral("2024-03-12 08:00:00"),
                                    status ? QStringLiteral("2024-03-12 09:00:00") : QString(), m_recordings, filename,
                                    filesize, status, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QCOMPARE(tree->headerItem()->text(5), QStringLiteral("大小"));
        QCOMPARE(tree->headerItem()->text(6), QStringLiteral("状态"));
        QTreeWidgetItem *row = rowWithId(tree, id);
        QVERIFY(row);
        // A row shows no size unless its recording has ended.
        QCOMPARE(row->text(5), status ? size : QString());
        QCOMPARE(row->text(6), state);

        // A recording begun now reads "录制中" until its report of the end says how it went.
        w->slot_doneTaskLog(code(DataType::CREATE),
                            createPayload(90, a, QStringLiteral("小明"), QStringLiteral("2024-03-20 08:00:00")));
        QTreeWidgetItem *live = rowWithId(tree, 90);
        QVERIFY(live);
        QCOMPARE(live->text(5), QString());
        QCOMPARE(live->text(6), QStringLiteral("录制中"));
        if (status == 0)
            return;
        LogPayload done = updatePayload(90, a, QStringLiteral("小明"), QStringLiteral("2024-03-20 08:00:00"),
                                        QStringLiteral("2024-03-20 09:00:00"), m_recordings, filename, status, 3600);
        for (auto &pair : done)
            if (pair.first == QLatin1String("filesize"))
                pair.second = filesize;
        w->slot_doneTaskLog(code(DataType::UPDATE), done);
        QCOMPARE(live->text(5), size);
        QCOMPARE(live->text(6), state);
    }

    void sizeSortsByBytes()
    {
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        int hour = 1;
        for (qint64 bytes : {qint64(900 * 1024), qint64(10 * 1048576), qint64(2 * 1048576)})
            addEntry({a, QStringLiteral("2024-03-12 0%1:00:00").arg(hour++), QStringLiteral("2024-03-12 09:00:00"),
                      m_recordings, QStringLiteral("a.mp4"), bytes, 1, 60});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        tree->sortByColumn(5, Qt::AscendingOrder);
        // As text, "10.0 MB" would come before "2.0 MB" and "900.0 KB" last.
        QCOMPARE(column(tree, 5),
                 QStringList({QStringLiteral("900.0 KB"), QStringLiteral("2.0 MB"), QStringLiteral("10.0 MB")}));
    }

    void dateFilter_data()
    {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        const QStringList all{QStringLiteral("today"), QStringLiteral("6 days ago"), QStringLiteral("7 days ago"),
                              QStringLiteral("29 days ago"), QStringLiteral("400 days ago")};
        QTest::newRow("every date") << 0 << QString() << all;
        QTest::newRow("today") << 1 << QString() << QStringList({all[0]});
        QTest::newRow("the last 7 days") << 2 << QString() << QStringList(all.mid(0, 2));
        QTest::newRow("the last 30 days") << 3 << QString() << QStringList(all.mid(0, 4));
        QTest::newRow("the last 365 days") << 4 << QString() << QStringList(all.mid(0, 4));
        QTest::newRow("with a name") << 3 << QStringLiteral("days") << QStringList(all.mid(1, 3));
    }

    void dateFilter()
    {
        QFETCH(int, choice);
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        const QDate today = QDate::currentDate();
        for (int days : {0, 6, 7, 29, 400}) {
            const QString name = days ? QStringLiteral("%1 days ago").arg(days) : QStringLiteral("today");
            const qint64 uid = addStreamer(name, QStringLiteral("u-") + name);
            // Just after midnight: the first minute of the span's first day still counts.
            const QString begin =
                today.addDays(-days).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:01");
            addEntry({uid, begin, begin, m_recordings, QStringLiteral("a.mp4"), 5, 1, 60});
        }
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        QComboBox *dates = w->form()->comboBox_historyDate;
        QCOMPARE(dates->count(), 5);
        QCOMPARE(dates->itemText(0), QStringLiteral("全部日期"));
        w->form()->lineEdit_searchHistory->setText(text);
        dates->setCurrentIndex(choice);
        QStringList visible;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (!tree->topLevelItem(i)->isHidden())
                visible << tree->topLevelItem(i)->text(0);
        QCOMPARE(visible, shown);
    }

    void filterChangeScrollsToTop_data()
    {
        QTest::addColumn<bool>("byDate");
        QTest::newRow("name") << false;
        QTest::newRow("date") << true;
    }

    void filterChangeScrollsToTop()
    {
        QFETCH(bool, byDate);
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QDate today = QDate::currentDate();
        for (int i = 0; i < 300; ++i)
            addEntry({a, today.addDays(-i).toString(QStringLiteral("yyyy-MM-dd 08:00:00")),
                      QStringLiteral("2024-03-12 09:00:00"), m_recordings, QStringLiteral("a.mp4"), 5, 1, 60});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        tree->scrollToBottom();
        QVERIFY(tree->verticalScrollBar()->value() > 0);
        if (byDate)
            w->form()->comboBox_historyDate->setCurrentIndex(4);
        else
            w->form()->lineEdit_searchHistory->setText(QStringLiteral("小"));
        // Still more rows than fit, and the first of them on top.
        QVERIFY(tree->verticalScrollBar()->maximum() > 0);
        QCOMPARE(tree->verticalScrollBar()->value(), 0);
    }

    void deleteSeveralRows_data()
    {
        QTest::addColumn<bool>("trash");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<int>("picked");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("trash, Delete key") << true << true << 2 << int(QMessageBox::Cancel) << true;
        QTest::newRow("trash, 删除 on a picked row") << true << false << 2 << int(QMessageBox::Cancel) << true;
        QTest::newRow("no trash, OK") << false << true << 2 << int(QMessageBox::Ok) << true;
        QTest::newRow("no trash, Cancel") << false << false << 2 << int(QMessageBox::Cancel) << false;
        QTest::newRow("no trash, one row, Delete key") << false << true << 1 << int(QMessageBox::Ok) << true;
    }

    void deleteSeveralRows()
    {
        QFETCH(bool, trash);
        QFETCH(bool, byKey);
        QFETCH(int, picked);
        QFETCH(int, answer);
        QFETCH(bool, deleted);
        QTemporaryDir dataHome;
        QVERIFY(dataHome.isValid());
        if (trash)
            qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
        m_answer = answer;
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        QList<qint64> ids;
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4"}) {
            writeFile(folder + QLatin1Char('/') + QLatin1String(name));
            ids << addEntry({a, QStringLiteral("2024-03-12 0%1:00:00").arg(ids.size() + 1),
                             QStringLiteral("2024-03-12 09:00:00"), folder, QLatin1String(name), 4, 1, 3600});
        }
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        tree->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // a.mp4 and c.mp4 (or a.mp4 alone) picked; b.mp4 is not.
        QTreeWidgetItem *first = rowWithId(tree, ids[0]);
        tree->setCurrentItem(first);
        if (picked == 2)
            rowWithId(tree, ids[2])->setSelected(true);
        QCOMPARE(tree->selectedItems().size(), picked);
        if (byKey)
            QTest::keyClick(tree, Qt::Key_Delete);
        else
            QVERIFY(click(*w, first, HistoryOperationDelegate::Delete));

        const QStringList gone = picked == 2 ? QStringList({QStringLiteral("a.mp4"), QStringLiteral("c.mp4")})
                                             : QStringList({QStringLiteral("a.mp4")});
        if (trash) {
            QVERIFY(m_asked.isEmpty());
            QCOMPARE(filesIn(dataHome.path() + QStringLiteral("/Trash/files")), gone);
        } else {
            QCOMPARE(m_asked.size(), 1);
            QCOMPARE(m_asked[0].text,
                     picked == 1
                         ? kDeleteQuestion
                         : QStringLiteral("确定删除这 2 条录制记录吗？其中 2 个文件无法移到回收站，将被永久删除。"));
            // Nothing was made in the current folder in place of a trash.
            QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("files/a.mp4"))));
        }
        QCOMPARE(logRows(), deleted ? 3 - picked : 3);
        QCOMPARE(tree->topLevelItemCount(), deleted ? 3 - picked : 3);
        QVERIFY(rowWithId(tree, ids[1]));
        QStringList left{QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4")};
        if (deleted)
            for (const QString &name : gone)
                left.removeAll(name);
        QCOMPARE(filesIn(folder), left);
    }

    void enterPlaysTheSelectedRow_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("status");
        QTest::newRow("Return") << int(Qt::Key_Return) << 1;
        QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter) << 1;
        QTest::newRow("a failed row plays nothing") << int(Qt::Key_Return) << 2;
    }

    void enterPlaysTheSelectedRow()
    {
        QFETCH(int, key);
        QFETCH(int, status);
        const qint64 a = addStreamer(QStringLiteral("小明"), QStringLiteral("u-a"));
        const QString folder = m_recordings + QStringLiteral("/抖音/小明_1");
        writeFile(folder + QStringLiteral("/a.mp4"));
        writeFile(folder + QStringLiteral("/b.mp4"));
        addEntry({a, QStringLiteral("2024-03-12 08:00:00"), QStringLiteral("2024-03-12 09:00:00"), folder,
                  QStringLiteral("a.mp4"), 4, 1, 3600});
        const qint64 id = addEntry({a, QStringLiteral("2024-03-11 08:00:00"), QStringLiteral("2024-03-11 09:00:00"),
                                    folder, QStringLiteral("b.mp4"), 4, status, 3600});
        auto w = shownWindow();
        QVERIFY(w);
        QTreeWidget *tree = w->form()->treeWidget_history;
        tree->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        tree->setCurrentItem(rowWithId(tree, id));
        QTest::keyClick(tree, Qt::Key(key));
        if (status == 1)
            QCOMPARE(m_opened, QList<QUrl>({QUrl::fromLocalFile(folder + QStringLiteral("/b.mp4"))}));
        else
            QVERIFY(m_opened.isEmpty());
        QVERIFY(m_asked.isEmpty());
    }
};

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
