#include <stdexcept>

#include <QtTest>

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
};

void TestMylog::fill_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one placeholder") << QStringLiteral("可能是风控 {}") << QStringList{QStringLiteral("403")}
                                     << QStringLiteral("可能是风控 403");
    QTest::newRow("in order") << QStringLiteral("{} - {}/{}") << QStringList{QStringLiteral("a"), QStringLiteral("b"),
                                                                            QStringLiteral("c")}
                              << QStringLiteral("a - b/c");
    QTest::newRow("braces in an argument stay")
        << QStringLiteral("body {}") << QStringList{QStringLiteral("{\"a\":{}}")} << QStringLiteral("body {\"a\":{}}");
    QTest::newRow("format specs are not read")
        << QStringLiteral("{0} {:02d} {}") << QStringList{QStringLiteral("x")} << QStringLiteral("{0} {:02d} x");
    QTest::newRow("extra arguments dropped")
        << QStringLiteral("only {}") << QStringList{QStringLiteral("1"), QStringLiteral("2")} << QStringLiteral("only 1");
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

QTEST_GUILESS_MAIN(TestMylog)
#include "tst_mylog.moc"
