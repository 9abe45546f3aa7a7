// korvane-cli history over a large recording history: printed as it is read.

#include <QtTest>

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/resource.h>

#include "db/log_table.h"
#include "db/user_table.h"

class TestCliHistory : public QObject
{
    Q_OBJECT

private slots:
    void largeHistoryIsStreamed();
};

namespace {

constexpr int kRows = 500000;

// The largest resident size of the children waited for so far, in kB.
long childrenPeakKb()
{
    rusage usage{};
    return getrusage(RUSAGE_CHILDREN, &usage) == 0 ? usage.ru_maxrss : -1;
}

} // namespace

void TestCliHistory::largeHistoryIsStreamed()
{
    QTemporaryDir profile;
    QVERIFY(profile.isValid());
    const QString dataDir = profile.path() + QStringLiteral("/Documents/Korvane");
    QVERIFY(QDir().mkpath(dataDir));
    const QString db = dataDir + QStringLiteral("/data.db");
    {
        UserTable users(db);
        users.create_table();
        LogTable(db).create_table();
        UserInfo info(1);
        info.nickname = QStringLiteral("主播");
        info.user_id = QStringLiteral("42");
        QVERIFY(users.insertStreamer(info));
    }
    sqlite3 *raw = nullptr;
    QCOMPARE(sqlite3_open(db.toUtf8().constData(), &raw), SQLITE_OK);
    const std::string fill =
        "INSERT INTO log (platform, uid, path, filename, filesize, status, begin_time, end_time, duration) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRows) +
        ") SELECT 1, 1, '/rec/快手/主播_x', 'seg_' || i || '.mp4', i, 1, '2024-05-01 10:00:00', "
        "'2024-05-01 10:10:00', 600 FROM n";
    QCOMPARE(sqlite3_exec(raw, fill.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    // The output goes to a file: the test reads it a line at a time too.
    const QString out = profile.filePath(QStringLiteral("history.jsonl"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("USERPROFILE"), profile.path());
    // Under AddressSanitizer freed memory is held back (256 MB by default) and would count as resident.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("quarantine_size_mb=0"));
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(out);
    p.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"), {QStringLiteral("history")});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // Held whole, these rows took about 400 MB; printed as read, the program stays near its size
    // with an empty history.
    const long peak = childrenPeakKb();
    QVERIFY2(peak > 0 && peak < 128 * 1024, qPrintable(QStringLiteral("korvane-cli took %1 kB").arg(peak)));

    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    int lines = 0;
    QSet<qint64> sizes;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const auto row = nlohmann::json::parse(line.toStdString());
        QCOMPARE(row["nickname"], nlohmann::json("主播"));
        sizes.insert(row["filesize"].get<qint64>());
        ++lines;
    }
    QCOMPARE(lines, kRows);
    QCOMPARE(sizes.size(), kRows);
}

QTEST_GUILESS_MAIN(TestCliHistory)
#include "tst_cli_history.moc"
