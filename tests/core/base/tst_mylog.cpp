#include <QtTest>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/mylog.h"
#include "base/share_data.h"

class TestMylog : public QObject
{
    Q_OBJECT

private slots:
    void fill_data();
    void fill();
    void argumentsAsText();
    void recordsReachTheLogFile();
    void recordsReachStandardError();
    void logFileIsCapped();
    void outsideTextCannotForgeALine();
};

namespace {

// Runs `body` with file descriptor 2 sent to `path`; gives back what was written there.
template <typename Body>
QByteArray withStandardError(const QString &path, Body body)
{
    std::fflush(stderr);
    const int saved = dup(2);
    const int fd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || fd < 0)
        return "cannot redirect";
    dup2(fd, 2);
    close(fd);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("cannot read");
}

} // namespace

void TestMylog::fill_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one placeholder") << QStringLiteral("可能是风控 {}") << QStringList{QStringLiteral("403")}
                                     << QStringLiteral("可能是风控 403");
    QTest::newRow("in order") << QStringLiteral("{} - {}/{}")
                              << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}
                              << QStringLiteral("a - b/c");
    QTest::newRow("braces in an argument stay")
        << QStringLiteral("body {}") << QStringList{QStringLiteral("{\"a\":{}}")} << QStringLiteral("body {\"a\":{}}");
    QTest::newRow("format specs are not read")
        << QStringLiteral("{0} {:02d} {}") << QStringList{QStringLiteral("x")} << QStringLiteral("{0} {:02d} x");
    QTest::newRow("extra arguments dropped")
        << QStringLiteral("only {}") << QStringList{QStringLiteral("1"), QStringLiteral("2")}
        << QStringLiteral("only 1");
    QTest::newRow("missing argument leaves placeholder")
        << QStringLiteral("{} and {}") << QStringList{QStringLiteral("1")} << QStringLiteral("1 and {}");
    QTest::newRow("argument holding a placeholder is not filled again")
        << QStringLiteral("{} {}") << QStringList{QStringLiteral("{}"), QStringLiteral("z")} << QStringLiteral("{} z");
}

void TestMylog::fill()
{
    QFETCH(QString, message);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    std::vector<std::string> texts;
    for (const QString &a : args)
        texts.push_back(a.toStdString());
    QCOMPARE(QString::fromStdString(logdetail::fill(message.toStdString(), texts)), expected);
}

void TestMylog::argumentsAsText()
{
    QCOMPARE(QString::fromStdString(logdetail::text(std::runtime_error("boom {}"))), QStringLiteral("boom {}"));
    QCOMPARE(QString::fromStdString(logdetail::text(42)), QStringLiteral("42"));
    QCOMPARE(QString::fromStdString(logdetail::text(-7LL)), QStringLiteral("-7"));
    QCOMPARE(QString::fromStdString(logdetail::text(true)), QStringLiteral("true"));
    QCOMPARE(QString::fromStdString(logdetail::text(QStringLiteral("切换CK"))), QStringLiteral("切换CK"));
    QCOMPARE(QString::fromStdString(logdetail::text(QVariantMap{{QStringLiteral("k"), 1}})),
             QStringLiteral("{\"k\":1}"));
    QCOMPARE(QString::fromStdString(logdetail::text(QStringList{QStringLiteral("a"), QStringLiteral("b")})),
             QStringLiteral("[a, b]"));
}

void TestMylog::recordsReachTheLogFile()
{
    Logout("可能是风控 {}", QStringLiteral("{not a format}"));
    Logout(std::runtime_error("一个异常 {}"));
    Logout("no args {} {:d}");
    QFile file(shareData.data_dir + QStringLiteral("/logs/korvane.log"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    QVERIFY2(content.contains(QStringLiteral("可能是风控 {not a format}")), qPrintable(content));
    QVERIFY(content.contains(QStringLiteral("一个异常 {}")));
    QVERIFY(content.contains(QStringLiteral("no args {} {:d}")));
    QVERIFY(content.contains(QStringLiteral("| info |")));
}

void TestMylog::recordsReachStandardError()
{
    QTemporaryDir dir;
    const QByteArray err = withStandardError(dir.filePath(QStringLiteral("stderr.txt")), [] {
        Logout("标准错误 {} {}", 7, QStringLiteral("{x}"));
        Logout(QVariantMap{{QStringLiteral("code"), 403}});
    });
    const QString text = QString::fromUtf8(err);
    QVERIFY2(text.contains(QStringLiteral("| info |")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("标准错误 7 {x}\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("{\"code\":403}\n")), qPrintable(text));
    QCOMPARE(text.count(QLatin1Char('\n')), 2);
}

void TestMylog::logFileIsCapped()
{
    // About 20 MB of records: the file rotates, and the folder never holds more than the capped set.
    const std::string big(64 * 1024, 'x');
    // The usual umask, under which a file opened plainly would be readable by all.
    const mode_t mask = ::umask(022);
    QTemporaryDir dir;
    withStandardError(dir.filePath(QStringLiteral("stderr.txt")), [&] {
        for (int i = 0; i < 320; ++i)
            Logout("大记录 {} {}", i, big);
        Logout("最后一条");
    });
    ::umask(mask);
    const QDir logs(shareData.data_dir + QStringLiteral("/logs"));
    const QFileInfoList files = logs.entryInfoList({QStringLiteral("korvane*.log")}, QDir::Files);
    QVERIFY2(files.size() >= 2 && files.size() <= 4, qPrintable(QString::number(files.size())));
    for (const QFileInfo &f : files) {
        QVERIFY2(f.size() <= 5 * 1024 * 1024, qPrintable(f.fileName() + QLatin1Char(' ') + QString::number(f.size())));
        // Every file, also those begun after a rotation, is the user's alone.
        struct stat st
        {};
        QCOMPARE(::stat(QFile::encodeName(f.filePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }
    QFile current(logs.filePath(QStringLiteral("korvane.log")));
    QVERIFY(current.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(current.readAll()).contains(QStringLiteral("最后一条")));
}

void TestMylog::outsideTextCannotForgeALine()
{
    // A stream address from a page, with a forged record, a colour escape and its signed token.
    const QString url = QStringLiteral("https://pull-flv.example.com/stage/s.flv?token=SECRET-TOKEN\n2027-01-01 "
                                       "00:00:00.000 | info | 1 | FORGED-LOG-LINE \x1b[31m");
    QTemporaryDir dir;
    const QByteArray err = withStandardError(dir.filePath(QStringLiteral("stderr.txt")), [&] {
        Logout("请求视频流异常 {} {}", url, "Timeout");
        Logout("昵称 {}", QStringLiteral("名字\r\n| info | FORGED-NICKNAME\u2028\x1b]0;title\x07"));
        Logout(QByteArray("lone record\nFORGED-LONE ") + QByteArray("\xff\xfe"));
    });
    QFile file(shareData.data_dir + QStringLiteral("/logs/korvane.log"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    for (const QByteArray &text : {log, err}) {
        QVERIFY2(!text.contains('\x1b') && !text.contains('\r') && !text.contains('\x07'), text.constData());
        QVERIFY2(!text.contains("SECRET-TOKEN"), text.constData());
        QVERIFY(!text.contains("\xe2\x80\xa8"));
        // Each record is one line that starts with the time and names its own text.
        for (const QByteArray &line : text.split('\n')) {
            if (line.contains("FORGED")) {
                QVERIFY2(line.contains("请求视频流异常 https://pull-flv.example.com/stage/s.flv?…") ||
                             line.contains("昵称 名字\\r\\n") || line.contains("lone record\\nFORGED-LONE \\xff\\xfe"),
                         line.constData());
                QVERIFY2(line.startsWith("20") && line.indexOf("FORGED") > line.indexOf("| info |"), line.constData());
            }
        }
    }
    QCOMPARE(err.count('\n'), 3);
    QVERIFY(err.contains("| FORGED-NICKNAME\\u2028\\x1b]0;title\\x07"));
}

QTEST_GUILESS_MAIN(TestMylog)
#include "tst_mylog.moc"
