// What a crashed recording leaves: the sidecar, the recovery of leftover caches into files and
// completed entries, the start-up scan of the stored streamers' folders, and the folder lock.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/share_data.h"
#include "base/util.h"
#include "config/config_manager.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "record/cache_lock.h"
#include "record/download_thread.h"
#include "record/recovery.h"
#include "record/save_video.h"
#include "record/segment_naming.h"
#include "record_test_support.h"

using namespace recordtest;

namespace {

const QString kTimeForm = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool setTime(const QString &path, const QDateTime &at)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(at, QFileDevice::FileModificationTime);
}

QVariantList logRow(qint64 id)
{
    LogTable table;
    for (const QVariantList &row : table.select_all_data())
        if (row.value(0).toLongLong() == id)
            return row;
    return {};
}

qint64 openEntry(qint64 uid, const QString &begin)
{
    LogTable table;
    const auto row = table.insert_data(
        {{QStringLiteral("platform"), 0}, {QStringLiteral("uid"), uid}, {QStringLiteral("begin_time"), begin}});
    return row ? row->second : 0;
}

} // namespace

class TestRecovery final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_media;
    QString m_flv; // 10 s
    QByteArray m_bytes;
    qint64 m_uid = 0;
    const QDateTime m_mtime{QDate(2024, 5, 1), QTime(20, 30, 15)};

    RecoveryStreamer who() const
    {
        RecoveryStreamer w;
        w.platform = 0;
        w.uid = m_uid;
        w.nickname = QStringLiteral("主播 甲");
        w.user_id = QStringLiteral("U9");
        return w;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_media.isValid());
        m_flv = makeFlv(m_media.path(), 10);
        QVERIFY(!m_flv.isEmpty());
        m_bytes = readFile(m_flv);
        UserTable users;
        users.create_table();
        const auto row = users.insert_data({{QStringLiteral("platform"), 0},
                                            {QStringLiteral("nickname"), QStringLiteral("主播 甲")},
                                            {QStringLiteral("userid"), QStringLiteral("U9")},
                                            {QStringLiteral("unique_id"), QStringLiteral("777")}});
        QVERIFY(row);
        m_uid = row->second;
        LogTable log;
        log.create_table();
    }

    void sidecarRoundTrip()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        QVERIFY(writeSidecar(cache, 42, QStringLiteral("2024-05-01 20:00:00"), QStringLiteral("a b.mp4")));
        const std::optional<Sidecar> back = readSidecar(cache);
        QVERIFY(back);
        QCOMPARE(back->entry_id, 42);
        QCOMPARE(back->begin_time, QStringLiteral("2024-05-01 20:00:00"));
        QCOMPARE(back->planned_name, QStringLiteral("a b.mp4"));
        // A name with a path in it cannot send the file out of its folder.
        QVERIFY(writeSidecar(cache, 1, QString(), QStringLiteral("../../x.mp4")));
        QCOMPARE(readSidecar(cache)->planned_name, QStringLiteral("x.mp4"));
        QVERIFY(writeFile(sidecarPath(cache), "{\"entry_id\": \"1\"}"));
        QVERIFY(!readSidecar(cache));
        removeSidecar(cache);
        QVERIFY(!QFile::exists(sidecarPath(cache)));
    }

    void setAsideTakesTheSidecarAlong()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        QVERIFY(writeFile(cache, "one"));
        QVERIFY(writeSidecar(cache, 5, QString(), QStringLiteral("a.mp4")));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("cache_1.dat")), "older"));
        const QString aside = setAsideCache(cache);
        QCOMPARE(aside, dir.filePath(QStringLiteral("cache_2.dat")));
        QVERIFY(!QFile::exists(cache) && !QFile::exists(sidecarPath(cache)));
        QCOMPARE(readFile(aside), QByteArray("one"));
        QCOMPARE(readSidecar(aside)->entry_id, 5);
        QCOMPARE(leftoverCaches(dir.path()), QStringList({dir.filePath(QStringLiteral("cache_1.dat")),
                                                          dir.filePath(QStringLiteral("cache_2.dat"))}));
    }

    void mediaSecondsFromTheTimestamps()
    {
        QTemporaryDir dir;
        QVERIFY2(qAbs(flvMediaSeconds(m_flv) - 10.0) < 0.1, qPrintable(QString::number(flvMediaSeconds(m_flv))));
        // Cut off in the middle of a tag: what is whole still counts.
        const QString cut = dir.filePath(QStringLiteral("cut.flv"));
        QVERIFY(writeFile(cut, m_bytes.left(m_bytes.size() / 2 + 7)));
        const double half = flvMediaSeconds(cut);
        QVERIFY2(half > 3 && half < 7, qPrintable(QString::number(half)));
        QVERIFY(writeFile(cut, "not an flv at all"));
        QCOMPARE(flvMediaSeconds(cut), -1.0);
    }

    // The leftover cases of one folder, each against the entry and the files it must leave.
    void recoversALeftover_data()
    {
        QTest::addColumn<bool>("sidecar");
        QTest::addColumn<bool>("ffmpeg"); // the remux can write its output
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("cacheName");
        QTest::newRow("with its sidecar") << true << true << false << "cache.dat";
        QTest::newRow("set aside for a background remux") << true << true << false << "cache_3.dat";
        QTest::newRow("without a sidecar: a new entry") << false << true << false << "cache.dat";
        QTest::newRow("the disk fills up in the remux: kept as .flv") << true << false << false << "cache.dat";
        QTest::newRow("nothing received") << true << true << true << "cache.dat";
    }
    void recoversALeftover()
    {
        QFETCH(bool, sidecar);
        QFETCH(bool, ffmpeg);
        QFETCH(bool, empty);
        QFETCH(QString, cacheName);
        QTemporaryDir dir;
        const QString cache = dir.filePath(cacheName);
        QVERIFY(writeFile(cache, empty ? QByteArray() : m_bytes));
        QVERIFY(setTime(cache, m_mtime));
        qint64 id = 0;
        if (sidecar) {
            id = openEntry(m_uid, QStringLiteral("2024-05-01 20:29:00"));
            QVERIFY(id > 0);
            QVERIFY(writeSidecar(cache, id, QStringLiteral("2024-05-01 20:29:00"), QStringLiteral("主播甲_片段.mp4")));
        }
        // Without "ffmpeg" the remux's writes stop at a file-size limit, as on a full disk.
        std::optional<FileSizeLimit> full;
        if (!ffmpeg) {
            full.emplace(static_cast<rlim_t>(m_bytes.size() / 2));
            QVERIFY(full->ok());
        }
        const QList<RecoveryEvent> events = recoverFolder(dir.path(), who());
        full.reset();

        QCOMPARE(events.size(), sidecar ? 1 : 2);
        const SettingsDict &update = events.last().payload;
        QCOMPARE(events.last().kind, code(DataType::UPDATE));
        if (!sidecar) {
            QCOMPARE(events.first().kind, code(DataType::CREATE));
            id = events.first().payload.value(3).second.toLongLong();
        }
        QCOMPARE(update.value(0).second.toLongLong(), id);
        const QVariantList row = logRow(id);
        QCOMPARE(row.value(2).toLongLong(), m_uid);
        QCOMPARE(row.value(3).toString(), dir.path());
        QCOMPARE(row.value(8).toString(), m_mtime.toString(kTimeForm));
        const QString expected = empty ? QString()
                                 // Named as a segment saved as it ended: by the rule, from its start.
                                 : !sidecar ? segmentFileName(keep_alphanumeric_and_chinese(who().nickname), QString(),
                                                              m_mtime.addSecs(-10), QStringLiteral("mp4"))
                                 : ffmpeg   ? QStringLiteral("主播甲_片段.mp4")
                                            : QStringLiteral("主播甲_片段.flv");
        QCOMPARE(row.value(4).toString(), expected);
        QCOMPARE(update.value(6).second.toString(), expected);
        QCOMPARE(row.value(6).toInt(), empty ? 2 : 1);
        QCOMPARE(row.value(9).toInt(), empty ? 0 : 10); // the sample's 10 s of timestamps, whole seconds
        if (!sidecar)                                   // begins where the media before its last write began
            QCOMPARE(row.value(7).toString(), m_mtime.addSecs(-10).toString(kTimeForm));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), empty ? QStringList() : QStringList{expected});
        if (!empty) {
            const QString file = dir.filePath(expected);
            QCOMPARE(row.value(5).toLongLong(), QFileInfo(file).size());
            const Probe p = probe(file);
            QCOMPARE(p.video, 1);
            QCOMPARE(p.audio, 1);
            QVERIFY(qAbs(p.duration - 10.0) < 0.5);
        }
    }

    // An empty cache that no entry waits for held nothing: it goes, and no entry is made for it.
    void emptyLeftoverWithoutEntryJustGoes()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        QVERIFY(writeFile(cache, QByteArray()));
        const int rows = LogTable().select_all_data().size();
        QVERIFY(recoverFolder(dir.path(), who()).isEmpty());
        QCOMPARE(LogTable().select_all_data().size(), rows);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    // The entry was finished and its file exists, but the process died before the cache went.
    void finishedEntryOnlyLosesItsCache()
    {
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        QVERIFY(writeFile(cache, m_bytes));
        QVERIFY(QFile::copy(m_flv, dir.filePath(QStringLiteral("done.flv"))));
        const qint64 id = openEntry(m_uid, QStringLiteral("2024-05-01 20:29:00"));
        {
            LogTable table;
            QCOMPARE(table.update_data({{QStringLiteral("path"), dir.path()},
                                        {QStringLiteral("filename"), QStringLiteral("done.flv")},
                                        {QStringLiteral("status"), 1}},
                                       {QStringLiteral("id"), id}),
                     1);
        }
        QVERIFY(writeSidecar(cache, id, QString(), QStringLiteral("done.flv")));
        QVERIFY(recoverFolder(dir.path(), who()).isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("done.flv")});
        QCOMPARE(logRow(id).value(4).toString(), QStringLiteral("done.flv"));
    }

    // A crash after the remux's output was in place but before its entry: the file is taken as it
    // is. A crash mid-remux (the output still under its temporary name): that is removed and the
    // cache remuxed again. Either way one cache gives exactly one file and one entry.
    void outputOfACrashedRemuxIsTakenOrRedone_data()
    {
        QTest::addColumn<bool>("inPlace"); // the complete output under its name
        QTest::addColumn<bool>("partial"); // a half-written "<name>.part"
        QTest::addColumn<bool>("named");   // the sidecar names the output
        QTest::newRow("complete output named by the sidecar") << true << false << true;
        QTest::newRow("half-written output named by the sidecar") << false << true << true;
        QTest::newRow("half-written output of an older sidecar") << false << true << false;
    }
    void outputOfACrashedRemuxIsTakenOrRedone()
    {
        QFETCH(bool, inPlace);
        QFETCH(bool, partial);
        QFETCH(bool, named);
        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache.dat"));
        QVERIFY(writeFile(cache, m_bytes));
        const QString name = QStringLiteral("片段.mp4");
        const QString output = dir.filePath(name);
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                cache, QStringLiteral("-c"), QStringLiteral("copy"), output});
        QVERIFY(ffmpeg.waitForFinished(waitMs()) && ffmpeg.exitCode() == 0);
        const QByteArray complete = readFile(output);
        if (partial) {
            QVERIFY(writeFile(output + QStringLiteral(".part"), complete.left(complete.size() / 3)));
            QVERIFY(QFile::remove(output));
        }
        const qint64 id = openEntry(m_uid, QStringLiteral("2024-05-01 20:29:00"));
        Sidecar sidecar(id, QStringLiteral("2024-05-01 20:29:00"), name);
        if (named)
            sidecar.output_name = name;
        QVERIFY(writeSidecar(cache, sidecar));
        // Whether a remux runs at all.
        auto remuxes = std::make_shared<std::atomic<int>>(0);
        setRemuxStartHook([remuxes](const QString &) { ++*remuxes; });
        const QList<RecoveryEvent> events = recoverFolder(dir.path(), who());
        setRemuxStartHook({});
        QCOMPARE(remuxes->load() > 0, !inPlace);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().kind, code(DataType::UPDATE));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
        const QVariantList row = logRow(id);
        QCOMPARE(row.value(4).toString(), name);
        QCOMPARE(row.value(5).toLongLong(), QFileInfo(output).size());
        QCOMPARE(row.value(6).toInt(), 1);
        const Probe p = probe(output);
        QCOMPARE(p.video, 1);
        QVERIFY(qAbs(p.duration - 10.0) < 0.5);
        if (inPlace)
            QCOMPARE(readFile(output), complete);
    }

    void startUpRecoversStoredStreamersFolders_data()
    {
        QTest::addColumn<bool>("own");
        QTest::newRow("under the save path") << false;
        // The streamer's own save folder (单独设置) is where its leftovers are.
        QTest::newRow("under the streamer's own folder") << true;
    }
    // The recorder's start-up: the stored streamers' folders, each under its lock.
    void startUpRecoversStoredStreamersFolders()
    {
        QFETCH(bool, own);
        QTemporaryDir save;
        QTemporaryDir global;
        if (own) {
            StreamerSettings settings;
            settings.savePath = save.path();
            QVERIFY(UserTable().setSettings(m_uid, settings));
        }
        const auto forget = qScopeGuard([this] { UserTable().setSettings(m_uid, StreamerSettings()); });
        const QDir platform(QDir(save.path()).filePath(QStringLiteral("抖音")));
        // The nickname part of a folder may be an older one: the id names the streamer.
        const QString mine = platform.filePath(QStringLiteral("旧名_777"));
        const QString locked = platform.filePath(QStringLiteral("主播甲_777"));
        const QString other = platform.filePath(QStringLiteral("别人_888"));
        for (const QString &f : {mine, locked, other}) {
            QVERIFY(QDir().mkpath(f));
            QVERIFY(QFile::copy(m_flv, QDir(f).filePath(QStringLiteral("cache.dat"))));
        }
        CacheLock held;
        QVERIFY(held.tryLock(locked));
        CacheLock second;
        QVERIFY(!second.tryLock(locked));
        const int before = LogTable().select_all_data().size();
        // What the window's history is told, from the recovery's thread.
        std::mutex events_lock;
        QList<RecoveryEvent> events;
        {
            LeftoverRecovery recovery(own ? global.path() : save.path(), [&](const RecoveryEvent &event) {
                std::lock_guard<std::mutex> guard(events_lock);
                events << event;
            });
            recovery.wait();
        }
        QCOMPARE(LogTable().select_all_data().size(), before + 1);
        QVERIFY(!QFile::exists(QDir(mine).filePath(QStringLiteral("cache.dat"))));
        const QStringList made = QDir(mine).entryList({QStringLiteral("*.mp4")}, QDir::Files);
        QCOMPARE(made.size(), 1);
        QCOMPARE(probe(QDir(mine).filePath(made.first())).video, 1);
        // No sidecar: a new entry, announced as made and then as finished with its file.
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].kind, code(DataType::CREATE));
        QCOMPARE(events[1].kind, code(DataType::UPDATE));
        auto value = [](const SettingsDict &payload, const QString &key) {
            for (const auto &[k, v] : payload)
                if (k == key)
                    return v;
            return QVariant();
        };
        const qint64 id = value(events[0].payload, QStringLiteral("id")).toLongLong();
        QVERIFY(id > 0);
        QCOMPARE(value(events[1].payload, QStringLiteral("id")).toLongLong(), id);
        QCOMPARE(value(events[1].payload, QStringLiteral("filename")).toString(), made.first());
        QCOMPARE(value(events[1].payload, QStringLiteral("status")).toInt(), 1);
        QCOMPARE(value(events[1].payload, QStringLiteral("path")).toString(), mine);
        // A running task's folder and a folder of nobody stored are left as they are.
        QCOMPARE(readFile(QDir(locked).filePath(QStringLiteral("cache.dat"))), m_bytes);
        QCOMPARE(readFile(QDir(other).filePath(QStringLiteral("cache.dat"))), m_bytes);
        held.unlock();
        QVERIFY(second.tryLock(locked));
    }
};

QTEST_GUILESS_MAIN(TestRecovery)
#include "tst_recovery.moc"
