// Adding pasted lines one after the other: what each line comes to, and the one summary.
#include <QtTest>

#include "base/share_data.h"
#include "db/user_table.h"
#include "platform/add_streamer.h"
#include "platform_fixture.h"

namespace {

class CountingNotifier final : public ResolveNotifier
{
public:
    void notify(const QString &, const QString &text, Icon) override { texts << text; }
    QStringList texts;
};

QStringList storedNicknames()
{
    UserTable table;
    table.create_table();
    QStringList names;
    for (const QVariantList &row : table.select_all_data(UserTable::list_columns(), UserTable::list_condition))
        names << row.value(2).toString();
    return names;
}

} // namespace

class TestAddStreamer : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;

private slots:
    void initTestCase()
    {
        m_server = platform_fixture::startWithPool({"p11.douyinpic.com", "huyaimg.msstatic.com"});
        using fake::Reply;
        m_server->route("GET", "/614958372210", Reply::html(platform_fixture::fixtureText("live_room.html")),
                        "live.douyin.com");
        m_server->route("GET", "/700000000003", Reply::html("busy", 503), "live.douyin.com");
        m_server->route("GET", "/660000",
                        Reply::html(platform_fixture::fixtureOf("huya", "room_live.html").toStdString()),
                        "www.huya.com");
        m_server->route("GET", "/*", Reply::text("avatar"), "p11.douyinpic.com");
        m_server->route("GET", "/*", Reply::text("avatar"), "huyaimg.msstatic.com");
        const QString home = qEnvironmentVariable("KORVANE_TEST_HOME");
        QVERIFY2(!home.isEmpty() && shareData.db_name.startsWith(home + QLatin1Char('/')),
                 "run this test through ctest (it needs a throw-away profile folder)");
        QFile::remove(shareData.db_name);
    }

    void linesOfAPaste_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("one") << QStringLiteral("https://a") << QStringList{QStringLiteral("https://a")};
        QTest::newRow("blank lines and CRLF dropped")
            << QStringLiteral("\r\n https://a \r\n\r\n\thttps://b\n")
            << QStringList{QStringLiteral("https://a"), QStringLiteral("https://b")};
        QTest::newRow("only blanks") << QStringLiteral(" \n \n") << QStringList();
    }

    void linesOfAPaste()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(address_lines(text), lines);
    }

    void eachLineStoredOrTold()
    {
        QStringList known;
        CountingNotifier notifier;
        QList<AddLineResult> results;
        const QStringList lines = {
            QStringLiteral("7.95 复制打开抖音，看看【小鹿】 https://live.douyin.com/614958372210 xyz"),
            QStringLiteral("https://www.huya.com/660000"), QStringLiteral("https://live.douyin.com/614958372210"),
            QStringLiteral("https://live.douyin.com/700000000003"), QStringLiteral("随便写的字")};
        qint64 sort = 1000;
        for (const QString &line : lines)
            results << add_streamer_line(notifier, line, known, ++sort);
        QCOMPARE(results.size(), 5);
        QCOMPARE(results[0].outcome, AddLineResult::Outcome::Stored);
        QCOMPARE(results[1].outcome, AddLineResult::Outcome::Stored);
        QCOMPARE(results[1].info->platform, 2);
        QVERIFY(results[1].info->id > results[0].info->id);
        QCOMPARE(results[1].info->sort, qint64(1002));
        QCOMPARE(results[2].outcome, AddLineResult::Outcome::AlreadyThere);
        QCOMPARE(results[3].outcome, AddLineResult::Outcome::Refused);
        // The reason is the user's: the status's meaning, not the transport's own English.
        QVERIFY2(results[3].reason.contains(QStringLiteral("HTTP 503")), qPrintable(results[3].reason));
        QVERIFY2(results[3].reason.contains(QStringLiteral("平台服务器出错")), qPrintable(results[3].reason));
        QCOMPARE(results[4].outcome, AddLineResult::Outcome::Refused);
        QVERIFY(results[4].reason.startsWith(QStringLiteral("不支持的链接格式！\n")));
        QCOMPARE(known.size(), 2);
        QCOMPARE(storedNicknames().size(), 2);
        // Every refusal and the duplicate were told, with their reasons.
        QCOMPARE(notifier.texts.size(), 3);

        const QString summary = add_summary(results);
        QVERIFY2(summary.startsWith(QStringLiteral("已添加 2 个，已存在 1 个，未能添加 2 个。")), qPrintable(summary));
        QVERIFY(summary.contains(QStringLiteral("https://live.douyin.com/700000000003：获取主播信息失败！")));
        QVERIFY(summary.contains(QStringLiteral("随便写的字：不支持的链接格式！")));
    }
};

QTEST_GUILESS_MAIN(TestAddStreamer)
#include "tst_add_streamer.moc"
