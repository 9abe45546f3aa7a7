// The recording task with a scripted adapter: monitoring rules, the capture outcomes, segments,
// splits and the decided data-keeping rules.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../platform/platform_fixture.h"
#include "base/clock.h"
#include "base/share_data.h"
#include "base/util.h"
#include "config/config_manager.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "record/cache_lock.h"
#include "record/capture.h"
#include "record/disk_space.h"
#include "record/download_thread.h"
#include "record/recovery.h"
#include "record/save_video.h"
#include "record/segment_file.h"
#include "record/segment_naming.h"
#include "record_test_support.h"

using namespace recordtest;

namespace {
const int kWaitMs = waitMs();
}

namespace {

// Everything the task sends, collected on the test's thread through queued connections.
class Events final : public QObject
{
public:
    struct Item
    {
        QString what; // "item", "finished", "log", "openLive"
        int kind = 0;
        QVariantList values;
        LogPayload payload;
    };

    void attach(DownloadThread *task)
    {
        connect(
            task, &DownloadThread::signal_updateItem, this,
            [this](int kind, const QVariantList &values) {
                items.push_back({QStringLiteral("item"), kind, values, {}});
            },
            Qt::QueuedConnection);
        connect(
            task, &DownloadThread::finished, this,
            [this](int c) {
                items.push_back({QStringLiteral("finished"), c, {}, {}});
            },
            Qt::QueuedConnection);
        connect(
            task, &DownloadThread::signal_outLog, this,
            [this](int kind, const LogPayload &payload) {
                items.push_back({QStringLiteral("log"), kind, {}, payload});
            },
            Qt::QueuedConnection);
        connect(
            task, &DownloadThread::signal_openLive, this,
            [this] {
                items.push_back({QStringLiteral("openLive"), 0, {}, {}});
            },
            Qt::QueuedConnection);
    }

    QStringList statuses() const
    {
        QStringList out;
        for (const Item &i : items)
            if (i.what == QLatin1String("item") && i.kind == code(UpdateType::STATUS))
                out << i.values.value(0).toString();
        return out;
    }
    QList<int> finishedCodes() const
    {
        QList<int> out;
        for (const Item &i : items)
            if (i.what == QLatin1String("finished"))
                out << i.kind;
        return out;
    }
    QList<Item> logs(int kind = 0) const
    {
        QList<Item> out;
        for (const Item &i : items)
            if (i.what == QLatin1String("log") && (kind == 0 || i.kind == kind))
                out << i;
        return out;
    }
    int count(const QString &what, int kind = -1) const
    {
        int n = 0;
        for (const Item &i : items)
            n += i.what == what && (kind < 0 || i.kind == kind);
        return n;
    }
    QStringList progressTexts() const
    {
        QStringList out;
        for (const Item &i : items)
            if (i.what == QLatin1String("item") && i.kind == code(UpdateType::PROGRESS))
                out << i.values.value(0).toString();
        return out;
    }

    QList<Item> items;
};

QStringList keysOf(const LogPayload &payload)
{
    QStringList keys;
    for (const auto &p : payload)
        keys << p.first;
    return keys;
}

QVariant valueOf(const LogPayload &payload, const QString &key)
{
    for (const auto &p : payload)
        if (p.first == key)
            return p.second;
    return {};
}

const QStringList kCreateKeys{QStringLiteral("platform"), QStringLiteral("uid"), QStringLiteral("begin_time"),
                              QStringLiteral("id"), QStringLiteral("nickname")};
const QStringList kUpdateKeys{QStringLiteral("id"),         QStringLiteral("platform"), QStringLiteral("uid"),
                              QStringLiteral("nickname"),   QStringLiteral("userid"),   QStringLiteral("path"),
                              QStringLiteral("filename"),   QStringLiteral("filesize"), QStringLiteral("status"),
                              QStringLiteral("begin_time"), QStringLiteral("end_time"), QStringLiteral("duration")};

// One stream body made of two, read one after the other.
class ChainedStream final : public net::StreamResponse
{
public:
    ChainedStream(std::unique_ptr<net::StreamResponse> first, std::unique_ptr<net::StreamResponse> second)
        : m_first(std::move(first)), m_second(std::move(second))
    {}
    long status() const override { return m_first->status(); }
    const net::Fields &headers() const override { return m_first->headers(); }
    std::string header(std::string_view name) const override { return m_first->header(name); }
    std::string error() const override { return m_second->error(); }
    ReadResult read(char *buffer, std::size_t max) override
    {
        if (!m_firstDone) {
            const ReadResult r = m_first->read(buffer, max);
            if (r.status != ReadStatus::End)
                return r;
            m_firstDone = true;
        }
        return m_second->read(buffer, max);
    }
    void close() override
    {
        m_first->close();
        m_second->close();
    }

private:
    std::unique_ptr<net::StreamResponse> m_first;
    std::unique_ptr<net::StreamResponse> m_second;
    bool m_firstDone = false;
};

} // namespace

// How the recording goes on while another process holds the database locked.
enum LockedShape
{
    SplitsOnTheConnection,     // FLV: each split at a keyframe, the connection goes on
    SplitsEndingTheConnection, // no FLV tags to cut at: each split ends the connection
    StreamsThatEnd,            // each stream ends by itself; the platform is asked and says live again
};

class TestDownloadThread final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_media;
    QByteArray m_flv; // a 10-second FLV
    qint64 m_userRow = 0;

    struct Task
    {
        // The save path made for the task when the test gave none; removed last, after the task.
        std::shared_ptr<QTemporaryDir> madeSavePath;
        std::shared_ptr<SharedUserInfo> record;
        FakePlatform *platform = nullptr;
        std::shared_ptr<FastClock> clock;
        std::unique_ptr<DownloadThread> task;
        std::unique_ptr<Events> events;
        QString savePath;
    };

    UserInfo storedRecord() const
    {
        UserInfo info(PlatformType::DOUYIN);
        info.id = m_userRow;
        info.nickname = QStringLiteral("旧 名!");
        info.user_id = QStringLiteral("U1");
        info.sec_uid = QStringLiteral("S1");
        info.web_rid = QStringLiteral("R1");
        info.unique_id = QStringLiteral("1001");
        return info;
    }

    // In a save path of its own unless one is given.
    Task makeTask(double factor = 1000, const UserInfo *info = nullptr, const QString &savePath = QString())
    {
        Task t;
        t.record = std::make_shared<SharedUserInfo>(info ? *info : storedRecord());
        auto platform = std::make_unique<FakePlatform>();
        t.platform = platform.get();
        t.clock = std::make_shared<FastClock>(factor);
        if (savePath.isEmpty())
            t.madeSavePath = std::make_shared<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("save-XXXXXX")));
        t.savePath = savePath.isEmpty() ? t.madeSavePath->path() : savePath;
        QDir().mkpath(t.savePath);
        t.task = std::make_unique<DownloadThread>(t.record, t.savePath, std::move(platform));
        t.task->setClock(t.clock);
        t.events = std::make_unique<Events>();
        t.events->attach(t.task.get());
        return t;
    }

    // A stream of the sample FLV taking about `realMs` of real time in all.
    std::unique_ptr<net::StreamResponse> flvStream(int realMs, long status = 200, int cutAt = -1) const
    {
        auto s = std::make_unique<ScriptedStream>(status);
        const QByteArray bytes = cutAt >= 0 ? m_flv.left(cutAt) : m_flv;
        const int reads = std::max(1, static_cast<int>(bytes.size() / 1024));
        s->data(bytes).pace(std::chrono::microseconds(realMs * 1000 / reads));
        return s;
    }

    QString makeTs() const { return makeFlv(m_media.path(), 10, QStringLiteral("sample.ts")); }

    QString streamerFolder(const Task &t, const QString &nick = QStringLiteral("旧名"),
                           const QString &uid = QStringLiteral("1001")) const
    {
        // Under the streamer's own save folder when it has one.
        return QDir(t.record->get().settings.saveRootOver(t.savePath))
            .filePath(QStringLiteral("抖音/%1_%2").arg(nick, uid));
    }
    // A save folder of the streamer's own, beside the task's.
    static QString ownFolder()
    {
        return QDir::temp().filePath(QStringLiteral("own save %1").arg(QRandomGenerator::global()->generate()));
    }

    static QList<QVariantList> logRows()
    {
        LogTable table;
        return table.select_all_data();
    }
    static QVariantList logRow(qint64 id)
    {
        for (const QVariantList &row : logRows())
            if (row.value(0).toLongLong() == id)
                return row;
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        const QString flv = makeFlv(m_media.path(), 10);
        QVERIFY2(!flv.isEmpty(), "ffmpeg could not make the sample FLV");
        QFile f(flv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        m_flv = f.readAll();
        QVERIFY(m_flv.size() > 20 * 1024);

        UserTable users;
        users.create_table();
        const auto row = users.insert_data({{QStringLiteral("platform"), 0},
                                            {QStringLiteral("nickname"), QStringLiteral("旧 名!")},
                                            {QStringLiteral("userid"), QStringLiteral("U1")},
                                            {QStringLiteral("sec_uid"), QStringLiteral("S1")},
                                            {QStringLiteral("web_rid"), QStringLiteral("R1")},
                                            {QStringLiteral("unique_id"), QStringLiteral("1001")}});
        QVERIFY(row);
        m_userRow = row->second;
        users.close();
        LogTable log;
        log.create_table();
        log.close();
    }

    void init()
    {
        BasicSetting basic;
        basic.checkSpan = 15;
        basic.concurrencyTask = 5;
        basic.contMonitor = false;
        basic.resolution = QStringLiteral("蓝光");
        config.setBasic(basic);
        VideoSplit split;
        split.videoSplitType = 0;
        config.setVideoSplit(split);
        // Restore the streamer row the nickname test renames.
        UserTable users;
        users.update_data({{QStringLiteral("nickname"), QStringLiteral("旧 名!")}},
                          {QStringLiteral("userid"), QStringLiteral("U1")});
    }

    void cleanup()
    {
        setFreeSpaceReader({});
        QCOMPARE(shareData.currentRecordCount(), 0);
    }

    void unknownPlatformFailsCreation()
    {
        UserInfo info(7);
        try {
            DownloadThread task(info, QDir::tempPath());
            QFAIL("created a task for an unknown platform");
        } catch (const std::invalid_argument &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("未知平台"));
        }
    }

    void firstCheckAtOnceThenEverySpan()
    {
        BasicSetting basic = config.basic();
        basic.checkSpan = 20;
        config.setBasic(basic);
        Task t = makeTask();
        t.platform->pushLookup({notLiveRecord(), QString()});
        auto ticksAtCheck = std::make_shared<std::vector<long long>>();
        auto lock = std::make_shared<std::mutex>();
        FastClock *clock = t.clock.get();
        t.platform->setOnLookup([=] {
            std::lock_guard<std::mutex> guard(*lock);
            ticksAtCheck->push_back(clock->sleepCount());
        });
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.platform->lookups() >= 3, kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::STOP)}, kWaitMs);
        std::lock_guard<std::mutex> guard(*lock);
        QCOMPARE(ticksAtCheck->at(0), 0LL);
        QCOMPARE(ticksAtCheck->at(1), 20LL);
        QCOMPARE(ticksAtCheck->at(2), 40LL);
        // The web_rid is known, so a Douyin check goes to the room.
        QCOMPARE(t.platform->lookupKinds().first(), QStringLiteral("id"));
    }

    void liveReminder_data()
    {
        QTest::addColumn<int>("notLiveChecks");
        QTest::addColumn<int>("reminders");
        QTest::newRow("live at the first check") << 0 << 0;
        QTest::newRow("after three not-live checks") << 3 << 0;
        QTest::newRow("after four not-live checks") << 4 << 1;
    }
    void liveReminder()
    {
        QFETCH(int, notLiveChecks);
        QFETCH(int, reminders);
        Task t = makeTask();
        for (int i = 0; i < notLiveChecks; ++i)
            t.platform->pushLookup({notLiveRecord(), QString()});
        t.platform->pushLookup({liveRecord({{QStringLiteral("标清"), QStringLiteral("http://a/sd.flv")}}), QString()});
        t.platform->pushLookup({notLiveRecord(), QString()});
        t.platform->setStreams([](const QString &) { return std::make_unique<ScriptedStream>(404); });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::CLOSE_LIVE)}, kWaitMs);
        QCOMPARE(t.events->count(QStringLiteral("openLive")), reminders);
        // The live check, and the one after the stream that found the broadcast over.
        QCOMPARE(t.platform->lookups(), notLiveChecks + 2);
        QCOMPARE(t.platform->requestedUrls(),
                 QStringList({QStringLiteral("http://a/sd.flv"), QStringLiteral("http://a/sd.flv")}));
        // 404 on both attempts: no entry.
        QCOMPARE(t.events->logs().size(), 0);
    }

    void failuresThenNotLiveResetSilently()
    {
        Task t = makeTask();
        t.platform->pushLookup({});
        t.platform->pushLookup({std::nullopt, QStringLiteral("平台说：稍后再试")});
        t.platform->pushLookup({notLiveRecord(), QString()});
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.platform->lookups() >= 5, kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::STOP)}, kWaitMs);
        const QStringList statuses = t.events->statuses();
        // The not-live check after the failures sends nothing; the next one says monitoring again.
        QCOMPARE(statuses.mid(0, 4), QStringList({QStringLiteral("监控中..."), QStringLiteral("获取用户信息失败1"),
                                                  QStringLiteral("平台说：稍后再试"), QStringLiteral("监控中...")}));
        // One status at the start, one per failure, one per not-live check but the first after them.
        QCOMPARE(statuses.size(), t.platform->lookups());
        QCOMPARE(t.platform->cookieChanges(), 2);
    }

    void threeFailuresEndTheTask()
    {
        Task t = makeTask();
        t.platform->pushLookup({});
        const platform_fixture::LogWatch log;
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::REQUEST_FAST)}, kWaitMs);
        // The time, two spaces, the text, the record's nickname as stored and its sec_uid.
        const QRegularExpression line(
            QStringLiteral("\\| \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  连续3次获取失败 旧 名! S1\\n"));
        QCOMPARE(log.added().count(line), 1);
        QCOMPARE(t.platform->lookups(), 3);
        QCOMPARE(t.platform->cookieChanges(), 3);
        QCOMPARE(t.events->statuses(),
                 QStringList({QStringLiteral("监控中..."), QStringLiteral("获取用户信息失败1"),
                              QStringLiteral("获取用户信息失败2"), QStringLiteral("获取用户信息失败3")}));
        QVERIFY(t.task->isStopRequested());
    }

    void noCheckWhileTheRecordLimitIsReached()
    {
        BasicSetting basic = config.basic();
        basic.concurrencyTask = 0;
        config.setBasic(basic);
        Task t = makeTask();
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.task->start();
        // Ten check spans pass without a check.
        QTRY_VERIFY_WITH_TIMEOUT(t.clock->sleepCount() >= 150, kWaitMs);
        QCOMPARE(t.platform->lookups(), 0);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::STOP)}, kWaitMs);
        QCOMPARE(t.events->statuses(), QStringList{QStringLiteral("监控中...")});
    }

    void qualityPick_data()
    {
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("own"); // the streamer's own quality; empty: the global one
        QTest::newRow("configured quality present")
            << QStringLiteral("超清") << QStringList{QStringLiteral("蓝光"), QStringLiteral("超清")}
            << QStringLiteral("超清") << QString();
        QTest::newRow("blu-ray missing: HD before SD")
            << QStringLiteral("蓝光") << QStringList{QStringLiteral("标清"), QStringLiteral("高清")}
            << QStringLiteral("高清") << QString();
        QTest::newRow("a name of the platform's own when configured")
            << QStringLiteral("蓝光8M") << QStringList{QStringLiteral("蓝光8M"), QStringLiteral("蓝光")}
            << QStringLiteral("蓝光8M") << QString();
        QTest::newRow("only an unknown name")
            << QStringLiteral("蓝光") << QStringList{QStringLiteral("原画")} << QString() << QString();
        // Asked for a quality the room lacks: the nearest below, else the nearest above.
        QTest::newRow("standard asked, Kuaishou's three offered: HD, not blu-ray")
            << QStringLiteral("标清")
            << QStringList{QStringLiteral("蓝光"), QStringLiteral("超清"), QStringLiteral("高清")}
            << QStringLiteral("高清") << QString();
        QTest::newRow("super HD asked: standard below before blu-ray above")
            << QStringLiteral("超清") << QStringList{QStringLiteral("蓝光"), QStringLiteral("标清")}
            << QStringLiteral("标清") << QString();
        QTest::newRow("HD asked, only higher ones: the nearest")
            << QStringLiteral("高清") << QStringList{QStringLiteral("蓝光8M"), QStringLiteral("蓝光")}
            << QStringLiteral("蓝光") << QString();
        QTest::newRow("blu-ray asked, only 8M above")
            << QStringLiteral("蓝光") << QStringList{QStringLiteral("蓝光8M")} << QStringLiteral("蓝光8M") << QString();
        QTest::newRow("a name of the platform's own missing: the best common one")
            << QStringLiteral("原画") << QStringList{QStringLiteral("蓝光8M"), QStringLiteral("超清")}
            << QStringLiteral("超清") << QString();
        // The streamer's own quality takes the global one's place, with the same nearest choice.
        QTest::newRow("own quality over the global")
            << QStringLiteral("蓝光") << QStringList{QStringLiteral("蓝光"), QStringLiteral("标清")}
            << QStringLiteral("标清") << QStringLiteral("标清");
        QTest::newRow("own quality missing: its nearest")
            << QStringLiteral("标清") << QStringList{QStringLiteral("蓝光"), QStringLiteral("超清")}
            << QStringLiteral("超清") << QStringLiteral("高清");
    }
    void qualityPick()
    {
        QFETCH(QString, resolution);
        QFETCH(QStringList, names);
        QFETCH(QString, picked);
        QFETCH(QString, own);
        BasicSetting basic = config.basic();
        basic.resolution = resolution;
        config.setBasic(basic);
        Task t = makeTask();
        if (!own.isEmpty())
            t.record->update([&](UserInfo &r) { r.settings.resolution = own; });
        UserInfo::QualityUrls urls;
        for (const QString &n : names)
            urls[n] = QStringLiteral("http://a/") + n;
        t.record->update([&](UserInfo &r) { r.flv_pull_url = urls; });
        const std::optional<QString> url = t.task->getVideoUrl();
        if (picked.isEmpty())
            QVERIFY(!url);
        else
            QCOMPARE(url.value_or(QString()), QStringLiteral("http://a/") + picked);
    }

    void liveWithoutUsableAddressEndsTheTask()
    {
        Task t = makeTask();
        t.platform->pushLookup({liveRecord({{QStringLiteral("原画"), QStringLiteral("http://a/o.flv")}}), QString()});
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::GETURL_FAILED)}, kWaitMs);
        QVERIFY(t.platform->requestedUrls().isEmpty());
    }

    void contMonitorResumesWithAFreshAddress()
    {
        BasicSetting basic = config.basic();
        basic.contMonitor = true;
        config.setBasic(basic);
        Task t = makeTask();
        t.platform->pushLookup(
            {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/first.flv")}}), QString()});
        t.platform->pushLookup(
            {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/second.flv")}}), QString()});
        auto ticksAtCheck = std::make_shared<std::vector<long long>>();
        auto lock = std::make_shared<std::mutex>();
        FastClock *clock = t.clock.get();
        t.platform->setOnLookup([=] {
            std::lock_guard<std::mutex> guard(*lock);
            ticksAtCheck->push_back(clock->sleepCount());
        });
        t.platform->setStreams([](const QString &) { return std::make_unique<ScriptedStream>(404); });
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.platform->requestedUrls().size() >= 4, kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, kWaitMs);
        QCOMPARE(t.platform->requestedUrls().mid(0, 4),
                 QStringList({QStringLiteral("http://a/first.flv"), QStringLiteral("http://a/first.flv"),
                              QStringLiteral("http://a/second.flv"), QStringLiteral("http://a/second.flv")}));
        std::lock_guard<std::mutex> guard(*lock);
        // Two pauses after the 404s and the one-second wait: the new pass checks at once.
        QCOMPARE(ticksAtCheck->at(1) - ticksAtCheck->at(0), 3LL);
        // The card is not told "monitoring" between the streams of one broadcast.
        QCOMPARE(t.events->statuses(), QStringList{QStringLiteral("监控中...")});
    }

    // The streamer's own settings changed while it records (the card's 单独设置, a rescan of
    // korvane-cli watch) apply from its next recording: not the quality, folder or split rule of the
    // stream being written.
    void ownSettingsChangedWhileRecordingApplyFromTheNext()
    {
        BasicSetting basic = config.basic();
        basic.contMonitor = true;
        config.setBasic(basic);
        const QString own = ownFolder();
        QVERIFY(QDir().mkpath(own));
        const auto removeOwn = qScopeGuard([own] { QDir(own).removeRecursively(); });
        Task t = makeTask(1000);
        const UserInfo live = liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/best.flv")},
                                          {QStringLiteral("标清"), QStringLiteral("http://a/low.flv")}});
        t.platform->pushLookup({live, QString()});
        t.platform->pushLookup({live, QString()});
        t.platform->pushLookup({notLiveRecord(), QString()});
        auto calls = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<SharedUserInfo> record = t.record;
        t.platform->setStreams([this, calls, record, own](const QString &) {
            if (calls->fetch_add(1) == 0) {
                // The first recording has begun: a 1-minute split, another quality and folder from now.
                record->update([&own](UserInfo &r) {
                    r.settings.resolution = QStringLiteral("标清");
                    r.settings.savePath = own;
                    r.settings.split = StreamerSettings::Split{1, 1, 100};
                });
            }
            // 150 s of this clock: two splits under a 1-minute rule.
            return flvStream(150);
        });
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.platform->lookups() >= 3 && calls->load() >= 2 &&
                                     t.events->logs(code(DataType::UPDATE)).size() >= 3,
                                 kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, kWaitMs);
        QCOMPARE(t.platform->requestedUrls().mid(0, 2),
                 QStringList({QStringLiteral("http://a/best.flv"), QStringLiteral("http://a/low.flv")}));
        QStringList roots;
        for (const auto &u : t.events->logs(code(DataType::UPDATE))) {
            const QString path = valueOf(u.payload, QStringLiteral("path")).toString();
            roots << (path.startsWith(own + QLatin1Char('/'))          ? QStringLiteral("own")
                      : path.startsWith(t.savePath + QLatin1Char('/')) ? QStringLiteral("global")
                                                                       : path);
        }
        // One whole segment in the save path, then the next recording's segments split in its own folder.
        QCOMPARE(roots.count(QStringLiteral("global")), 1);
        QCOMPARE(roots.first(), QStringLiteral("global"));
        QVERIFY2(roots.count(QStringLiteral("own")) >= 2, qPrintable(roots.join(QLatin1Char(' '))));
        QCOMPARE(roots.count(QStringLiteral("own")) + 1, roots.size());
    }

    // Names from the platform become one folder name below the platform folder, never a path.
    void streamerFolderFromPlatformNames_data()
    {
        QTest::addColumn<QString>("unique_id");
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain number") << QStringLiteral("1001") << QStringLiteral("旧名_1001");
        QTest::newRow("Douyin number kept") << QStringLiteral("lulu_0.9") << QStringLiteral("旧名_lulu_0.9");
        QTest::newRow("parent folders") << QStringLiteral("../../x") << QStringLiteral("旧名_x");
        QTest::newRow("drive colon") << QStringLiteral("C:x") << QStringLiteral("旧名_Cx");
        QTest::newRow("separators") << QStringLiteral("a/b\\c") << QStringLiteral("旧名_abc");
        QTest::newRow("control character") << QStringLiteral("a\tb") << QStringLiteral("旧名_ab");
    }

    void streamerFolderFromPlatformNames()
    {
        QFETCH(QString, unique_id);
        QFETCH(QString, folder);
        UserInfo info = storedRecord();
        info.unique_id = unique_id;
        Task t = makeTask(100, &info);
        UserInfo fresh = liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}, info.nickname);
        fresh.unique_id = unique_id;
        t.platform->pushLookup({fresh, QString()});
        t.platform->pushLookup({notLiveRecord(info.nickname), QString()});
        auto calls = std::make_shared<std::atomic<int>>(0);
        t.platform->setStreams([this, calls](const QString &) -> std::unique_ptr<net::StreamResponse> {
            if (calls->fetch_add(1) == 0)
                return flvStream(50);
            return std::make_unique<ScriptedStream>(404);
        });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::CLOSE_LIVE)}, 15000);
        QCOMPARE(QDir(t.savePath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("抖音")});
        QCOMPARE(
            QDir(QDir(t.savePath).filePath(QStringLiteral("抖音"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{folder});
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("path")).toString(),
                 QDir(t.savePath).filePath(QStringLiteral("抖音/") + folder));
    }

    void nicknameChangeRenamesRowNotFolder()
    {
        UserInfo info = storedRecord();
        info.unique_id.clear();
        Task t = makeTask(100, &info);
        t.platform->setUniqueId(QStringLiteral("9988"));
        UserInfo fresh =
            liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}, QStringLiteral("新名"));
        t.platform->pushLookup({fresh, QString()});
        t.platform->pushLookup({notLiveRecord(QStringLiteral("新名")), QString()});
        auto calls = std::make_shared<std::atomic<int>>(0);
        t.platform->setStreams([this, calls](const QString &) -> std::unique_ptr<net::StreamResponse> {
            if (calls->fetch_add(1) == 0)
                return flvStream(50);
            return std::make_unique<ScriptedStream>(404);
        });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::CLOSE_LIVE)}, kWaitMs);

        int nicknameItems = 0;
        for (const auto &i : t.events->items)
            if (i.what == QLatin1String("item") && i.kind == code(UpdateType::NICKNAME)) {
                ++nicknameItems;
                QCOMPARE(i.values, QVariantList{QStringLiteral("新名")});
            }
        QCOMPARE(nicknameItems, 1);
        QCOMPARE(t.record->get().nickname, QStringLiteral("新名"));
        QCOMPARE(t.record->get().unique_id, QStringLiteral("9988"));
        UserTable users;
        bool found = false;
        for (const QVariantList &row :
             users.select_all_data({QStringLiteral("userid"), QStringLiteral("nickname"), QStringLiteral("unique_id")}))
            if (row.value(0).toString() == QLatin1String("U1")) {
                found = true;
                QCOMPARE(row.value(1).toString(), QStringLiteral("新名"));
                QCOMPARE(row.value(2).toString(), QStringLiteral("9988"));
            }
        QVERIFY(found);
        users.update_data({{QStringLiteral("unique_id"), QStringLiteral("1001")}},
                          {QStringLiteral("userid"), QStringLiteral("U1")});
        // The folder keeps the name the task took at creation.
        const QString folder = streamerFolder(t, QStringLiteral("旧名"), QStringLiteral("9988"));
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
        QCOMPARE(QDir(QDir(t.savePath).filePath(QStringLiteral("抖音"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("旧名_9988")});
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("nickname")).toString(), QStringLiteral("新名"));
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("path")).toString(), folder);
        QVERIFY(QFileInfo(QDir(folder).filePath(valueOf(updates[0].payload, QStringLiteral("filename")).toString()))
                    .size() > 0);
    }

    // One capture straight on the test's thread. Rows: what the adapter answers, what comes back.
    void captureOutcomes_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("entryStatus"); // -1: no entry
        QTest::newRow("no response") << "null" << code(ExitStatusCode::REQ_STREAM_FAILED) << 1 << -1;
        QTest::newRow("request error") << "throw" << code(ExitStatusCode::REQ_STREAM_FAILED) << 1 << -1;
        QTest::newRow("connection refused") << "status0" << code(ExitStatusCode::REQ_STREAM_FAILED) << 1 << -1;
        QTest::newRow("404 twice") << "404,404" << code(ExitStatusCode::CLOSE_LIVE) << 2 << -1;
        QTest::newRow("403") << "403,403" << code(ExitStatusCode::REQ_STREAM_FAILED) << 2 << -1;
        QTest::newRow("503 then 200") << "503,200" << code(ExitStatusCode::STOP) << 2 << 1;
        QTest::newRow("500 twice: the body is captured") << "500,500" << code(ExitStatusCode::STOP) << 2 << 1;
        QTest::newRow("500 twice, empty body") << "500,500empty" << code(ExitStatusCode::STOP) << 2 << 2;
        QTest::newRow("three empty chunks") << "empty3" << code(ExitStatusCode::CLOSE_LIVE) << 1 << 1;
        QTest::newRow("two empty chunks are not the end") << "empty2" << code(ExitStatusCode::STOP) << 1 << 1;
        QTest::newRow("read error") << "error" << code(ExitStatusCode::CLOSE_LIVE) << 1 << 1;
        QTest::newRow("split") << "split" << code(ExitStatusCode::SPLIT) << 1 << 1;
        QTest::newRow("stop seen at a report") << "stopAtReport" << code(ExitStatusCode::FINISHED_STOP) << 1 << 1;
        QTest::newRow("body ended by itself") << "200" << code(ExitStatusCode::STOP) << 1 << 1;
        QTest::newRow("ended after a stop no report saw")
            << "stopBefore" << code(ExitStatusCode::FINISHED_STOP) << 1 << 1;
    }
    void captureOutcomes()
    {
        QFETCH(QString, script);
        QFETCH(int, expected);
        QFETCH(int, requests);
        QFETCH(int, entryStatus);
        // The rows that must see no report read their whole body within one second of the real
        // clock; the others need a fast one for their pauses and reports.
        const bool noReport = script == QLatin1String("200") || script == QLatin1String("stopBefore");
        Task t = makeTask(noReport ? 1 : 100);
        const QByteArray flv = m_flv;
        const QString folder = streamerFolder(t);
        QVERIFY(QDir().mkpath(folder));
        auto n = std::make_shared<int>(0);
        t.platform->setStreams([=](const QString &) -> std::unique_ptr<net::StreamResponse> {
            const QStringList steps = script.split(QLatin1Char(','));
            const QString step = steps.value(std::min<int>(*n, steps.size() - 1));
            ++*n;
            if (step == QLatin1String("null"))
                return nullptr;
            if (step == QLatin1String("throw"))
                throw std::runtime_error("could not resolve host");
            if (step == QLatin1String("status0"))
                return std::make_unique<ScriptedStream>(0);
            if (step == QLatin1String("500empty"))
                return std::make_unique<ScriptedStream>(500);
            const long status = step.left(3).toLong() > 0 ? step.left(3).toLong() : 200;
            auto s = std::make_unique<ScriptedStream>(status);
            if (step == QLatin1String("empty3") || step == QLatin1String("empty2") || step == QLatin1String("error")) {
                s->data(flv.left(flv.size() / 2));
                if (step == QLatin1String("error"))
                    s->error();
                else
                    s->empty(step == QLatin1String("empty3") ? 3 : 2);
                s->data(step == QLatin1String("empty2") ? flv.mid(flv.size() / 2) : QByteArray());
                return s;
            }
            if (step == QLatin1String("split") || step == QLatin1String("stopAtReport")) {
                // About 3 s of real time: 300 s of the test clock, reports every 10 ms.
                s->data(flv).pace(std::chrono::microseconds(3000000 / (flv.size() / 1024)));
                return s;
            }
            s->data(flv);
            return s;
        });
        if (script == QLatin1String("split")) {
            VideoSplit split;
            split.videoSplitType = 1;
            split.videoSplitTime = 1;
            split.maxSplitCount = 1;
            config.setVideoSplit(split);
        }
        if (script == QLatin1String("stopAtReport")) {
            // Late enough that the segment holds a few seconds of the sample, enough for a remux.
            auto reports = std::make_shared<int>(0);
            connect(t.task.get(), &DownloadThread::signal_updateItem, this,
                    [&t, reports](int kind, const QVariantList &) {
                        if (kind == code(UpdateType::PROGRESS) && ++*reports == 100)
                            t.task->stop();
                    });
        }
        if (script == QLatin1String("stopBefore"))
            t.task->stop();
        const int rowsBefore = logRows().size();

        const ExitStatusCode result = t.task->downloadVideo(folder, QStringLiteral("http://a/b.flv"));
        QCoreApplication::processEvents();

        QCOMPARE(code(result), expected);
        QCOMPARE(t.platform->requestedUrls().size(), requests);
        QVERIFY2(!QFile::exists(QDir(folder).filePath(QStringLiteral("cache.dat"))), "the cache file was left behind");
        if (entryStatus < 0) {
            QCOMPARE(logRows().size(), rowsBefore);
            QCOMPARE(t.events->logs().size(), 0);
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
            return;
        }
        QCOMPARE(logRows().size(), rowsBefore + 1);
        const auto logs = t.events->logs();
        QCOMPARE(logs.size(), 2);
        QCOMPARE(logs[0].kind, code(DataType::CREATE));
        QCOMPARE(logs[1].kind, code(DataType::UPDATE));
        QCOMPARE(keysOf(logs[0].payload), kCreateKeys);
        QCOMPARE(keysOf(logs[1].payload), kUpdateKeys);
        const LogPayload &update = logs[1].payload;
        QCOMPARE(valueOf(update, QStringLiteral("status")).toInt(), entryStatus);
        const qint64 id = valueOf(update, QStringLiteral("id")).toLongLong();
        QCOMPARE(id, t.task->last_insert_id());
        QCOMPARE(valueOf(logs[0].payload, QStringLiteral("id")).toLongLong(), id);
        // The stored row matches the event: id, platform, uid, path, filename, filesize, status, begin, end, duration.
        const QVariantList row = logRow(id);
        QCOMPARE(row.value(3).toString(), folder);
        QCOMPARE(row.value(4).toString(), valueOf(update, QStringLiteral("filename")).toString());
        QCOMPARE(row.value(5).toLongLong(), valueOf(update, QStringLiteral("filesize")).toLongLong());
        QCOMPARE(row.value(6).toInt(), entryStatus);
        QCOMPARE(row.value(9).toInt(), valueOf(update, QStringLiteral("duration")).toInt());
        if (entryStatus == 1) {
            const QString out = QDir(folder).filePath(valueOf(update, QStringLiteral("filename")).toString());
            QCOMPARE(QFileInfo(out).size(), valueOf(update, QStringLiteral("filesize")).toLongLong());
            const Probe p = probe(out);
            QVERIFY(p.ok);
            QCOMPARE(p.video, 1);
            QCOMPARE(p.audio, 1);
        } else {
            QCOMPARE(valueOf(update, QStringLiteral("filename")).toString(), QString());
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
        }
        if (script == QLatin1String("split")) {
            QCOMPARE(t.task->currentDoneCount(), 1);
            // The cut waits for the next keyframe: at most one second of the sample, 30 s of this clock.
            QVERIFY(valueOf(update, QStringLiteral("duration")).toInt() >= 60);
            QVERIFY(valueOf(update, QStringLiteral("duration")).toInt() < 100);
        }
        if (script == QLatin1String("200"))
            QCOMPARE(valueOf(update, QStringLiteral("duration")).toInt(), 0);
    }

    void segmentIsAValidMp4WithItsEntry()
    {
        Task t = makeTask(10);
        const QString folder = streamerFolder(t);
        QVERIFY(QDir().mkpath(folder));
        t.platform->setStreams([this](const QString &) { return flvStream(500); });
        QCOMPARE(t.task->downloadVideo(folder, QStringLiteral("http://a/b.flv")), ExitStatusCode::STOP);
        QCoreApplication::processEvents();
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        const LogPayload &u = updates[0].payload;
        const QString name = valueOf(u, QStringLiteral("filename")).toString();
        QVERIFY(name.endsWith(QLatin1String(".mp4")));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d{6}\\.mp4$")).match(name).hasMatch());
        const QString out = QDir(folder).filePath(name);
        const Probe p = probe(out);
        QVERIFY(p.ok);
        QVERIFY2(p.format.contains(QLatin1String("mp4")), qPrintable(p.format));
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        QVERIFY2(qAbs(p.duration - 10.0) < 0.5, qPrintable(QString::number(p.duration)));
        QCOMPARE(valueOf(u, QStringLiteral("filesize")).toLongLong(), QFileInfo(out).size());
        QCOMPARE(valueOf(u, QStringLiteral("status")).toInt(), 1);
        QCOMPARE(valueOf(u, QStringLiteral("path")).toString(), folder);
        QCOMPARE(valueOf(u, QStringLiteral("userid")).toString(), QStringLiteral("U1"));
        QCOMPARE(valueOf(u, QStringLiteral("uid")).toLongLong(), m_userRow);
        // At least 0.5 s of real time is 5 s of this clock: the last report came at 4 s or later,
        // and the entry's duration is that report's, cut to whole seconds.
        const int duration = valueOf(u, QStringLiteral("duration")).toInt();
        QVERIFY2(duration >= 4, qPrintable(QString::number(duration)));
        QString lastDuration;
        for (const auto &i : t.events->items)
            if (i.what == QLatin1String("item") && i.kind == code(UpdateType::PROGRESS))
                lastDuration = i.values.value(1).toString();
        QCOMPARE(lastDuration, convert_time(duration));
        const QStringList progress = t.events->progressTexts();
        QVERIFY(!progress.isEmpty());
        QVERIFY(progress.first().startsWith(QLatin1String("1 - ")));
        // "segment - total/since the last report", both sizes in the size formatter's form.
        const QRegularExpression form(QStringLiteral("^1 - \\d+\\.\\d [KMG]B/\\d+\\.\\d [KMG]B$"));
        for (const QString &text : progress)
            QVERIFY2(form.match(text).hasMatch(), qPrintable(text));
    }

    // A remux that cannot give the segment's file leaves no partial output; the received bytes
    // stay, as the planned name with .flv, and the entry and the card name that file.
    // Bytes that are no tag (here 64 of them between two tags) are stepped over: the segment's file
    // holds every frame of the stream, before and after them.
    void garbageBetweenTagsIsSteppedOver_data()
    {
        QTest::addColumn<int>("at"); // where, in eighths of the stream, the tags break
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("pattern");
        const QString plain = QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d{6}\\.mp4$");
        QTest::newRow("tags broken halfway") << 4 << QStringLiteral("$date_$time") << plain;
        QTest::newRow("tags broken near the end") << 7 << QStringLiteral("$date_$time") << plain;
        // Only the extension is replaced: the dots of the name stay.
        QTest::newRow("a name with dots") << 4 << QStringLiteral("$nickname.第1场.$date")
                                          << QStringLiteral("^旧名\\.第1场\\.\\d{4}-\\d\\d-\\d\\d\\.mp4$");
    }
    void garbageBetweenTagsIsSteppedOver()
    {
        QFETCH(int, at);
        QFETCH(QString, rule);
        QFETCH(QString, pattern);
        BasicSetting basic = config.basic();
        basic.renameRule = rule;
        config.setBasic(basic);
        Task t = makeTask(100);
        const QString folder = streamerFolder(t);
        QVERIFY(QDir().mkpath(folder));
        QByteArray bytes = m_flv;
        // At a tag boundary: the first tag that starts after the point.
        int pos = 13;
        while (pos < bytes.size() / 8 * at) {
            const int size = (std::uint8_t(bytes[pos + 1]) << 16) | (std::uint8_t(bytes[pos + 2]) << 8) |
                             std::uint8_t(bytes[pos + 3]);
            pos += 11 + size + 4;
        }
        bytes.insert(pos, QByteArray(64, '\x1f'));
        t.platform->setStreams([bytes](const QString &) {
            auto s = std::make_unique<ScriptedStream>(200);
            s->data(bytes);
            return s;
        });
        const ExitStatusCode result = t.task->downloadVideo(folder, QStringLiteral("http://a/b.flv"));
        QCOMPARE(result, ExitStatusCode::STOP);
        QCoreApplication::processEvents();

        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        const LogPayload &u = updates[0].payload;
        const QString name = valueOf(u, QStringLiteral("filename")).toString();
        QVERIFY2(QRegularExpression(pattern).match(name).hasMatch(), qPrintable(name));
        QCOMPARE(valueOf(u, QStringLiteral("status")).toInt(), 1);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        const Probe p = probe(QDir(folder).filePath(name));
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        // The whole sample (10 s), not the part before the garbage.
        QVERIFY2(qAbs(p.duration - 10.0) < 0.5, qPrintable(QString::number(p.duration)));
    }

    // A body without audio or video is no recording: its entry gets status 2 and the folder keeps
    // nothing of it (no file, no kept .flv, no cache, no sidecar).
    void bodyWithoutMediaIsNoRecording_data()
    {
        QTest::addColumn<QByteArray>("body");
        QByteArray garbage(64 * 1024, 'x');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = static_cast<char>((i * 7919) & 0xff);
        QTest::newRow("bytes of no known kind") << garbage;
        QTest::newRow("a CDN's JSON error") << QByteArray(R"({"code":403,"msg":"auth expired"})");
        // The sample's FLV header and its first tag (the metadata): no frame.
        const int first_tag = 9 + 4;
        const int meta_size = (std::uint8_t(m_flv[first_tag + 1]) << 16) | (std::uint8_t(m_flv[first_tag + 2]) << 8) |
                              std::uint8_t(m_flv[first_tag + 3]);
        QTest::newRow("an FLV header alone") << m_flv.left(first_tag);
        QTest::newRow("an FLV header and its metadata") << m_flv.left(first_tag + 11 + meta_size + 4);
    }
    void bodyWithoutMediaIsNoRecording()
    {
        QFETCH(QByteArray, body);
        Task t = makeTask(100);
        const QString folder = streamerFolder(t);
        QVERIFY(QDir().mkpath(folder));
        t.platform->setStreams([body](const QString &) {
            auto s = std::make_unique<ScriptedStream>(200);
            s->data(body);
            return s;
        });
        QCOMPARE(t.task->downloadVideo(folder, QStringLiteral("http://a/b.flv")), ExitStatusCode::STOP);
        QCoreApplication::processEvents();
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("status")).toInt(), 2);
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("filename")).toString(), QString());
        QCOMPARE(logRow(valueOf(updates[0].payload, QStringLiteral("id")).toLongLong()).value(6).toInt(), 2);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void stopWhileTheFileIsFinishedWaitsForIt()
    {
        Task t = makeTask(100);
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->setStreams([this](const QString &) { return flvStream(20); });
        // The segment's file says it is being finished, then takes a while before it is.
        auto started = std::make_shared<std::atomic<bool>>(false);
        setSegmentFinishHook([started](const QString &) {
            started->store(true);
            std::this_thread::sleep_for(std::chrono::seconds(1));
        });
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(started->load(), kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, kWaitMs);
        setSegmentFinishHook({});
        const auto &items = t.events->items;
        QCOMPARE(items.at(items.size() - 2).what, QStringLiteral("log"));
        QCOMPARE(items.at(items.size() - 2).kind, code(DataType::UPDATE));
        const LogPayload &u = items.at(items.size() - 2).payload;
        QCOMPARE(valueOf(u, QStringLiteral("status")).toInt(), 1);
        const QString name = valueOf(u, QStringLiteral("filename")).toString();
        QVERIFY2(name.endsWith(QLatin1String(".mp4")), qPrintable(name));
        const Probe p = probe(QDir(streamerFolder(t)).filePath(name));
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
        QCOMPARE(QDir(streamerFolder(t)).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    // A 90-character nickname and a long naming rule: the folder and the file are cut to 255
    // bytes, keep the id and the extension, and the segment is recorded.
    void longNamesStillRecord()
    {
        BasicSetting basic = config.basic();
        basic.renameRule = QStringLiteral("$title_$nickname_$date_$time");
        config.setBasic(basic);
        UserInfo info = storedRecord();
        info.nickname = QString(90, QChar(0x4e3b));
        Task t = makeTask(100, &info);
        t.platform->pushLookup(
            {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}, info.nickname), QString()});
        t.platform->pushLookup({notLiveRecord(info.nickname), QString()});
        auto calls = std::make_shared<std::atomic<int>>(0);
        t.platform->setStreams([this, calls](const QString &) -> std::unique_ptr<net::StreamResponse> {
            if (calls->fetch_add(1) == 0)
                return flvStream(50);
            return std::make_unique<ScriptedStream>(404);
        });
        // The part file the segment is written to, and its sidecar's name, fit as well.
        auto noted = std::make_shared<QString>();
        setSegmentFinishHook([noted](const QString &part) { *noted = QFileInfo(part).fileName(); });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, 30000);
        setSegmentFinishHook({});
        const QDir platformDir(QDir(t.savePath).filePath(QStringLiteral("抖音")));
        const QStringList folders = platformDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        QCOMPARE(folders.first(), QString(83, QChar(0x4e3b)) + QStringLiteral("_1001"));
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("status")).toInt(), 1);
        const QString name = valueOf(updates[0].payload, QStringLiteral("filename")).toString();
        // Cut so that the names written first, the part file and its sidecar, fit as well.
        QCOMPARE(name, QStringLiteral("今晚800开播_") + QString(75, QChar(0x4e3b)) + QStringLiteral(".mp4"));
        QCOMPARE(*noted, name + QStringLiteral(".part"));
        QVERIFY(QFile::encodeName(*noted + QStringLiteral(".json")).size() <= 255);
        const Probe p = probe(platformDir.filePath(folders.first() + QLatin1Char('/') + name));
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
    }

    // A recording a crash left in the folder is finished at the task's start, beside the capture:
    // the stream is requested while its remux still runs, and both end up saved with their entries.
    void leftoverIsFinishedBesideTheNewRecording()
    {
        Task t = makeTask(100);
        const QString folder = streamerFolder(t);
        QVERIFY(QDir().mkpath(folder));
        const QString cache = QDir(folder).filePath(QStringLiteral("cache.dat"));
        {
            QFile f(cache);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(m_flv), qint64(m_flv.size()));
        }
        qint64 id = 0;
        {
            LogTable table;
            const auto row = table.insert_data({{QStringLiteral("platform"), 0},
                                                {QStringLiteral("uid"), QVariant::fromValue<qint64>(m_userRow)},
                                                {QStringLiteral("begin_time"), QStringLiteral("2024-05-01 20:00:00")}});
            QVERIFY(row);
            id = row->second;
        }
        QVERIFY(writeSidecar(cache, id, QStringLiteral("2024-05-01 20:00:00"), QStringLiteral("崩溃前.mp4")));
        // Every remux waits until the test lets it go.
        auto go = std::make_shared<std::atomic<bool>>(false);
        setRemuxStartHook([go](const QString &) {
            while (!go->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        });
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->pushLookup({notLiveRecord(), QString()});
        auto calls = std::make_shared<std::atomic<int>>(0);
        t.platform->setStreams([this, calls](const QString &) -> std::unique_ptr<net::StreamResponse> {
            if (calls->fetch_add(1) == 0)
                return flvStream(50);
            return std::make_unique<ScriptedStream>(404);
        });
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(!t.platform->requestedUrls().isEmpty(), 30000);
        QVERIFY(logRow(id).value(6).toInt() == 0);
        go->store(true);
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, 60000);
        setRemuxStartHook({});

        const QVariantList leftover = logRow(id);
        QCOMPARE(leftover.value(4).toString(), QStringLiteral("崩溃前.mp4"));
        QCOMPARE(leftover.value(6).toInt(), 1);
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 2);
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("id")).toLongLong(), id);
        const QString fresh = valueOf(updates[1].payload, QStringLiteral("filename")).toString();
        QCOMPARE(valueOf(updates[1].payload, QStringLiteral("status")).toInt(), 1);
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({fresh, QStringLiteral("崩溃前.mp4")}));
        for (const QString &name : {fresh, QStringLiteral("崩溃前.mp4")}) {
            const Probe p = probe(QDir(folder).filePath(name));
            QCOMPARE(p.video, 1);
            QCOMPARE(p.audio, 1);
        }
    }

    // Two tasks of one streamer folder: the second ends at once and changes nothing of the first's.
    void secondTaskOfAFolderEndsAtOnce()
    {
        Task first = makeTask(100);
        first.platform->pushLookup(
            {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        first.platform->setStreams([this](const QString &) { return flvStream(60000); });
        first.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(first.events->progressTexts().size() >= 2, kWaitMs);
        const QString folder = streamerFolder(first);
        const QStringList before = QDir(folder).entryList(QDir::Files);
        const int rows = logRows().size();

        auto platform = std::make_unique<FakePlatform>();
        FakePlatform *fake = platform.get();
        fake->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        fake->setStreams([this](const QString &) { return flvStream(100); });
        auto record = std::make_shared<SharedUserInfo>(storedRecord());
        DownloadThread second(record, first.savePath, std::move(platform));
        second.setClock(first.clock);
        Events events;
        events.attach(&second);
        second.start();
        QTRY_COMPARE_WITH_TIMEOUT(events.finishedCodes(), QList<int>{code(ExitStatusCode::FINISHED)}, kWaitMs);
        QCOMPARE(events.statuses().last(), QStringLiteral("该主播正在录制中"));
        QVERIFY(fake->requestedUrls().isEmpty());
        QCOMPARE(events.logs().size(), 0);
        QCOMPARE(events.count(QStringLiteral("item"), code(UpdateType::BEGIN_RECORD)), 0);
        QCOMPARE(logRows().size(), rows);
        QCOMPARE(QDir(folder).entryList(QDir::Files), before);
        QVERIFY(first.task->isRunning());

        first.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(first.events->finishedCodes(), QList<int>{code(ExitStatusCode::FINISHED_STOP)},
                                  30000);
        // Once the first has ended the folder is free again.
        CacheLock lock;
        QVERIFY(lock.tryLock(folder));
    }

    // Folders and the "being recorded" lock go by the room's identity: two streamers whose
    // nicknames clean to the same text and who have no public number still record side by side;
    // one room known by two records (one made before it was stored, without its user id, under
    // another nickname, in another save path) is recorded once.
    void roomsAreTellApartByTheirIds_data()
    {
        QTest::addColumn<QString>("firstNick");
        QTest::addColumn<QString>("secondNick");
        QTest::addColumn<bool>("sameRoom");
        QTest::newRow("names that clean alike, two rooms") << "...."
                                                           << "★☆" << false;
        QTest::newRow("one room under two names and two save paths") << "甲"
                                                                     << "乙" << true;
    }
    void roomsAreTellApartByTheirIds()
    {
        QFETCH(QString, firstNick);
        QFETCH(QString, secondNick);
        QFETCH(bool, sameRoom);
        UserInfo a = storedRecord();
        a.nickname = firstNick;
        a.unique_id.clear();
        a.user_id = QStringLiteral("UA");
        a.sec_uid = QStringLiteral("SA");
        a.web_rid = QStringLiteral("RA");
        UserInfo b = a;
        b.nickname = secondNick;
        if (sameRoom) {
            b.user_id.clear();
        } else {
            b.user_id = QStringLiteral("UB");
            b.sec_uid = QStringLiteral("SB");
            b.web_rid = QStringLiteral("RB");
        }
        Task first = makeTask(100, &a);
        first.platform->pushLookup(
            {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}, firstNick), QString()});
        first.platform->setStreams([this](const QString &) { return flvStream(60000); });
        first.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(first.events->progressTexts().size() >= 2, kWaitMs);

        Task second = makeTask(100, &b, sameRoom ? QString() : first.savePath);
        second.platform->pushLookup(
            {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}, secondNick), QString()});
        second.platform->setStreams([this](const QString &) { return flvStream(60000); });
        second.task->start();
        if (sameRoom) {
            QTRY_COMPARE_WITH_TIMEOUT(second.events->finishedCodes(), QList<int>{code(ExitStatusCode::FINISHED)},
                                      kWaitMs);
            QCOMPARE(second.events->statuses().last(), QStringLiteral("该主播正在录制中"));
            QVERIFY(second.platform->requestedUrls().isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(second.events->progressTexts().size() >= 2, kWaitMs);
            QVERIFY(!second.events->statuses().contains(QStringLiteral("该主播正在录制中")));
            // Each streamer has a folder of its own, named by the user id for want of a public number.
            const QDir platform_dir(QDir(first.savePath).filePath(QStringLiteral("抖音")));
            QCOMPARE(platform_dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                     QStringList({QStringLiteral("_UA"), QStringLiteral("_UB")}));
            second.task->stop();
            QTRY_COMPARE_WITH_TIMEOUT(second.events->finishedCodes().size(), 1, 30000);
        }
        QVERIFY(first.task->isRunning());
        first.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(first.events->finishedCodes(), QList<int>{code(ExitStatusCode::FINISHED_STOP)},
                                  30000);
    }

    void unwritableSavePathEndsWithoutRecording()
    {
        Task t = makeTask();
        // A file where the platform folder should be: not even root can make the folder.
        QFile blocker(QDir(t.savePath).filePath(QStringLiteral("抖音")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::FINISHED)}, kWaitMs);
        QVERIFY(t.events->statuses().last().startsWith(QStringLiteral("无法创建文件夹")));
        QVERIFY(t.platform->requestedUrls().isEmpty());
        QCOMPARE(t.events->count(QStringLiteral("item"), code(UpdateType::BEGIN_RECORD)), 0);
        QCOMPARE(shareData.currentRecordCount(), 0);
    }

    // Only what another user could have planted is refused: a folder or a link of another user
    // (root's are trusted), or a folder that anyone may replace (in a world-writable parent without
    // the sticky bit). Rows that need a file of another user are skipped where that cannot be made.
    void foreignFolderIsRefused_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("text");
        QTest::newRow("streamer folder of another user") << "owner"
                                                         << "文件夹不属于当前用户";
        QTest::newRow("platform folder of another user") << "platformOwner"
                                                         << "文件夹不属于当前用户";
        QTest::newRow("a link of another user in place of the streamer folder") << "foreignLink"
                                                                                << "文件夹是其他用户的链接";
        QTest::newRow("the user's own link to a folder of another user") << "linkToForeign"
                                                                         << "文件夹不属于当前用户";
        QTest::newRow("platform folder in a folder anyone may change") << "openParent"
                                                                       << "文件夹所在的目录谁都可以改动";
        QTest::newRow("a link to a folder in a folder anyone may change") << "linkIntoOpen"
                                                                          << "文件夹所在的目录谁都可以改动";
    }
    void foreignFolderIsRefused()
    {
        QFETCH(QString, what);
        QFETCH(QString, text);
        Task t = makeTask();
        const QString folder = streamerFolder(t);
        QTemporaryDir elsewhere;
        const QString target = QDir(elsewhere.path()).filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        // Someone who is not the one running the test (and not root).
        const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
        auto giveAway = [other](const QString &path, bool link) {
            const QByteArray native = QFile::encodeName(path);
            return (link ? ::lchown(native.constData(), other, other) : ::chown(native.constData(), other, other)) == 0;
        };
        if (what == QLatin1String("owner") || what == QLatin1String("platformOwner")) {
            QVERIFY(QDir().mkpath(folder));
            if (!giveAway(what == QLatin1String("owner") ? folder : QFileInfo(folder).path(), false))
                QSKIP("giving a folder to another user takes root");
        } else if (what == QLatin1String("foreignLink") || what == QLatin1String("linkToForeign")) {
            QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
            QVERIFY(QFile::link(target, folder));
            if (!giveAway(what == QLatin1String("foreignLink") ? folder : target, what == QLatin1String("foreignLink")))
                QSKIP("giving a file to another user takes root");
        } else if (what == QLatin1String("openParent")) {
            QVERIFY(::chmod(QFile::encodeName(t.savePath).constData(), 0777) == 0);
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
            QVERIFY(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0777) == 0);
            QVERIFY(QFile::link(target, folder));
        }
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->setStreams([this](const QString &) { return flvStream(100); });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::FINISHED)}, kWaitMs);
        ::chmod(QFile::encodeName(t.savePath).constData(), 0755);
        ::chmod(QFile::encodeName(elsewhere.path()).constData(), 0700);
        QVERIFY2(t.events->statuses().last().startsWith(text), qPrintable(t.events->statuses().last()));
        QVERIFY(t.platform->requestedUrls().isEmpty());
        QCOMPARE(t.events->logs().size(), 0);
        QCOMPARE(QDir(target).entryList(QDir::Files), QStringList());
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    // A user who moved a platform or streamer folder to another disk with a link of their own
    // records into it; so does a save path that anyone may write to with the sticky bit (as /tmp).
    void ownLinksAreFollowed_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("platform folder moved with a link") << "platformLink";
        QTest::newRow("streamer folder moved with a link") << "streamerLink";
        QTest::newRow("save path world-writable with the sticky bit") << "sticky";
    }
    void ownLinksAreFollowed()
    {
        QFETCH(QString, what);
        Task t = makeTask(100);
        const QString folder = streamerFolder(t);
        QTemporaryDir elsewhere;
        const QString target = QDir(elsewhere.path()).filePath(QStringLiteral("moved"));
        QVERIFY(QDir().mkpath(target));
        QString recorded = folder;
        if (what == QLatin1String("platformLink")) {
            QVERIFY(QFile::link(target, QFileInfo(folder).path()));
            recorded = QDir(target).filePath(QFileInfo(folder).fileName());
        } else if (what == QLatin1String("streamerLink")) {
            QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
            QVERIFY(QFile::link(target, folder));
            recorded = target;
        } else {
            QVERIFY(::chmod(QFile::encodeName(t.savePath).constData(), 01777) == 0);
        }
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->pushLookup({notLiveRecord(), QString()});
        t.platform->setStreams([this](const QString &) { return flvStream(50); });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::CLOSE_LIVE)}, kWaitMs);
        ::chmod(QFile::encodeName(t.savePath).constData(), 0755);
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("status")).toInt(), 1);
        const QString name = valueOf(updates[0].payload, QStringLiteral("filename")).toString();
        const QFileInfo saved(QDir(recorded).filePath(name));
        QVERIFY2(saved.isFile() && !saved.isSymLink() && saved.size() > 0, qPrintable(saved.filePath()));
        QCOMPARE(QFileInfo(valueOf(updates[0].payload, QStringLiteral("path")).toString()).canonicalFilePath(),
                 QFileInfo(recorded).canonicalFilePath());
    }

    // Below basic.minFreeSpaceMB of free space, before or during a recording, the segment ends and
    // is saved, the card says so, and the task waits (looking once a minute) instead of ending;
    // once there is room again the platform is asked and the broadcast recorded on. Nothing goes.
    void lowDiskSpaceWaitsForRoom_data()
    {
        QTest::addColumn<bool>("during");
        // The streamer's own save folder runs short while the global one has room.
        QTest::addColumn<bool>("own");
        QTest::newRow("before the recording") << false << false;
        QTest::newRow("during the recording") << true << false;
        QTest::newRow("own folder, before the recording") << false << true;
        QTest::newRow("own folder, during the recording") << true << true;
    }
    void lowDiskSpaceWaitsForRoom()
    {
        QFETCH(bool, during);
        QFETCH(bool, own);
        UserInfo info = storedRecord();
        if (own) {
            info.settings.savePath = ownFolder();
            QVERIFY(QDir().mkpath(*info.settings.savePath));
        }
        const auto removeOwn = qScopeGuard([&info] {
            if (info.settings.savePath)
                QDir(*info.settings.savePath).removeRecursively();
        });
        const QString shortRoot = info.settings.savePath.value_or(QString());
        BasicSetting basic = config.basic();
        basic.minFreeSpaceMB = 1024;
        config.setBasic(basic);
        constexpr qint64 kPlenty = 50LL << 30;
        constexpr qint64 kShort = 100LL << 20;
        auto free = std::make_shared<std::atomic<qint64>>(during ? kPlenty : kShort);
        auto looks = std::make_shared<std::atomic<int>>(0);
        setFreeSpaceReader([free, looks, shortRoot](const QString &folder) -> std::optional<qint64> {
            if (!folder.startsWith(shortRoot))
                return kPlenty;
            looks->fetch_add(1);
            return free->load();
        });
        Task t = makeTask(100, &info);
        const UserInfo live = liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}});
        t.platform->pushLookup({live, QString()});
        t.platform->pushLookup({live, QString()});
        t.platform->pushLookup({notLiveRecord(), QString()});
        auto calls = std::make_shared<std::atomic<int>>(0);
        t.platform->setStreams([this, calls](const QString &) {
            // The first stream lasts 300 s of this clock; the next one 50 s.
            return flvStream(calls->fetch_add(1) == 0 ? 3000 : 500);
        });
        t.task->start();
        if (during) {
            // Written as it arrives: the segment's file holds a good part of the broadcast's frames
            // before the disk runs short, so the saved file has media.
            const QString folder = streamerFolder(t);
            const auto partBytes = [&folder] {
                qint64 bytes = 0;
                for (const QFileInfo &part : QDir(folder).entryInfoList({QStringLiteral("*.part")}, QDir::Files))
                    bytes += part.size();
                return bytes;
            };
            QTRY_VERIFY_WITH_TIMEOUT(t.events->progressTexts().size() >= 2 && partBytes() > m_flv.size() / 10, kWaitMs);
            free->store(kShort);
        }
        auto saysLow = [&t] {
            for (const QString &status : t.events->statuses())
                if (status.startsWith(QStringLiteral("磁盘空间不足")))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(saysLow(), kWaitMs);
        const int requests = t.platform->requestedUrls().size();
        QCOMPARE(requests, during ? 1 : 0);
        if (during) {
            // The segment that was being recorded is saved.
            QTRY_COMPARE_WITH_TIMEOUT(t.events->logs(code(DataType::UPDATE)).size(), 1, kWaitMs);
            QCOMPARE(valueOf(t.events->logs(code(DataType::UPDATE))[0].payload, QStringLiteral("status")).toInt(), 1);
        }
        // Minutes go by: the disk is looked at again, nothing is asked for, the task stays.
        const int seen = looks->load();
        QTRY_VERIFY_WITH_TIMEOUT(looks->load() >= seen + 3, kWaitMs);
        QCoreApplication::processEvents();
        QCOMPARE(t.platform->requestedUrls().size(), requests);
        QVERIFY(t.events->finishedCodes().isEmpty());
        QVERIFY(t.task->isRunning());
        free->store(kPlenty);
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::CLOSE_LIVE)}, kWaitMs);
        QCOMPARE(t.platform->requestedUrls().size(), requests + 1);
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), during ? 2 : 1);
        for (const auto &u : updates) {
            const QString name = valueOf(u.payload, QStringLiteral("filename")).toString();
            QCOMPARE(valueOf(u.payload, QStringLiteral("status")).toInt(), 1);
            QVERIFY2(QFileInfo(QDir(streamerFolder(t)).filePath(name)).size() > 0, qPrintable(name));
        }
    }

    // A split whose next segment's file cannot be made (the disk refuses it): the segment being
    // finished is complete and in place with its entry, and the task ends with the reason.
    void splitWhoseNextFileCannotBeMadeKeepsTheFinishedOne()
    {
        VideoSplit split;
        split.videoSplitType = 1;
        split.videoSplitTime = 1;
        split.maxSplitCount = 5;
        config.setVideoSplit(split);
        Task t = makeTask(1000);
        const QString folder = streamerFolder(t);
        auto made = std::make_shared<std::atomic<int>>(0);
        setSegmentCreateHook([made](const QString &) { return made->fetch_add(1) == 0 ? 0 : ENOSPC; });
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->setStreams([this](const QString &) {
            auto s = std::make_unique<ScriptedStream>(200);
            const int reads = std::max(1, int(m_flv.size() / 1024));
            s->data(m_flv).pace(std::chrono::microseconds(150000 / reads));
            return s;
        });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, kWaitMs);
        setSegmentCreateHook({});
        QCOMPARE(made->load(), 2);
        QCOMPARE(t.events->finishedCodes().first(), code(ExitStatusCode::FINISHED));
        QCOMPARE(t.events->statuses().last(),
                 QStringLiteral("写入失败：") + QString::fromLocal8Bit(std::strerror(ENOSPC)));
        // The one segment: its file in place, nothing half-written beside it.
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.first().endsWith(QLatin1String(".mp4")), qPrintable(files.join(QLatin1Char(' '))));
        const Probe first = probe(QDir(folder).filePath(files.first()));
        QVERIFY(first.ok && first.video == 1 && first.audio == 1);
        // About the first 60 s of the 150 s the sample lasts at this clock: its own part, not all.
        QVERIFY2(first.duration > 1 && first.duration < 8, qPrintable(QString::number(first.duration)));
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("filename")).toString(), files.first());
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("status")).toInt(), 1);
    }

    // maxSplitCount counts the segments of one broadcast; 0 is no limit: the broadcast is recorded
    // whole, split after split, until the platform says it is over.
    void maxSplitCount_data()
    {
        QTest::addColumn<int>("maxSplitCount");
        QTest::addColumn<int>("splits");
        QTest::addColumn<int>("finished");
        // The rule and the limit are the streamer's own, over a global "no split" with the other
        // limit, and its segments go to its own save folder.
        QTest::addColumn<bool>("own");
        QTest::newRow("10") << 10 << 10 << code(ExitStatusCode::SPLIT) << false;
        QTest::newRow("1") << 1 << 1 << code(ExitStatusCode::SPLIT) << false;
        // 150 s of this clock (or more: the pacing's real time) split every 60 s; the end of the
        // stream and the platform's answer end the broadcast.
        QTest::newRow("0: no limit") << 0 << 2 << code(ExitStatusCode::CLOSE_LIVE) << false;
        QTest::newRow("own rule and folder, own limit 1") << 1 << 1 << code(ExitStatusCode::SPLIT) << true;
        QTest::newRow("own rule and folder, own limit 0 over 1") << 0 << 2 << code(ExitStatusCode::CLOSE_LIVE) << true;
    }
    void maxSplitCount()
    {
        QFETCH(int, maxSplitCount);
        QFETCH(int, splits);
        QFETCH(int, finished);
        QFETCH(bool, own);
        VideoSplit split;
        split.videoSplitType = own ? 0 : 1;
        split.videoSplitTime = own ? 10 : 1;
        split.maxSplitCount = own ? (maxSplitCount == 0 ? 1 : 0) : maxSplitCount;
        config.setVideoSplit(split);
        UserInfo info = storedRecord();
        if (own) {
            info.settings.split = StreamerSettings::Split{1, 1, 100};
            info.settings.maxSplitCount = maxSplitCount;
            info.settings.savePath = ownFolder();
            QVERIFY(QDir().mkpath(*info.settings.savePath));
        }
        Task t = makeTask(1000, &info);
        const auto removeOwn = qScopeGuard([&info] {
            if (info.settings.savePath)
                QDir(*info.settings.savePath).removeRecursively();
        });
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        // With a limit the broadcast goes on past it; without one it is over after its first stream.
        if (maxSplitCount == 0)
            t.platform->pushLookup({notLiveRecord(), QString()});
        // 10 s of sample in 150 ms: at this clock 150 s, so every segment splits at 60 s.
        t.platform->setStreams([this](const QString &) { return flvStream(150); });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{finished}, kWaitMs);
        // Without a limit, as many splits as the stream's length gives at this clock (at least two).
        if (finished == code(ExitStatusCode::CLOSE_LIVE)) {
            QVERIFY(t.task->currentDoneCount() >= splits);
            splits = t.task->currentDoneCount();
        }
        QCOMPARE(t.task->currentDoneCount(), splits);
        // Splits are made on the connection: a stream that ends by itself adds a segment of its own.
        const int saved = t.events->logs(code(DataType::UPDATE)).size();
        QVERIFY2(saved >= splits, qPrintable(QString::number(saved)));
        if (finished == code(ExitStatusCode::CLOSE_LIVE))
            QCOMPARE(saved, splits + 1);
        if (finished == code(ExitStatusCode::CLOSE_LIVE))
            QCOMPARE(t.platform->requestedUrls().size(), 1);
        QCOMPARE(QDir(streamerFolder(t)).entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), saved);
        for (const QString &name : QDir(streamerFolder(t)).entryList({QStringLiteral("*.mp4")}, QDir::Files)) {
            const Probe p = probe(QDir(streamerFolder(t)).filePath(name));
            QVERIFY2(p.ok && p.video == 1 && p.audio == 1, qPrintable(name));
        }
        // Each file is named by its segment's start, as recovery names one after a crash.
        for (const auto &u : t.events->logs(code(DataType::UPDATE))) {
            const QDateTime begin = QDateTime::fromString(valueOf(u.payload, QStringLiteral("begin_time")).toString(),
                                                          QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            QCOMPARE(valueOf(u.payload, QStringLiteral("filename")).toString(),
                     begin.toString(QStringLiteral("yyyy-MM-dd_HHmmss")) + QStringLiteral(".mp4"));
        }
        QStringList numbers;
        for (const QString &p : t.events->progressTexts())
            numbers << p.section(QLatin1Char(' '), 0, 0);
        numbers.removeDuplicates();
        QVERIFY(numbers.size() >= splits);
        if (finished == code(ExitStatusCode::SPLIT)) {
            QCOMPARE(numbers.last(), QString::number(splits));
            QCOMPARE(t.events->statuses().count(QStringLiteral("已达到最大分段数，等待下次开播")), 0);
        }
        // Nothing under the global save folder when the streamer has its own.
        if (own)
            QVERIFY(QDir(t.savePath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // With contMonitor on, a broadcast that reached its limit says so and is not recorded on, but
    // the task goes on: once the platform has reported the room not live, the next broadcast is
    // recorded with a count of its own.
    void splitLimitWaitsForTheNextBroadcast()
    {
        BasicSetting basic = config.basic();
        basic.contMonitor = true;
        config.setBasic(basic);
        VideoSplit split;
        split.videoSplitType = 1;
        split.videoSplitTime = 1;
        split.maxSplitCount = 1;
        config.setVideoSplit(split);
        Task t = makeTask(100);
        const UserInfo live = liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}});
        // The first broadcast, still live at the next check, then over, then a second one.
        t.platform->pushLookup({live, QString()});
        t.platform->pushLookup({live, QString()});
        t.platform->pushLookup({notLiveRecord(), QString()});
        t.platform->pushLookup({live, QString()});
        // 100 s of this clock each: the split at 60 s reaches the limit.
        t.platform->setStreams([this](const QString &) { return flvStream(1000); });
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.events->statuses().count(QStringLiteral("已达到最大分段数，等待下次开播")) == 2,
                                 kWaitMs);
        // A few more checks of the second broadcast, which goes on: it is not recorded again.
        const int lookups = t.platform->lookups();
        QTRY_VERIFY_WITH_TIMEOUT(t.platform->lookups() >= lookups + 2, kWaitMs);
        QVERIFY(t.task->isRunning());
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::STOP)}, kWaitMs);
        QCOMPARE(t.task->currentDoneCount(), 2);
        QCOMPARE(t.platform->requestedUrls().size(), 2);
        QCOMPARE(t.events->count(QStringLiteral("item"), code(UpdateType::BEGIN_RECORD)), 2);
        // Each broadcast: its one segment up to the limit.
        QCOMPARE(t.events->logs(code(DataType::UPDATE)).size(), 2);
    }

    void stopDuringASegmentKeepsItBeforeFinished()
    {
        Task t = makeTask(100);
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->setStreams([this](const QString &) { return flvStream(5000); });
        t.task->start();
        // A second of the sample in the cache, so that the remux has something to work on.
        QTRY_VERIFY_WITH_TIMEOUT(t.events->progressTexts().size() >= 100, kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::FINISHED_STOP)}, kWaitMs);
        const auto &items = t.events->items;
        QCOMPARE(items.last().what, QStringLiteral("finished"));
        QCOMPARE(items.at(items.size() - 2).what, QStringLiteral("log"));
        QCOMPARE(items.at(items.size() - 2).kind, code(DataType::UPDATE));
        const LogPayload &u = items.at(items.size() - 2).payload;
        QCOMPARE(valueOf(u, QStringLiteral("status")).toInt(), 1);
        const Probe p = probe(QDir(streamerFolder(t)).filePath(valueOf(u, QStringLiteral("filename")).toString()));
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
    }

    void secondSegmentInTheSameSecondGetsItsOwnName()
    {
        BasicSetting basic = config.basic();
        basic.renameRule = QStringLiteral("$nickname");
        config.setBasic(basic);
        Task t = makeTask(100);
        const QString folder = streamerFolder(t);
        QVERIFY(QDir().mkpath(folder));
        t.platform->setStreams([this](const QString &) {
            auto s = std::make_unique<ScriptedStream>(200);
            s->data(m_flv);
            return s;
        });
        QCOMPARE(t.task->downloadVideo(folder, QStringLiteral("http://a/b.flv")), ExitStatusCode::STOP);
        QCOMPARE(t.task->downloadVideo(folder, QStringLiteral("http://a/b.flv")), ExitStatusCode::STOP);
        QCoreApplication::processEvents();
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name),
                 QStringList({QStringLiteral("旧名.mp4"), QStringLiteral("旧名_1.mp4")}));
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 2);
        QCOMPARE(valueOf(updates[1].payload, QStringLiteral("filename")).toString(), QStringLiteral("旧名_1.mp4"));
        QCOMPARE(valueOf(updates[1].payload, QStringLiteral("status")).toInt(), 1);
    }

    // The database will not take the finished entry (a full disk under data.db): the file stays,
    // the entry stays at status 0, and a sidecar remains for whoever takes the folder next (the next
    // task of that folder, or the start-up scan), which completes the entry with that very file.
    void unwrittenEntryIsCompletedLater_data()
    {
        QTest::addColumn<bool>("byNextTask");
        QTest::newRow("by the next task of the folder") << true;
        QTest::newRow("by the next start") << false;
    }
    void unwrittenEntryIsCompletedLater()
    {
        QFETCH(bool, byNextTask);
        Task t = makeTask(100);
        const QString folder = streamerFolder(t);
        QVERIFY(QDir().mkpath(folder));
        t.platform->setStreams([this](const QString &) { return flvStream(20); });
        const char *failing = "CREATE TRIGGER no_room BEFORE UPDATE ON log BEGIN "
                              "SELECT RAISE(ABORT, 'database or disk is full'); END";
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(shareData.db_name.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, failing, nullptr, nullptr, nullptr), SQLITE_OK);
        const ExitStatusCode result = t.task->downloadVideo(folder, QStringLiteral("http://a/b.flv"));
        QCOMPARE(sqlite3_exec(db, "DROP TRIGGER no_room", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        QCoreApplication::processEvents();
        QCOMPARE(result, ExitStatusCode::STOP);
        const qint64 id = t.task->last_insert_id();
        QVERIFY(id > 0);
        QCOMPARE(t.events->logs(code(DataType::UPDATE)).size(), 0);
        QCOMPARE(logRow(id).value(6).toInt(), 0);
        const QStringList videos = QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files);
        QCOMPARE(videos.size(), 1);
        // The file is in place; the sidecar, which names it, waits for the entry.
        const QStringList notes = QDir(folder).entryList({QStringLiteral("*.part.json")}, QDir::Files);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(readSidecar(QDir(folder).filePath(notes.first().chopped(5)))->output_name, videos.first());
        QCOMPARE(readSidecar(QDir(folder).filePath(notes.first().chopped(5)))->entry_id, id);
        const qint64 size = QFileInfo(QDir(folder).filePath(videos.first())).size();
        t.task.reset();

        QList<RecoveryEvent> recovered;
        if (byNextTask) {
            Task next = makeTask(100);
            next.task.reset();
            next.events.reset();
            // Same record, same save path: the same folder.
            auto platform = std::make_unique<FakePlatform>();
            FakePlatform *fake = platform.get();
            fake->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
            fake->pushLookup({notLiveRecord(), QString()});
            fake->setStreams([](const QString &) { return std::make_unique<ScriptedStream>(404); });
            DownloadThread task(next.record, t.savePath, std::move(platform));
            task.setClock(next.clock);
            Events events;
            events.attach(&task);
            task.start();
            QTRY_COMPARE_WITH_TIMEOUT(events.finishedCodes().size(), 1, kWaitMs);
            QCOMPARE(events.logs(code(DataType::UPDATE)).size(), 1);
            QCOMPARE(valueOf(events.logs(code(DataType::UPDATE))[0].payload, QStringLiteral("id")).toLongLong(), id);
        } else {
            RecoveryStreamer who;
            who.uid = m_userRow;
            recovered = recoverFolder(folder, who);
            QCOMPARE(recovered.size(), 1);
            QCOMPARE(recovered.first().kind, code(DataType::UPDATE));
        }
        const QVariantList row = logRow(id);
        QCOMPARE(row.value(6).toInt(), 1);
        QCOMPARE(row.value(4).toString(), videos.first());
        QCOMPARE(row.value(5).toLongLong(), size);
        QCOMPARE(QDir(folder).entryList(QDir::Files), videos);
    }

    void finishingAnEntryWaitsOutALockedDatabase()
    {
        Task t = makeTask(100);
        const QString folder = streamerFolder(t);
        QVERIFY(QDir().mkpath(folder));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(shareData.db_name.toUtf8().constData(), &db), SQLITE_OK);
        // The entry is made beside the capture: the lock waits for that write to end.
        sqlite3_busy_timeout(db, 10000);
        std::thread unlocker;
        // The stream's end takes the write lock; it is let go after the first attempt's wait ran out.
        t.platform->setStreams([&](const QString &) {
            auto s = std::make_unique<ScriptedStream>(200);
            s->data(m_flv).onEnd([&] {
                QCOMPARE(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
                unlocker = std::thread([db] {
                    std::this_thread::sleep_for(std::chrono::seconds(7));
                    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                });
            });
            return s;
        });
        const ExitStatusCode result = t.task->downloadVideo(folder, QStringLiteral("http://a/b.flv"));
        unlocker.join();
        sqlite3_close(db);
        QCoreApplication::processEvents();
        QCOMPARE(result, ExitStatusCode::STOP);
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(logRow(t.task->last_insert_id()).value(6).toInt(), 1);
    }

    // Another program holds data.db's write lock while a recording goes on: the capture keeps
    // going (reports, a growing part file, the next segments) and so do the requests after it —
    // the next one after a split that ends the connection, the next monitoring pass and request
    // after a stream that ended — and what could not be written meanwhile is written, in order,
    // once the lock is let go. Had this process ended while the lock was held, the sidecars left
    // then (copied aside at that moment) are what the next start's recovery completes the entries
    // from. A task that ends while the lock is held ends all the same, and leaves its sidecars for
    // that recovery.
    void captureGoesOnWhileAnotherProcessLocksTheDatabase_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<bool>("endsLocked");
        QTest::newRow("splits on the connection") << int(SplitsOnTheConnection) << false;
        QTest::newRow("splits that end the connection") << int(SplitsEndingTheConnection) << false;
        QTest::newRow("streams that end, live again") << int(StreamsThatEnd) << false;
        QTest::newRow("task ends while locked") << int(SplitsOnTheConnection) << true;
    }
    void captureGoesOnWhileAnotherProcessLocksTheDatabase()
    {
        QFETCH(int, shape);
        QFETCH(bool, endsLocked);
        VideoSplit split;
        split.videoSplitType = shape == StreamsThatEnd ? 0 : 1;
        split.videoSplitTime = 1;
        split.maxSplitCount = 0;
        config.setVideoSplit(split);
        Task t = makeTask(100);
        const QString folder = streamerFolder(t);
        const QDir dir(folder);
        const QStringList media{QStringLiteral("*.mp4")};
        QByteArray tsBytes;
        if (shape == SplitsEndingTheConnection) {
            QFile ts(makeTs());
            QVERIFY(ts.open(QIODevice::ReadOnly));
            tsBytes = ts.readAll();
        }

        // The locker is forked before the task's threads touch the database; it waits for its
        // orders on `orders` and says on `acks` when it holds the lock.
        int orders[2];
        int acks[2];
        QCOMPARE(::pipe(orders), 0);
        QCOMPARE(::pipe(acks), 0);
        const QByteArray dbPath = shareData.db_name.toUtf8();
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(orders[1]);
            ::close(acks[0]);
            char order = 0;
            if (::read(orders[0], &order, 1) != 1)
                ::_exit(1);
            sqlite3 *db = nullptr;
            const bool locked = sqlite3_open(dbPath.constData(), &db) == SQLITE_OK &&
                                sqlite3_busy_timeout(db, 10000) == SQLITE_OK &&
                                sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            const char ack = locked ? 'L' : 'F';
            if (::write(acks[1], &ack, 1) != 1 || !locked)
                ::_exit(2);
            // Held until told (or until the test is gone).
            [[maybe_unused]] const ssize_t n = ::read(orders[0], &order, 1);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::_exit(0);
        }
        ::close(orders[0]);
        ::close(acks[1]);
        struct Reaper
        {
            pid_t pid;
            int order_fd;
            int ack_fd;
            ~Reaper()
            {
                if (order_fd >= 0)
                    ::close(order_fd);
                ::close(ack_fd);
                int status = 0;
                if (pid > 0)
                    ::waitpid(pid, &status, 0);
            }
        } reaper{child, orders[1], acks[0]};

        // Live until told otherwise.
        t.platform->pushLookup(
            {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}, QStringLiteral("旧 名!")),
             QString()});
        // Once the lock is gone, short streams that end without a split, so that the task ends.
        auto ending = std::make_shared<std::atomic<bool>>(false);
        t.platform->setStreams([this, shape, tsBytes, ending](const QString &) -> std::unique_ptr<net::StreamResponse> {
            if (ending->load())
                return flvStream(200);
            if (shape == SplitsOnTheConnection) // 10 s of sample in 4 s: 400 s, a split every 60 s
                return flvStream(4000);
            if (shape == StreamsThatEnd) // 30 s at this clock
                return flvStream(300);
            auto s = std::make_unique<ScriptedStream>(200);
            // 300 s of this clock in 3 s: the split at 60 s ends it.
            s->data(tsBytes).pace(std::chrono::microseconds(3000000 / (tsBytes.size() / 1024)));
            return s;
        });
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(!t.events->progressTexts().isEmpty(), kWaitMs);

        QCOMPARE(::write(orders[1], "L", 1), ssize_t(1));
        char ack = 0;
        QCOMPARE(::read(acks[0], &ack, 1), ssize_t(1));
        QCOMPARE(ack, 'L');
        // From here until the locker is told to let go, no write of this process gets into data.db.
        const int lockedAt = t.events->progressTexts().size();
        const int segmentAtLock = t.task->currentDoneCount() + 1;
        const int requestsAtLock = t.platform->requestedUrls().size();
        QMap<QString, qint64> partsAtLock;
        for (const QFileInfo &part : dir.entryInfoList({QStringLiteral("*.part")}, QDir::Files))
            partsAtLock.insert(part.fileName(), part.size());
        const auto partGrew = [&] {
            for (const QFileInfo &part : dir.entryInfoList({QStringLiteral("*.part")}, QDir::Files))
                if (!partsAtLock.contains(part.fileName()) || part.size() > partsAtLock.value(part.fileName()))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(partGrew(), kWaitMs);
        if (shape == SplitsOnTheConnection) {
            // Two splits under the lock: a segment opened and finished while no entry could be
            // written, and the one after it being reported.
            const auto segmentReported = [&](int number) {
                const QStringList texts = t.events->progressTexts();
                for (int i = lockedAt; i < texts.size(); ++i)
                    if (texts[i].section(QLatin1Char(' '), 0, 0).toInt() >= number)
                        return true;
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(segmentReported(segmentAtLock + 2), kWaitMs);
        } else {
            // Two requests under the lock, each after a segment that ended with its connection
            // (its entry not written), the second one recording.
            QTRY_VERIFY_WITH_TIMEOUT(t.platform->requestedUrls().size() >= requestsAtLock + 2, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(t.events->progressTexts().size() > lockedAt + 1, kWaitMs);
        }
        QVERIFY(t.events->progressTexts().size() > lockedAt);

        // What a crash now would leave: every finished segment whose entry is not made yet, with
        // the sidecar that owns it.
        QTemporaryDir crashed;
        QVERIFY(crashed.isValid());
        QStringList leftFiles;
        for (const QString &note : dir.entryList({QStringLiteral("*.part.json")}, QDir::Files)) {
            const QString part = note.chopped(5);
            const std::optional<Sidecar> sidecar = readSidecar(dir.filePath(part));
            QVERIFY(sidecar);
            if (sidecar->entry_id != 0 || sidecar->output_name.isEmpty() ||
                !QFileInfo::exists(dir.filePath(sidecar->output_name)))
                continue;
            QVERIFY(QFile::copy(dir.filePath(note), QDir(crashed.path()).filePath(note)));
            QVERIFY(
                QFile::copy(dir.filePath(sidecar->output_name), QDir(crashed.path()).filePath(sidecar->output_name)));
            leftFiles << sidecar->output_name;
        }
        QVERIFY2(!leftFiles.isEmpty(), qPrintable(dir.entryList(QDir::Files).join(QLatin1Char(' '))));

        RecoveryStreamer who;
        who.uid = m_userRow;
        if (endsLocked) {
            // The task ends while the lock is held: it does not wait for the database's own wait.
            // The segment being written then has media of its own to keep (one that has none yet
            // is rightly not kept).
            for (const QFileInfo &part : dir.entryInfoList({QStringLiteral("*.part")}, QDir::Files))
                partsAtLock.insert(part.fileName(), part.size());
            QTRY_VERIFY_WITH_TIMEOUT(partGrew(), kWaitMs);
            t.task->stop();
            QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::FINISHED_STOP)},
                                      kWaitMs);
            QVERIFY(t.task->wait(kWaitMs));
            // Every file in place has its entry written, or a sidecar that owns it until then.
            QStringList owned;
            for (const QString &note : dir.entryList({QStringLiteral("*.part.json")}, QDir::Files)) {
                const std::optional<Sidecar> sidecar = readSidecar(dir.filePath(note.chopped(5)));
                QVERIFY(sidecar);
                owned << sidecar->output_name;
            }
            for (const auto &update : t.events->logs(code(DataType::UPDATE)))
                owned << valueOf(update.payload, QStringLiteral("filename")).toString();
            owned.sort();
            QCOMPARE(owned, dir.entryList(media, QDir::Files, QDir::Name));
            QCOMPARE(::write(orders[1], "R", 1), ssize_t(1));
            ::close(orders[1]);
            reaper.order_fd = -1;
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            reaper.pid = -1;
            // The next start writes them.
            recoverFolder(folder, who);
        } else {
            QCOMPARE(::write(orders[1], "R", 1), ssize_t(1));
            ending->store(true);
            t.platform->pushLookup({notLiveRecord(QStringLiteral("旧 名!")), QString()});
            QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::CLOSE_LIVE)}, kWaitMs);
        }
        if (shape != StreamsThatEnd)
            QVERIFY(t.task->currentDoneCount() >= segmentAtLock + 1);

        // Every segment has its entry, exactly one, finished with its own file; no sidecar is left.
        const QStringList videos = dir.entryList(media, QDir::Files, QDir::Name);
        QVERIFY2(videos.size() >= 3, qPrintable(dir.entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' '))));
        QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden, QDir::Name), videos);
        QStringList named;
        for (const QVariantList &row : logRows()) {
            if (QDir::cleanPath(row.value(3).toString()) != QDir::cleanPath(folder))
                continue;
            QCOMPARE(row.value(6).toInt(), 1);
            QCOMPARE(row.value(5).toLongLong(), QFileInfo(dir.filePath(row.value(4).toString())).size());
            named << row.value(4).toString();
        }
        named.sort();
        QCOMPARE(named, videos);
        const auto creates = t.events->logs(code(DataType::CREATE));
        // None of the entries this task made is left unfinished.
        for (const auto &created : creates)
            QCOMPARE(logRow(valueOf(created.payload, QStringLiteral("id")).toLongLong()).value(6).toInt(), 1);
        if (!endsLocked) {
            const auto updates = t.events->logs(code(DataType::UPDATE));
            QCOMPARE(creates.size(), videos.size());
            QCOMPARE(updates.size(), videos.size());
            // In the order of the segments: made in the order they began, finished in that order.
            for (int i = 1; i < creates.size(); ++i) {
                QVERIFY(valueOf(creates[i].payload, QStringLiteral("id")).toLongLong() >
                        valueOf(creates[i - 1].payload, QStringLiteral("id")).toLongLong());
                QVERIFY(valueOf(creates[i].payload, QStringLiteral("begin_time")).toString() >=
                        valueOf(creates[i - 1].payload, QStringLiteral("begin_time")).toString());
                QCOMPARE(valueOf(updates[i].payload, QStringLiteral("id")),
                         valueOf(creates[i].payload, QStringLiteral("id")));
            }
            for (const QString &file : leftFiles)
                QVERIFY(videos.contains(file));
        }
        if (endsLocked)
            return;

        // The next start, with the lock gone, completes the entries from what was left.
        const QList<RecoveryEvent> recovered = recoverFolder(crashed.path(), who);
        // A recovered entry may be told of twice (made, then finished): each once here.
        QSet<qint64> ids;
        for (const RecoveryEvent &event : recovered)
            for (const auto &field : event.payload)
                if (field.first == QLatin1String("id"))
                    ids.insert(field.second.toLongLong());
        QStringList recoveredFiles;
        for (const qint64 id : ids) {
            const QVariantList row = logRow(id);
            QCOMPARE(row.value(6).toInt(), 1);
            QCOMPARE(QDir::cleanPath(row.value(3).toString()), QDir::cleanPath(crashed.path()));
            QCOMPARE(row.value(5).toLongLong(),
                     QFileInfo(QDir(crashed.path()).filePath(row.value(4).toString())).size());
            recoveredFiles << row.value(4).toString();
        }
        recoveredFiles.sort();
        leftFiles.sort();
        QCOMPARE(recoveredFiles, leftFiles);
    }

    void kuaishouChecksBothWays()
    {
        UserInfo info = storedRecord();
        info.platform = static_cast<int>(PlatformType::KUAISHOU);
        Task t = makeTask(1000, &info);
        t.platform->pushLookup({notLiveRecord(QStringLiteral("旧 名!")), QString()});
        BasicSetting basic = config.basic();
        basic.checkSpan = 1;
        config.setBasic(basic);
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.platform->lookups() >= 40, kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, kWaitMs);
        const QStringList kinds = t.platform->lookupKinds();
        QVERIFY(kinds.contains(QStringLiteral("id")));
        QVERIFY(kinds.contains(QStringLiteral("homepage")));
    }

    void stopWakesASleepingTask()
    {
        // One second of this clock lasts a thousand real ones: only the stop can end the sleep.
        Task t = makeTask(0.001);
        t.platform->pushLookup({notLiveRecord(QStringLiteral("旧 名!")), QString()});
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.platform->lookups(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(t.clock->sleepCount(), 1LL, kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::STOP)}, kWaitMs);
    }

    void destroyingARunningTaskStopsIt()
    {
        Task t = makeTask(0.001);
        t.platform->pushLookup({notLiveRecord(QStringLiteral("旧 名!")), QString()});
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.clock->sleepCount(), 1LL, kWaitMs);
        t.task.reset();
        QCOMPARE(shareData.currentRecordCount(), 0);
    }

    void recordWithoutUserIdChangesNoRow()
    {
        UserTable users;
        QVERIFY(users.insert_data({{QStringLiteral("platform"), 0},
                                   {QStringLiteral("nickname"), QStringLiteral("别人")},
                                   {QStringLiteral("userid"), QString()}}));
        UserInfo info = storedRecord();
        info.user_id.clear();
        info.unique_id.clear();
        Task t = makeTask(1000, &info);
        t.platform->setUniqueId(QStringLiteral("777"));
        t.platform->pushLookup(
            {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}, QStringLiteral("新名")),
             QString()});
        t.platform->pushLookup({notLiveRecord(QStringLiteral("新名")), QString()});
        t.platform->setStreams([](const QString &) { return std::make_unique<ScriptedStream>(404); });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::CLOSE_LIVE)}, kWaitMs);
        QCOMPARE(t.record->get().nickname, QStringLiteral("新名"));
        QCOMPARE(t.record->get().unique_id, QStringLiteral("777"));
        QStringList others;
        for (const QVariantList &row :
             users.select_all_data({QStringLiteral("userid"), QStringLiteral("nickname"), QStringLiteral("unique_id")}))
            if (row.value(0).toString().isEmpty())
                others << row.value(1).toString() + QLatin1Char('|') + row.value(2).toString();
        QCOMPARE(others, QStringList{QStringLiteral("别人|")});
    }

    void splitTestFollowsTheSettings_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("own"); // the streamer's own type (5 minutes, 1 MB); -1: none
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<bool>("split");
        QTest::newRow("never") << 0 << -1 << 1e9 << qulonglong(1) << false;
        QTest::newRow("time below") << 1 << -1 << 599.9 << qulonglong(0) << false;
        QTest::newRow("time reached") << 1 << -1 << 600.0 << qulonglong(0) << true;
        QTest::newRow("size below") << 2 << -1 << 1e9 << qulonglong(104857599) << false;
        QTest::newRow("size reached") << 2 << -1 << 0.0 << qulonglong(104857600) << true;
        QTest::newRow("unknown type") << 3 << -1 << 1e9 << qulonglong(1) << false;
        QTest::newRow("own time over global never") << 0 << 1 << 300.0 << qulonglong(0) << true;
        QTest::newRow("own time below") << 0 << 1 << 299.0 << qulonglong(1 << 30) << false;
        QTest::newRow("own size over global time") << 1 << 2 << 0.0 << qulonglong(1048576) << true;
        QTest::newRow("own none over global size") << 2 << 0 << 1e9 << qulonglong(1 << 30) << false;
    }
    void splitTestFollowsTheSettings()
    {
        QFETCH(int, type);
        QFETCH(int, own);
        QFETCH(double, elapsed);
        QFETCH(qulonglong, size);
        QFETCH(bool, split);
        VideoSplit s;
        s.videoSplitType = type;
        s.videoSplitTime = 10;
        s.videoSplitFileSize = 100;
        config.setVideoSplit(s);
        UserInfo info = storedRecord();
        if (own >= 0)
            info.settings.split = StreamerSettings::Split{own, 5, 1};
        Task t = makeTask(1000, &info);
        QCOMPARE(t.task->is_split(elapsed, size), split);
    }

    void fileNameUsesTheTasksNicknameAndTheRoomTitle()
    {
        BasicSetting basic = config.basic();
        basic.renameRule = QStringLiteral("$nickname_$title");
        basic.saveFileType = QStringLiteral("flv");
        config.setBasic(basic);
        Task t = makeTask();
        t.record->update([](UserInfo &r) {
            r.room_title = QStringLiteral("今晚 8:00 开播!");
            r.nickname = QStringLiteral("改了");
        });
        QCOMPARE(t.task->getSaveFileName(), QStringLiteral("旧名_今晚800开播.flv"));
    }

    // The name a segment gets, saved or recovered: the rule with the segment's start; the settings'
    // file type unless another one is named (a recovered FLV kept as it is).
    void segmentFileNameUsesTheStart_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("name");
        QTest::newRow("default rule") << "$date_$time" << QString() << "2024-05-01_203015.mp4";
        QTest::newRow("nickname and title") << "$nickname_$title_$time" << QString() << "旧名_今晚800开播_203015.mp4";
        QTest::newRow("another extension") << "$date_$time"
                                           << "flv"
                                           << "2024-05-01_203015.flv";
    }
    void segmentFileNameUsesTheStart()
    {
        QFETCH(QString, rule);
        QFETCH(QString, extension);
        QFETCH(QString, name);
        BasicSetting basic = config.basic();
        basic.renameRule = rule;
        basic.saveFileType = QStringLiteral("mp4");
        config.setBasic(basic);
        const QDateTime start(QDate(2024, 5, 1), QTime(20, 30, 15));
        QCOMPARE(segmentFileName(QStringLiteral("旧名"), QStringLiteral("今晚 8:00 开播!"), start, extension), name);
    }

    void checkSpanIsReadAtEveryTick()
    {
        Task t = makeTask();
        t.platform->pushLookup({notLiveRecord(), QString()});
        auto ticksAtCheck = std::make_shared<std::vector<long long>>();
        auto lock = std::make_shared<std::mutex>();
        FastClock *clock = t.clock.get();
        t.platform->setOnLookup([=] {
            std::lock_guard<std::mutex> guard(*lock);
            ticksAtCheck->push_back(clock->sleepCount());
            // The user shortens the interval while the first check runs (span 15 until now).
            if (ticksAtCheck->size() == 1) {
                BasicSetting basic = config.basic();
                basic.checkSpan = 4;
                config.setBasic(basic);
            }
        });
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.platform->lookups() >= 3, kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::STOP)}, kWaitMs);
        std::lock_guard<std::mutex> guard(*lock);
        QCOMPARE(ticksAtCheck->at(0), 0LL);
        QCOMPARE(ticksAtCheck->at(1), 4LL);
        QCOMPARE(ticksAtCheck->at(2), 8LL);
    }

    // A task that sleeps between checks with a huge interval takes a shorter one at once: the next
    // check is due as soon as the time since the last one reaches the new value.
    void shorterCheckSpanWakesASleepingTask()
    {
        BasicSetting basic = config.basic();
        basic.checkSpan = 2000000;
        config.setBasic(basic);
        Task t = makeTask();
        t.platform->pushLookup({notLiveRecord(), QString()});
        auto ticksAtCheck = std::make_shared<std::vector<long long>>();
        auto lock = std::make_shared<std::mutex>();
        FastClock *clock = t.clock.get();
        t.platform->setOnLookup([=] {
            std::lock_guard<std::mutex> guard(*lock);
            ticksAtCheck->push_back(clock->sleepCount());
        });
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.clock->sleepCount() >= 40, kWaitMs);
        QCOMPARE(t.platform->lookups(), 1);
        const long long changedAt = t.clock->sleepCount();
        basic.checkSpan = 15;
        config.setBasic(basic);
        QTRY_VERIFY_WITH_TIMEOUT(t.platform->lookups() >= 3, kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::STOP)}, kWaitMs);
        std::lock_guard<std::mutex> guard(*lock);
        QCOMPARE(ticksAtCheck->at(0), 0LL);
        // Due at the first tick after the change, then one new interval later.
        QVERIFY2(ticksAtCheck->at(1) <= changedAt + 2,
                 qPrintable(QStringLiteral("%1 %2").arg(ticksAtCheck->at(1)).arg(changedAt)));
        QCOMPARE(ticksAtCheck->at(2) - ticksAtCheck->at(1), 15LL);
    }

    void failureCountStartsAgainAfterANotLiveCheck()
    {
        Task t = makeTask();
        // Failure, failure, not live, failure, failure, not live, then not live for good: never three in a row.
        t.platform->pushLookup({});
        t.platform->pushLookup({});
        t.platform->pushLookup({notLiveRecord(), QString()});
        t.platform->pushLookup({});
        t.platform->pushLookup({});
        t.platform->pushLookup({notLiveRecord(), QString()});
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.platform->lookups() >= 8, kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::STOP)}, kWaitMs);
        const QString m = QStringLiteral("监控中...");
        const QString f1 = QStringLiteral("获取用户信息失败1");
        const QString f2 = QStringLiteral("获取用户信息失败2");
        QCOMPARE(t.events->statuses().mid(0, 6), QStringList({m, f1, f2, f1, f2, m}));
        QCOMPARE(t.platform->cookieChanges(), 4);
    }

    void responseCodeLinesAndPauses_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("pauses");
        QTest::addColumn<int>("expected");
        QTest::newRow("404 twice") << QList<int>{404, 404} << QStringLiteral("响应码：404") << 2 << 2
                                   << code(ExitStatusCode::CLOSE_LIVE);
        QTest::newRow("403 twice") << QList<int>{403, 403} << QStringLiteral("响应码：403") << 2 << 2
                                   << code(ExitStatusCode::REQ_STREAM_FAILED);
        QTest::newRow("503 then 200") << QList<int>{503, 200} << QStringLiteral("响应码：503") << 1 << 1
                                      << code(ExitStatusCode::STOP);
        QTest::newRow("200 at once") << QList<int>{200} << QStringLiteral("响应码：") << 0 << 0
                                     << code(ExitStatusCode::STOP);
    }
    void responseCodeLinesAndPauses()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QString, line);
        QFETCH(int, lines);
        QFETCH(int, pauses);
        QFETCH(int, expected);
        Task t = makeTask(100);
        const QString folder = streamerFolder(t);
        QVERIFY(QDir().mkpath(folder));
        auto n = std::make_shared<int>(0);
        const QByteArray flv = m_flv;
        t.platform->setStreams([=](const QString &) {
            auto s = std::make_unique<ScriptedStream>(statuses.value(std::min<int>((*n)++, statuses.size() - 1)));
            s->data(flv);
            return s;
        });
        const platform_fixture::LogWatch log;
        QCOMPARE(code(t.task->downloadVideo(folder, QStringLiteral("http://a/b.flv"))), expected);
        QCOMPARE(log.added().count(line), lines);
        // The capture itself pauses only for empty chunks, of which this stream has none.
        QCOMPARE(t.clock->sleepCount(), static_cast<long long>(pauses));
        if (statuses.last() != 200)
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    void writeErrorIsNotABreakOff()
    {
        if (!QFileInfo(QStringLiteral("/dev/full")).exists())
            QSKIP("no /dev/full here");
        ScriptedStream stream;
        stream.data(m_flv);
        const FastClock clock(100);
        const platform_fixture::LogWatch log;
        int reports = 0;
        const CaptureOutcome outcome =
            captureToFile(stream, QStringLiteral("/dev/full"), clock, clock.now(), nullptr, [&](const CaptureReport &) {
                ++reports;
                return ReportAction::Continue;
            });
        // A full disk is not a broadcast that ended.
        QVERIFY(!outcome.write_error.isEmpty());
        QVERIFY(!outcome.closed && !outcome.split && !outcome.stopped);
        QVERIFY(log.added().contains(QStringLiteral("写入失败 ")));
    }

    void destroyingATaskDuringACaptureKeepsTheSegment()
    {
        Task t = makeTask(100);
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->setStreams([this](const QString &) { return flvStream(5000); });
        const qint64 rowsBefore = logRows().size();
        t.task->start();
        QTRY_VERIFY_WITH_TIMEOUT(t.events->progressTexts().size() >= 100, kWaitMs);
        const QString folder = streamerFolder(t);
        // The card drops its task while a segment is being written: the segment is saved first.
        t.task.reset();
        QCOMPARE(shareData.currentRecordCount(), 0);
        const QList<QVariantList> rows = logRows();
        QCOMPARE(rows.size(), rowsBefore + 1);
        const QVariantList row = rows.last();
        QCOMPARE(row.value(6).toInt(), 1);
        QCOMPARE(row.value(3).toString(), folder);
        const QString out = QDir(folder).filePath(row.value(4).toString());
        QCOMPARE(QFileInfo(out).size(), row.value(5).toLongLong());
        const Probe p = probe(out);
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QVERIFY(!QFile::exists(QDir(folder).filePath(QStringLiteral("cache.dat"))));
    }

    void liveWhileTheRecordLimitIsReachedKeepsMonitoring()
    {
        BasicSetting basic = config.basic();
        basic.concurrencyTask = 1;
        config.setBasic(basic);
        Task t = makeTask();
        // Live at the check the limit holds back and at the next, then over after its stream.
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->pushLookup({notLiveRecord(), QString()});
        t.platform->setStreams([](const QString &) { return std::make_unique<ScriptedStream>(404); });
        auto ticksAtCheck = std::make_shared<std::vector<long long>>();
        auto lock = std::make_shared<std::mutex>();
        FastClock *clock = t.clock.get();
        t.platform->setOnLookup([=] {
            std::lock_guard<std::mutex> guard(*lock);
            ticksAtCheck->push_back(clock->sleepCount());
            // Another streamer starts recording while this one's first check runs.
            if (ticksAtCheck->size() == 1)
                shareData.addRecordCount();
        });
        t.task->start();
        // Five check spans with the limit reached: no further check, no recording.
        QTRY_VERIFY_WITH_TIMEOUT(t.clock->sleepCount() >= 75, kWaitMs);
        QCOMPARE(t.platform->lookups(), 1);
        QCOMPARE(t.events->count(QStringLiteral("item"), code(UpdateType::BEGIN_RECORD)), 0);
        shareData.decRecordCount();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::CLOSE_LIVE)}, kWaitMs);
        QCOMPARE(t.events->count(QStringLiteral("item"), code(UpdateType::BEGIN_RECORD)), 1);
        std::lock_guard<std::mutex> guard(*lock);
        QCOMPARE(ticksAtCheck->size(), size_t(3));
        QCOMPARE(ticksAtCheck->at(1) % 15, 0LL);
        QVERIFY(ticksAtCheck->at(1) >= 75);
        // Already live at the first check of the pass: no reminder.
        QCOMPARE(t.events->count(QStringLiteral("openLive")), 0);
    }

    void tasksStartingTogetherShareThePlatformFolder()
    {
        // Twenty streamers of one platform go live at the same moment and the platform folder
        // does not exist yet: every task must get to record.
        constexpr int kTasks = 20;
        BasicSetting basic = config.basic();
        basic.concurrencyTask = kTasks;
        config.setBasic(basic);
        std::vector<Task> tasks;
        auto arrived = std::make_shared<std::atomic<int>>(0);
        const QString savePath =
            QDir::temp().filePath(QStringLiteral("save-%1").arg(QRandomGenerator::global()->generate()));
        QVERIFY(QDir().mkpath(savePath));
        for (int i = 0; i < kTasks; ++i) {
            UserInfo info = storedRecord();
            info.nickname = QStringLiteral("主播%1").arg(i);
            info.user_id.clear();
            // Twenty rooms: ids of their own.
            info.sec_uid += QString::number(i);
            info.web_rid += QString::number(i);
            info.unique_id += QString::number(i);
            Task t;
            t.record = std::make_shared<SharedUserInfo>(info);
            auto platform = std::make_unique<FakePlatform>();
            t.platform = platform.get();
            t.platform->pushLookup(
                {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}, info.nickname), QString()});
            t.platform->pushLookup({notLiveRecord(), QString()});
            t.platform->setStreams([](const QString &) { return std::make_unique<ScriptedStream>(404); });
            // Every check waits until all twenty are checking, so they reach the folders together.
            t.platform->setOnLookup([arrived] {
                arrived->fetch_add(1);
                for (int spin = 0; spin < 20000 && arrived->load() < kTasks; ++spin)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            });
            t.clock = std::make_shared<FastClock>(1000);
            t.task = std::make_unique<DownloadThread>(t.record, savePath, std::move(platform));
            t.task->setClock(t.clock);
            t.events = std::make_unique<Events>();
            t.events->attach(t.task.get());
            tasks.push_back(std::move(t));
        }
        for (Task &t : tasks)
            t.task->start();
        for (Task &t : tasks) {
            QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, kWaitMs);
            QCOMPARE(t.events->finishedCodes().first(), code(ExitStatusCode::CLOSE_LIVE));
            QCOMPARE(t.events->count(QStringLiteral("item"), code(UpdateType::BEGIN_RECORD)), 1);
        }
        QCOMPARE(
            QDir(QDir(savePath).filePath(QStringLiteral("抖音"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
            kTasks);
    }

    // Three streamers go live at the same moment with room for one recording: the places are
    // taken, not merely looked at, so one records and the others keep monitoring.
    void recordingPlacesAreTakenNotJustChecked()
    {
        BasicSetting basic = config.basic();
        basic.concurrencyTask = 1;
        config.setBasic(basic);
        constexpr int kTasks = 3;
        std::vector<Task> tasks;
        auto arrived = std::make_shared<std::atomic<int>>(0);
        auto peak = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < kTasks; ++i) {
            UserInfo info = storedRecord();
            info.nickname = QStringLiteral("同时%1").arg(i);
            info.user_id.clear();
            Task t = makeTask(100, &info);
            t.platform->pushLookup(
                {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}, info.nickname), QString()});
            t.platform->setStreams([this](const QString &) { return flvStream(3000); });
            // The first checks wait for each other, so that all three find the room live together.
            t.platform->setOnLookup([arrived, peak] {
                peak->store(std::max(peak->load(), shareData.currentRecordCount()));
                if (arrived->fetch_add(1) >= kTasks)
                    return;
                for (int spin = 0; spin < 20000 && arrived->load() < kTasks; ++spin)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            });
            tasks.push_back(std::move(t));
        }
        for (Task &t : tasks)
            t.task->start();
        auto recording = [&tasks] {
            int n = 0;
            for (const Task &t : tasks)
                n += t.events->count(QStringLiteral("item"), code(UpdateType::BEGIN_RECORD));
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(recording() >= 1, kWaitMs);
        // Let the recording run a while (its progress), with the others checking meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(tasks.begin(), tasks.end(),
                                             [](const Task &t) { return t.events->progressTexts().size() >= 50; }),
                                 kWaitMs);
        QCOMPARE(recording(), 1);
        QCOMPARE(shareData.currentRecordCount(), 1);
        for (Task &t : tasks)
            t.task->stop();
        for (Task &t : tasks)
            QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, kWaitMs);
        QCOMPARE(recording(), 1);
        QVERIFY(peak->load() <= 1);
        QCOMPARE(shareData.currentRecordCount(), 0);
    }

    // Without contMonitor, a capture that ended is followed by one more live check: a room still
    // live is recorded on; one no longer live ends the task as the broadcast's end.
    void brokenOffCaptureIsFollowedByALiveCheck_data()
    {
        QTest::addColumn<bool>("stillLive");
        QTest::addColumn<int>("requests");
        QTest::newRow("no longer live") << false << 1;
        QTest::newRow("still live: asked again, then 404 twice, then over") << true << 3;
    }
    void brokenOffCaptureIsFollowedByALiveCheck()
    {
        QFETCH(bool, stillLive);
        QFETCH(int, requests);
        Task t = makeTask(100);
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        if (stillLive)
            t.platform->pushLookup(
                {liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->pushLookup({notLiveRecord(), QString()});
        auto calls = std::make_shared<std::atomic<int>>(0);
        t.platform->setStreams([this, calls](const QString &) -> std::unique_ptr<net::StreamResponse> {
            if (calls->fetch_add(1) > 0)
                return std::make_unique<ScriptedStream>(404);
            auto s = std::make_unique<ScriptedStream>(200);
            s->data(m_flv.left(m_flv.size() / 2)).error();
            return s;
        });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::CLOSE_LIVE)}, kWaitMs);
        QCOMPARE(t.platform->requestedUrls().size(), requests);
        QCOMPARE(t.platform->lookups(), stillLive ? 3 : 2);
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("status")).toInt(), 1);
    }

    // A room reported live whose stream gives nothing: after two empty captures in a row the
    // next check waits checkSpan, not one second.
    void deadStreamIsAskedForLessOften()
    {
        BasicSetting basic = config.basic();
        basic.contMonitor = true;
        basic.checkSpan = 15;
        config.setBasic(basic);
        Task t = makeTask(200);
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->setStreams([](const QString &) { return std::make_unique<ScriptedStream>(404); });
        const Clock::TimePoint begin = t.clock->now();
        t.task->start();
        // 150 s of the task's clock.
        QTRY_VERIFY_WITH_TIMEOUT(Clock::seconds(t.clock->now() - begin) >= 150, kWaitMs);
        t.task->stop();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, kWaitMs);
        // Two quick rounds, then one every 15 s or so: about ten checks, where a 1 s pause would
        // have made about fifty.
        const int lookups = t.platform->lookups();
        QVERIFY2(lookups >= 5 && lookups <= 14, qPrintable(QString::number(lookups)));
        QVERIFY(t.platform->requestedUrls().size() <= 2 * lookups);
        QCOMPARE(t.events->logs().size(), 0);
    }

    // A stop that comes after a split, before the next segment, ends with the stop's code: the
    // task did not reach its maximum of segments.
    void stopAfterASplitIsAStop()
    {
        VideoSplit split;
        split.videoSplitType = 1;
        split.videoSplitTime = 1;
        split.maxSplitCount = 5;
        config.setVideoSplit(split);
        Task t = makeTask(100);
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        // Not FLV (MPEG-TS): there is no tag to cut at, so the split ends the capture and the
        // connection, and the next segment would follow after the pause with a new request.
        const QString ts = makeTs();
        QVERIFY(!ts.isEmpty());
        QFile tsFile(ts);
        QVERIFY(tsFile.open(QIODevice::ReadOnly));
        const QByteArray tsBytes = tsFile.readAll();
        // The stop comes as the split lets the connection go, before the pause (the finished
        // segment's entry is still being written beside it).
        DownloadThread *task = t.task.get();
        t.platform->setStreams([tsBytes, task](const QString &) {
            auto s = std::make_unique<ScriptedStream>(200);
            // About 3 s of real time, 300 s of the task's clock: the split at 60 s comes early.
            s->data(tsBytes).pace(std::chrono::microseconds(3000000 / (tsBytes.size() / 1024)));
            s->onGone([task] { task->stop(); });
            return s;
        });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes().size(), 1, kWaitMs);
        QCOMPARE(t.events->finishedCodes().first(), code(ExitStatusCode::FINISHED_STOP));
        QCOMPARE(t.task->currentDoneCount(), 1);
        QCOMPARE(t.platform->requestedUrls().size(), 1);
        const auto updates = t.events->logs(code(DataType::UPDATE));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(valueOf(updates[0].payload, QStringLiteral("status")).toInt(), 1);
        const Probe p =
            probe(QDir(streamerFolder(t)).filePath(valueOf(updates[0].payload, QStringLiteral("filename")).toString()));
        QVERIFY(p.ok);
        QCOMPARE(p.video, 1);
        QCOMPARE(p.audio, 1);
    }

    // A segment's file that cannot be made ends the task with the reason on the card, even with
    // contMonitor on: no new entry and stream request every second while the room stays live.
    // (The file is made before the entry: no entry is left for nothing.)
    void writeErrorEndsTheTask()
    {
        BasicSetting basic = config.basic();
        basic.contMonitor = true;
        config.setBasic(basic);
        Task t = makeTask(100);
        setSegmentCreateHook([](const QString &) { return EROFS; });
        t.platform->pushLookup({liveRecord({{QStringLiteral("蓝光"), QStringLiteral("http://a/b.flv")}}), QString()});
        t.platform->setStreams([this](const QString &) { return flvStream(500); });
        t.task->start();
        QTRY_COMPARE_WITH_TIMEOUT(t.events->finishedCodes(), QList<int>{code(ExitStatusCode::FINISHED)}, kWaitMs);
        setSegmentCreateHook({});
        QVERIFY2(t.events->statuses().last().startsWith(QStringLiteral("写入失败：")),
                 qPrintable(t.events->statuses().join(QLatin1Char('|'))));
        QCOMPARE(t.platform->requestedUrls().size(), 1);
        QCOMPARE(t.events->logs(code(DataType::CREATE)).size(), 0);
        QCOMPARE(QDir(streamerFolder(t)).entryList(QDir::Files), QStringList());
        QCOMPARE(shareData.currentRecordCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDownloadThread)
#include "tst_download_thread.moc"
