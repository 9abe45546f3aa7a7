// The history page at scale, in one process: the main window opened over an empty data folder and
// then over one with ROWS recording entries, a header click that sorts them, one filter letter,
// and the process's resident memory. One variant per run:
//   delegate  the window as built (the operation area drawn by its item delegate)
//   widgets   the same, plus one operation-area widget per completed row, as a form that gives
//             every row its own container with two push buttons would have
// Prints one JSON line. The data folder is the profile's (USERPROFILE); it must start empty.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <memory>

#include <SQLiteCpp/SQLiteCpp.h>

#include "base/share_data.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "history_operation_delegate.h"
#include "main_window.h"

namespace {

long procStatusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void fill(int rows, int streamers)
{
    {
        UserTable users;
        users.create_table();
        LogTable log;
        log.create_table();
    }
    SQLite::Database db(shareData.db_name.toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    // Removed streamers: their recordings are listed, but no card is made for them.
    SQLite::Statement user(db, "INSERT INTO users (id, platform, nickname, userid, status) VALUES (?, 0, ?, ?, 1)");
    for (int i = 1; i <= streamers; ++i) {
        user.bind(1, i);
        user.bind(2, QStringLiteral("主播%1号").arg(i).toStdString());
        user.bind(3, QStringLiteral("%1").arg(7000000000LL + i).toStdString());
        user.exec();
        user.reset();
    }
    SQLite::Statement entry(db, "INSERT INTO log (platform, uid, path, filename, filesize, status, begin_time, "
                                "end_time, duration) VALUES (0, ?, ?, ?, ?, ?, ?, ?, ?)");
    const QDateTime start(QDate(2021, 1, 1), QTime(8, 0));
    for (int i = 0; i < rows; ++i) {
        const int uid = 1 + (i * 7919) % streamers;
        const QDateTime begin = start.addSecs(static_cast<qint64>(i) * 1200);
        const int duration = 60 + (i * 37) % 36000;
        // Mostly saved files, some empty segments (2) and some cut off by the end of a run (0).
        const int status = i % 50 == 0 ? 2 : (i % 97 == 0 ? 0 : 1);
        const QString name = begin.toString(QStringLiteral("yyyy-MM-dd_HHmmss")) + QStringLiteral(".mp4");
        entry.bind(1, uid);
        entry.bind(
            2, QStringLiteral("/home/user/Documents/Korvane/data/抖音/主播%1号_%2").arg(uid).arg(uid).toStdString());
        entry.bind(3, status == 1 ? name.toStdString() : std::string());
        entry.bind(4, status == 1 ? static_cast<int64_t>(duration) * 250000 : int64_t(0));
        entry.bind(5, status);
        entry.bind(6, begin.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString());
        if (status == 0)
            entry.bind(7);
        else
            entry.bind(7, begin.addSecs(duration).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString());
        entry.bind(8, status == 0 ? 0 : duration);
        entry.exec();
        entry.reset();
    }
    tx.commit();
}

// The operation area as one container per row: two push buttons between two expanding spacers.
QWidget *operationWidget(const SettingsDict &entry)
{
    auto *area = new QWidget;
    auto *row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *play = new QPushButton(QStringLiteral("播放"), area);
    auto *del = new QPushButton(QStringLiteral("删除"), area);
    play->setCursor(Qt::PointingHandCursor);
    del->setCursor(Qt::PointingHandCursor);
    play->setEnabled(HistoryOperationDelegate::playEnabled(entry));
    row->addWidget(play);
    row->addWidget(del);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return area;
}

struct Opened
{
    std::unique_ptr<MainWindow> window;
    double ms = 0;
};

Opened openWindow(bool widgets)
{
    Opened o;
    QElapsedTimer t;
    t.start();
    o.window = std::make_unique<MainWindow>();
    // The history is read when its page is first shown, on a thread of its own: wait for its rows.
    o.window->form()->stackedWidget->setCurrentIndex(1);
    if (!QTest::qWaitFor([&o] { return o.window->historyLoaded(); }, 600000))
        qWarning("the history was not read");
    if (widgets) {
        QTreeWidget *tree = o.window->form()->treeWidget_history;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = tree->topLevelItem(i);
            const SettingsDict entry = item->data(0, MainWindow::history_role).value<SettingsDict>();
            if (HistoryOperationDelegate::hasOperationArea(entry))
                tree->setItemWidget(item, 5, operationWidget(entry));
        }
    }
    o.window->show();
    if (!QTest::qWaitForWindowExposed(o.window.get()))
        qWarning("the window was not shown");
    settle();
    o.ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    return o;
}

double timed(const std::function<void()> &action)
{
    QElapsedTimer t;
    t.start();
    action();
    settle();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool widgets = args.value(1) == QLatin1String("widgets");
    const int rows = args.value(2, QStringLiteral("100000")).toInt();
    const int streamers = args.value(3, QStringLiteral("1000")).toInt();
    if (QFile::exists(shareData.db_name)) {
        std::fprintf(stderr, "the data folder must start empty: %s\n", qPrintable(shareData.db_name));
        return 2;
    }

    double emptyMs = 0;
    {
        Opened empty = openWindow(widgets);
        emptyMs = empty.ms;
    }
    const long rssEmptyKb = procStatusKb("VmRSS:");

    QElapsedTimer fillTimer;
    fillTimer.start();
    fill(rows, streamers);
    const double fillMs = static_cast<double>(fillTimer.nsecsElapsed()) / 1e6;

    Opened full = openWindow(widgets);
    QTreeWidget *tree = full.window->form()->treeWidget_history;
    const long rssFullKb = procStatusKb("VmRSS:");
    QHeaderView *header = tree->header();
    auto clickHeader = [&](int section) {
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        return timed([&] { QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at); });
    };
    // Duration (a text column no row is sorted by yet), then again (the other way round).
    const double sortMs = clickHeader(3);
    const double sortAgainMs = clickHeader(3);
    const double sortBackMs = clickHeader(1);
    QLineEdit *search = full.window->form()->lineEdit_searchHistory;
    const double filterMs = timed([&] { QTest::keyClick(search, '1'); });
    const double filterSecondMs = timed([&] { QTest::keyClick(search, '2'); });
    const double clearMs = timed([&] {
        QTest::keyClick(search, Qt::Key_Backspace);
        QTest::keyClick(search, Qt::Key_Backspace);
    });
    int visible = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        visible += tree->topLevelItem(i)->isHidden() ? 0 : 1;

    std::printf("{\"variant\": \"%s\", \"rows\": %d, \"loaded\": %d, \"empty_open_ms\": %.1f, "
                "\"full_open_ms\": %.1f, \"fill_ms\": %.1f, \"sort_ms\": %.1f, \"sort_again_ms\": %.1f, "
                "\"sort_back_ms\": %.1f, \"filter_letter_ms\": %.1f, \"filter_second_letter_ms\": %.1f, "
                "\"filter_clear_ms\": %.1f, \"visible_after_clear\": %d, \"rss_empty_mb\": %.1f, "
                "\"rss_full_mb\": %.1f, \"peak_rss_mb\": %.1f}\n",
                widgets ? "widgets" : "delegate", rows, tree->topLevelItemCount(), emptyMs, full.ms, fillMs, sortMs,
                sortAgainMs, sortBackMs, filterMs, filterSecondMs, clearMs, visible, rssEmptyKb / 1024.0,
                rssFullKb / 1024.0, procStatusKb("VmHWM:") / 1024.0);
    return 0;
}
