// The user-interface thread while cards record: the lateness of a 10 ms timer in the real main
// window, first with every card idle, then with `--cards` cards recording at once from the fake
// platform server (in this process, its own threads) at `--rate` bytes per second each.
//   korvane-bench-cards [--cards 20] [--streamers 20] [--seconds 30] [--rate 1048576]
// Prints one JSON line. Run it with USERPROFILE/HOME pointing at a fresh folder.
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../../tests/core/platform/platform_fixture.h"
#include "base/share_data.h"
#include "config/config_manager.h"
#include "custom_listwidgetitem.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "main_window.h"
#include "platform/endpoints.h"
#include "switch_button.h"

namespace {

constexpr char kRoom[] = "614958372210";

struct Lateness
{
    double p50 = 0, p99 = 0, max = 0;
    std::size_t ticks = 0;
};

// Runs the event loop for `seconds` with a 10 ms precise timer; how late each tick came (ms).
Lateness measure(int seconds)
{
    std::vector<double> late;
    QElapsedTimer clock;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    qint64 last = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        late.push_back(std::max(0.0, (now - last) / 1e6 - 10.0));
        last = now;
    });
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    clock.start();
    timer.start();
    loop.exec();
    timer.stop();
    Lateness out;
    out.ticks = late.size();
    if (late.empty())
        return out;
    std::sort(late.begin(), late.end());
    out.p50 = late[late.size() / 2];
    out.p99 = late[std::min(late.size() - 1, static_cast<std::size_t>(late.size() * 0.99))];
    out.max = late.back();
    return out;
}

QString json(const Lateness &l)
{
    return QStringLiteral("{\"p50_ms\": %1, \"p99_ms\": %2, \"max_ms\": %3, \"ticks\": %4}")
        .arg(l.p50, 0, 'f', 3)
        .arg(l.p99, 0, 'f', 3)
        .arg(l.max, 0, 'f', 3)
        .arg(l.ticks);
}

// Resident memory now and at its peak, in MB.
std::pair<double, double> residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double now = 0, peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            const double mb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
            if (line.startsWith("VmRSS:"))
                now = mb;
            else if (line.startsWith("VmHWM:"))
                peak = mb;
        }
    }
    return {now, peak};
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.hasExpired(ms))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("cards"), QStringLiteral("cards recording"), QStringLiteral("N"), QStringLiteral("20")});
    parser.addOption(
        {QStringLiteral("streamers"), QStringLiteral("cards in the list"), QStringLiteral("N"), QStringLiteral("20")});
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("seconds per measurement"), QStringLiteral("S"),
                      QStringLiteral("30")});
    parser.addOption({QStringLiteral("rate"), QStringLiteral("bytes per second per stream"), QStringLiteral("R"),
                      QStringLiteral("1048576")});
    parser.process(app);
    const int cards = parser.value(QStringLiteral("cards")).toInt();
    const int streamers = std::max(cards, parser.value(QStringLiteral("streamers")).toInt());
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    const auto rate = parser.value(QStringLiteral("rate")).toULongLong();

    auto server = platform_fixture::startWithPool();
    std::string page = platform_fixture::fixtureText("live_room.html");
    for (std::size_t at; (at = page.find("pull-flv-l11.douyincdn.com")) != std::string::npos;)
        page.replace(at, std::strlen("pull-flv-l11.douyincdn.com"), fake::FakeServer::kStreamHostA);
    // Every streamer has a room of its own: one room is never recorded twice at once.
    const auto roomOf = [](int i) { return QStringLiteral("%1%2").arg(QString::fromLatin1(kRoom)).arg(i); };
    const auto replaced = [](std::string text, const std::string &from, const std::string &to) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
            text.replace(at, from.size(), to);
        return text;
    };
    for (int i = 0; i < cards; ++i) {
        // The page's own ids (room, owner, sec_uid) refresh the record at every check: each room's
        // page names its own.
        const std::string n = std::to_string(i);
        std::string own = replaced(page, kRoom, roomOf(i).toStdString());
        for (const char *id :
             {"7315428163522595622", "96582746153049", "MS4wLjABAAAAxL0Rkq3Gf5Jv9yZs2nH7tWc8bD1eQpUoIaF6mXrKjYg"})
            own = replaced(own, id, id + n);
        server->route("GET", "/" + roomOf(i).toStdString(), fake::Reply::html(own), endpoints::DOUYIN_LIVE_HOST);
    }
    fake::Reply stream;
    stream.contentType = "video/x-flv";
    fake::StreamBody body;
    body.generator = fake::StreamBody::pattern();
    body.bytesPerSecond = rate;
    body.length = rate * static_cast<std::uint64_t>(seconds * 3 + 120);
    stream.stream = body;
    server->route("GET", "/stage/*", stream, fake::FakeServer::kStreamHostA);

    {
        UserTable users;
        users.create_table();
        LogTable log;
        log.create_table();
        for (int i = 0; i < streamers; ++i) {
            users.insert_data({{QStringLiteral("platform"), 0},
                               {QStringLiteral("nickname"), QStringLiteral("主播%1").arg(i)},
                               {QStringLiteral("userid"), QString::number(9100000000LL + i)},
                               {QStringLiteral("sec_uid"),
                                QStringLiteral("MS4wLjABAAAAxL0Rkq3Gf5Jv9yZs2nH7tWc8bD1eQpUoIaF6mXrKjYg%1").arg(i)},
                               {QStringLiteral("web_rid"), roomOf(i)},
                               {QStringLiteral("unique_id"), QStringLiteral("u%1").arg(i)},
                               {QStringLiteral("sort"), QVariant::fromValue<qlonglong>(1000 + i)}});
        }
    }
    QApplication::setQuitOnLastWindowClosed(false);
    MainWindow w;
    shareData.main_window = &w;
    // The settings file caps concurrencyTask at 10; the benchmark lifts it so that all the cards
    // record at once (tasks read the settings at every use).
    BasicSetting basic = config.basic();
    basic.contMonitor = false;
    basic.concurrencyTask = std::max(basic.concurrencyTask, cards);
    config.setBasic(basic);
    w.resize(1200, 800);
    w.show();
    // With a long list the cards past the first screens are made now, a few per pass.
    const Lateness filling = measure(std::max(1, std::min(seconds, 3)));
    w.attachAllCards();
    QCoreApplication::processEvents();

    const Lateness idle = measure(seconds);

    // Down the whole list a screen at a time, as a user paging through it: every card is built as it
    // comes into view. The time of the slowest page and the memory once all are built.
    QListWidget *list = w.form()->listWidget;
    const auto built = [&w, list] {
        int n = 0;
        for (int i = 0; i < list->count(); ++i)
            n += w.cardOf(list->item(i)) && w.cardOf(list->item(i))->hasForm() ? 1 : 0;
        return n;
    };
    const int builtBefore = built();
    const auto [rssBefore, peakBefore] = residentMb();
    QScrollBar *bar = list->verticalScrollBar();
    qint64 slowestPage = 0;
    int pages = 0;
    QElapsedTimer paging;
    paging.start();
    for (int at = bar->minimum();; at += list->viewport()->height()) {
        QElapsedTimer page;
        page.start();
        bar->setValue(std::min(at, bar->maximum()));
        QCoreApplication::processEvents(); // lays out and paints the page
        slowestPage = std::max(slowestPage, page.elapsed());
        ++pages;
        if (at >= bar->maximum())
            break;
    }
    const qint64 pagingMs = paging.elapsed();
    bar->setValue(bar->minimum());
    QCoreApplication::processEvents();
    const auto [rssAfter, peakAfter] = residentMb();
    const QString scroll =
        QStringLiteral("{\"pages\": %1, \"slowest_page_ms\": %2, \"total_ms\": %3, \"built_before\": %4, "
                       "\"built_after\": %5, \"rss_before_mb\": %6, \"rss_after_mb\": %7, "
                       "\"peak_after_mb\": %8}")
            .arg(pages)
            .arg(slowestPage)
            .arg(pagingMs)
            .arg(builtBefore)
            .arg(built())
            .arg(rssBefore, 0, 'f', 1)
            .arg(rssAfter, 0, 'f', 1)
            .arg(std::max(peakBefore, peakAfter), 0, 'f', 1);

    // The cards of the rooms the server plays, wherever the list's order put them.
    QSet<QString> played;
    for (int i = 0; i < cards; ++i)
        played << roomOf(i);
    for (int i = 0; i < list->count(); ++i) {
        CustomListWidgetItem *card = w.cardOf(list->item(i));
        if (!played.contains(card->currentUserinfo().web_rid))
            continue;
        card->form().checkBox_monitor->setChecked(true);
        card->monitor_toggled(true);
    }
    const bool allRecording = waitFor([cards] { return shareData.currentRecordCount() >= cards; }, 120000);
    const int recordingAtStart = shareData.currentRecordCount();
    const Lateness busy = measure(seconds);
    const int recordingAtEnd = shareData.currentRecordCount();

    QElapsedTimer stopping;
    stopping.start();
    const bool stopped = w.stopAllTasksAndWait(120000);
    const qint64 stopMs = stopping.elapsed();

    std::printf("%s\n",
                qPrintable(QStringLiteral("{\"cards\": %1, \"streamers\": %2, \"seconds\": %3, \"rate\": %4, "
                                          "\"all_recording\": %5, \"recording_at_start\": %6, "
                                          "\"recording_at_end\": %7, \"idle\": %8, \"recording\": %9, "
                                          "\"stop_all_ms\": %10, \"stopped\": %11, \"filling\": %12, \"scroll\": %13}")
                               .arg(cards)
                               .arg(streamers)
                               .arg(seconds)
                               .arg(rate)
                               .arg(allRecording ? QStringLiteral("true") : QStringLiteral("false"))
                               .arg(recordingAtStart)
                               .arg(recordingAtEnd)
                               .arg(json(idle), json(busy))
                               .arg(stopMs)
                               .arg(stopped ? QStringLiteral("true") : QStringLiteral("false"))
                               .arg(json(filling))
                               .arg(scroll)));
    std::fflush(stdout);
    return allRecording && stopped ? 0 : 2;
}
