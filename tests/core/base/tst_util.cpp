#include <QtTest>

#include "base/util.h"

class TestUtil : public QObject
{
    Q_OBJECT

private slots:
    void keepAlphanumericAndChinese_data();
    void keepAlphanumericAndChinese();
    void convertBytesToUnit_data();
    void convertBytesToUnit();
    void currentTimeFormat();
    void convertTime_data();
    void convertTime();
    void convertTimeExtremes();
    void convertTimeReal_data();
    void convertTimeReal();
    void secUidByUrl_data();
    void secUidByUrl();
    void okButtonStyle();
    void pathNames_data();
    void pathNames();
    void textForLog_data();
    void textForLog();
    void escapeForLog();
    void addressForLog_data();
    void addressForLog();
    void withoutAddressQueries_data();
    void withoutAddressQueries();
    void replaceAll_data();
    void replaceAll();
    void replaceAllOnFourMegabytes();
};

void TestUtil::keepAlphanumericAndChinese_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("emoji and punctuation only") << QStringLiteral("😀🎉!!，。 ~") << QString();
    QTest::newRow("latin and chinese with spaces") << QStringLiteral("Tom 小明 123") << QStringLiteral("Tom小明123");
    QTest::newRow("range bounds kept") << QStringLiteral("\u4E00\u9FA5") << QStringLiteral("\u4E00\u9FA5");
    QTest::newRow("just outside the range") << QStringLiteral("\u4DFF\u9FA6\u9FFF") << QString();
    QTest::newRow("full-width letters dropped") << QStringLiteral("ＡＢ１ab") << QStringLiteral("ab");
    QTest::newRow("accented letters dropped") << QStringLiteral("café") << QStringLiteral("caf");
    QTest::newRow("extension B ideograph dropped") << QStringLiteral("a\U00020000b") << QStringLiteral("ab");
    QTest::newRow("path characters dropped") << QStringLiteral("../a/b\\c:d") << QStringLiteral("abcd");
}

void TestUtil::keepAlphanumericAndChinese()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(keep_alphanumeric_and_chinese(input), expected);
}

void TestUtil::convertBytesToUnit_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << quint64(0) << QStringLiteral("0 KB");
    QTest::newRow("one byte") << quint64(1) << QStringLiteral("0.0 KB");
    QTest::newRow("51 rounds down") << quint64(51) << QStringLiteral("0.0 KB");
    QTest::newRow("52 rounds up") << quint64(52) << QStringLiteral("0.1 KB");
    QTest::newRow("256 is 0.25, half to even") << quint64(256) << QStringLiteral("0.2 KB");
    QTest::newRow("768 is 0.75, half to even") << quint64(768) << QStringLiteral("0.8 KB");
    QTest::newRow("1024") << quint64(1024) << QStringLiteral("1.0 KB");
    QTest::newRow("1536") << quint64(1536) << QStringLiteral("1.5 KB");
    QTest::newRow("unit chosen before rounding, KB") << quint64(1048575) << QStringLiteral("1024.0 KB");
    QTest::newRow("1 MB") << quint64(1048576) << QStringLiteral("1.0 MB");
    QTest::newRow("unit chosen before rounding, MB") << quint64(1073741823) << QStringLiteral("1024.0 MB");
    QTest::newRow("1 GB") << quint64(1073741824) << QStringLiteral("1.0 GB");
    QTest::newRow("5 TiB") << quint64(5) * 1024 * 1024 * 1024 * 1024 << QStringLiteral("5120.0 GB");
    QTest::newRow("largest value") << quint64(18446744073709551615ULL) << QStringLiteral("17179869184.0 GB");
}

void TestUtil::convertBytesToUnit()
{
    QFETCH(quint64, size);
    QFETCH(QString, expected);
    QCOMPARE(convert_bytes_to_unit(size), expected);
}

void TestUtil::currentTimeFormat()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString now = getCurrentTime();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$")).match(now).hasMatch(),
             qPrintable(now));
    const QDateTime parsed = QDateTime::fromString(now, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(parsed.isValid());
    QVERIFY(parsed >= before.addMSecs(-before.time().msec()) && parsed <= after);
}

void TestUtil::convertTime_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << qint64(0) << QStringLiteral("0:00:00");
    QTest::newRow("59") << qint64(59) << QStringLiteral("0:00:59");
    QTest::newRow("60") << qint64(60) << QStringLiteral("0:01:00");
    QTest::newRow("one hour") << qint64(3600) << QStringLiteral("1:00:00");
    QTest::newRow("last second of a day") << qint64(86399) << QStringLiteral("23:59:59");
    QTest::newRow("past a day") << qint64(90061) << QStringLiteral("25:01:01");
    QTest::newRow("hundred hours") << qint64(360000) << QStringLiteral("100:00:00");
}

void TestUtil::convertTimeExtremes()
{
    QCOMPARE(convert_time(qint64(-5)), QStringLiteral("0:00:00"));
    QCOMPARE(convert_time(std::numeric_limits<std::int64_t>::max()), QStringLiteral("2562047788015215:30:07"));
    // Beyond the largest signed value an unsigned duration stays at that value, never wraps to 0.
    QCOMPARE(convert_time(std::numeric_limits<quint64>::max()), QStringLiteral("2562047788015215:30:07"));
}

void TestUtil::convertTime()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, expected);
    QCOMPARE(convert_time(static_cast<std::int64_t>(seconds)), expected);
    // The same through the integer types callers hold (the database gives qlonglong).
    QCOMPARE(convert_time(qlonglong(seconds)), expected);
    QCOMPARE(convert_time(static_cast<int>(seconds)), expected);
    QCOMPARE(convert_time(static_cast<quint32>(seconds)), expected);
    QCOMPARE(convert_time(static_cast<quint64>(seconds)), expected);
}

void TestUtil::convertTimeReal_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");
    QTest::newRow("59.9 truncates") << 59.9 << QStringLiteral("0:00:59");
    QTest::newRow("3599.99") << 3599.99 << QStringLiteral("0:59:59");
    QTest::newRow("90061.5") << 90061.5 << QStringLiteral("25:01:01");
    QTest::newRow("not a number") << std::nan("") << QStringLiteral("0:00:00");
}

void TestUtil::convertTimeReal()
{
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(convert_time(seconds), expected);
}

void TestUtil::secUidByUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("expected");
    QTest::newRow("homepage") << QStringLiteral("https://www.douyin.com/user/abc") << true << QStringLiteral("abc");
    QTest::newRow("query kept") << QStringLiteral("https://x.com/u/abc?x=1") << true << QStringLiteral("abc?x=1");
    QTest::newRow("fragment kept") << QStringLiteral("https://x.com/u/abc#top") << true << QStringLiteral("abc#top");
    QTest::newRow("no slash at all") << QStringLiteral("abc") << true << QStringLiteral("abc");
    QTest::newRow("trailing slash") << QStringLiteral("https://www.douyin.com/user/") << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
    QTest::newRow("only a slash") << QStringLiteral("/") << false << QString();
}

void TestUtil::secUidByUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, present);
    QFETCH(QString, expected);
    const auto result = get_sec_uid_by_url(url);
    QCOMPARE(result.has_value(), present);
    if (present)
        QCOMPARE(*result, expected);
}

void TestUtil::okButtonStyle()
{
    const QString style = get_style_by_okbtn();
    QVERIFY(style.contains(QStringLiteral("QPushButton{background-color:#07c160;color:#ffffff;}")));
    QVERIFY(style.contains(QStringLiteral("QPushButton:hover{background-color:#09d66c;}")));
    QVERIFY(style.contains(QStringLiteral("QPushButton:pressed{background-color:#07b058;}")));
}

void TestUtil::pathNames_data()
{
    // A name from a platform, whether it may stand as it is, and what the folder uses instead.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("safe");
    QTest::addColumn<QString>("cleaned");
    auto row = [](const char *tag, const QString &name, bool safe, const QString &cleaned) {
        QTest::newRow(tag) << name << safe << cleaned;
    };
    row("digits", QStringLiteral("96582746153049"), true, QStringLiteral("96582746153049"));
    row("Douyin number with dot and underscore", QStringLiteral("lulu_0.9"), true, QStringLiteral("lulu_0.9"));
    row("Chinese nickname", QStringLiteral("小鹿丫Lulu"), true, QStringLiteral("小鹿丫Lulu"));
    row("spaces and emoji", QStringLiteral("a b 😀"), true, QStringLiteral("a b 😀"));
    row("single dot inside", QStringLiteral("a.b"), true, QStringLiteral("a.b"));
    row("reserved name inside a longer one", QStringLiteral("CONSOLE"), true, QStringLiteral("CONSOLE"));
    row("COM without digit", QStringLiteral("COM"), true, QStringLiteral("COM"));
    row("empty", QString(), false, QString());
    row("slash", QStringLiteral("a/b"), false, QStringLiteral("ab"));
    row("backslash", QStringLiteral("a\\b"), false, QStringLiteral("ab"));
    row("parent folder", QStringLiteral(".."), false, QString());
    row("parent folder inside", QStringLiteral("../../config"), false, QStringLiteral("config"));
    row("dots inside", QStringLiteral("a..b"), false, QStringLiteral("ab"));
    row("drive colon", QStringLiteral("C:x"), false, QStringLiteral("Cx"));
    row("stream colon", QStringLiteral("a:zone"), false, QStringLiteral("azone"));
    row("NUL", QStringLiteral("a") + QChar(0) + QStringLiteral("b"), false, QStringLiteral("ab"));
    row("line feed", QStringLiteral("a\nb"), false, QStringLiteral("ab"));
    row("DEL", QStringLiteral("a\x7f"), false, QStringLiteral("a"));
    row("C1 control", QStringLiteral("a\u0085b"), false, QStringLiteral("ab"));
    row("CON", QStringLiteral("CON"), false, QStringLiteral("CON_"));
    row("con in lower case", QStringLiteral("con"), false, QStringLiteral("con_"));
    row("NUL with an extension", QStringLiteral("nul.jpg"), false, QStringLiteral("nuljpg"));
    row("PRN", QStringLiteral("PRN"), false, QStringLiteral("PRN_"));
    row("AUX with trailing spaces", QStringLiteral("AUX  "), false, QStringLiteral("AUX_"));
    row("COM1", QStringLiteral("COM1"), false, QStringLiteral("COM1_"));
    row("LPT9", QStringLiteral("lpt9.txt"), false, QStringLiteral("lpt9txt"));
    row("COM superscript one", QStringLiteral("COM\u00B9"), false, QStringLiteral("COM"));
    row("only punctuation", QStringLiteral("../:"), false, QString());
}

void TestUtil::pathNames()
{
    QFETCH(QString, name);
    QFETCH(bool, safe);
    QFETCH(QString, cleaned);
    QCOMPARE(is_safe_path_name(name), safe);
    const QString result = safe_path_name(name);
    QCOMPARE(result, cleaned);
    QVERIFY(result.isEmpty() || is_safe_path_name(result));
}

void TestUtil::textForLog_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("short") << QByteArray("abc") << QByteArray("abc（共 3 字节）");
    QTest::newRow("exactly 4 KiB") << QByteArray(4096, 'x') << (QByteArray(4096, 'x') + "（共 4096 字节）");
    QTest::newRow("20 MiB") << QByteArray(20 << 20, 'y') << (QByteArray(4096, 'y') + "…（共 20971520 字节）");
    // Byte 4096 is the last of a three-byte character: the whole character goes.
    const QByteArray cut = QByteArray(4094, 'z') + "鹿" + "tail";
    QTest::newRow("cut inside a character") << cut << (QByteArray(4094, 'z') + "…（共 4101 字节）");

    // Nothing of the page may break the line or reach the terminal as a control sequence.
    QTest::newRow("line breaks and a tab") << QByteArray("a\nb\r\nc\td") << QByteArray("a\\nb\\r\\nc\\td（共 8 字节）");
    QTest::newRow("terminal escape") << QByteArray("\x1b[31mred\x1b[0m\x07")
                                     << QByteArray("\\x1b[31mred\\x1b[0m\\x07（共 13 字节）");
    QTest::newRow("NUL and DEL") << QByteArray("a\0b\x7f", 4) << QByteArray("a\\x00b\\x7f（共 4 字节）");
    QTest::newRow("C1 control (CSI)") << QByteArray("x\xc2\x9b"
                                                    "2J")
                                      << QByteArray("x\\u009b2J（共 5 字节）");
    QTest::newRow("line and paragraph separators") << QByteArray("a\xe2\x80\xa8"
                                                                 "b\xe2\x80\xa9")
                                                   << QByteArray("a\\u2028b\\u2029（共 8 字节）");
    QTest::newRow("Chinese and symbols kept")
        << QByteArray("直播 “夜聊” ©") << QByteArray("直播 “夜聊” ©（共 22 字节）");
    QTest::newRow("bytes that are not UTF-8") << QByteArray("a\xff\x80"
                                                            "b")
                                              << QByteArray("a\\xff\\x80b（共 4 字节）");
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xc0\\xaf（共 2 字节）");
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xed\\xa0\\x80（共 3 字节）");
    QTest::newRow("sequence cut short at the end") << QByteArray("a\xe7\x9b") << QByteArray("a\\xe7\\x9b（共 3 字节）");
    QByteArray escapedRun;
    for (int i = 0; i < 4093; ++i)
        escapedRun += "\\x80";
    QTest::newRow("4 KiB of continuation bytes: cut at most three back")
        << QByteArray(5000, '\x80') << (escapedRun + "…（共 5000 字节）");
    QTest::newRow("escapes only within the kept part")
        << (QByteArray(4095, 'q') + "\n" + QByteArray(10, '\n')) << (QByteArray(4095, 'q') + "\\n…（共 4106 字节）");
}

void TestUtil::escapeForLog()
{
    // A service's id in a log line: escaped as text_for_log escapes, without a length after it.
    QCOMPARE(escape_for_log("ks-1"), std::string("ks-1"));
    QCOMPARE(escape_for_log("a\nb\x1b[2J"), std::string("a\\nb\\x1b[2J"));
    QCOMPARE(escape_for_log(std::string(5000, 'x')).size(), std::size_t(5000));
}

void TestUtil::addressForLog_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("no query") << QByteArray("https://live.douyin.com/123") << QByteArray("https://live.douyin.com/123");
    QTest::newRow("signed stream address")
        << QByteArray("https://pull-flv.example.com/stage/stream.flv?expire=1&sign=SECRET&token=SECRET")
        << QByteArray("https://pull-flv.example.com/stage/stream.flv?…");
    QTest::newRow("fragment") << QByteArray("https://a.example/p#t=SECRET") << QByteArray("https://a.example/p?…");
    QTest::newRow("user part") << QByteArray("https://user:SECRET@a.example/p") << QByteArray("https://a.example/p");
    QTest::newRow("@ in the path is no user part")
        << QByteArray("https://a.example/p@q") << QByteArray("https://a.example/p@q");
    QTest::newRow("a path with a query") << QByteArray("/api/cookies?key=SECRET") << QByteArray("/api/cookies?…");
    QTest::newRow("line break in the query")
        << QByteArray("https://a.example/s.flv?token=SECRET\n… | FORGED-LOG-LINE \x1b[31m")
        << QByteArray("https://a.example/s.flv?…");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestUtil::addressForLog()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(address_for_log(url.toStdString())), expected);
}

void TestUtil::withoutAddressQueries_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("text without addresses") << QByteArray("时间 12:30 a:b") << QByteArray("时间 12:30 a:b");
    QTest::newRow("an address among words") << QByteArray("请求视频流异常 https://a.example/s.flv?token=SECRET Timeout")
                                            << QByteArray("请求视频流异常 https://a.example/s.flv?… Timeout");
    QTest::newRow("two addresses") << QByteArray("from http://a/x?k=1 to rtmp://b/y#f")
                                   << QByteArray("from http://a/x?… to rtmp://b/y?…");
    QTest::newRow("in quotes") << QByteArray("{\"url\":\"https://a/x?sign=SECRET\",\"n\":1}")
                               << QByteArray("{\"url\":\"https://a/x?…\",\"n\":1}");
    QTest::newRow("as JSON writes it") << QByteArray("\"https:\\/\\/a\\/s.flv?token=SECRET\\u0026x=1\"")
                                       << QByteArray("\"https:\\/\\/a\\/s.flv?…\"");
    QTest::newRow("an escaped quote ends the address") << QByteArray(R"({\"u\":\"https://a/s?t=SECRET\",\"n\":1})")
                                                       << QByteArray(R"({\"u\":\"https://a/s?…\",\"n\":1})");
    QTest::newRow("a control character ends the address")
        << QByteArray("https://a/s?t=SECRET\n| FORGED") << QByteArray("https://a/s?…\n| FORGED");
    QTest::newRow("no scheme before ://") << QByteArray("x ://a?b") << QByteArray("x ://a?b");
    QTest::newRow("address without a query") << QByteArray("at https://a/b.") << QByteArray("at https://a/b.");
}

void TestUtil::withoutAddressQueries()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(without_address_queries(text.toStdString())), expected);
}

void TestUtil::replaceAll_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("every occurrence") << QByteArray("a:undefined,b:undefined,") << QByteArray(":undefined,")
                                      << QByteArray(":null,") << QByteArray("a:null,b:null,");
    QTest::newRow("left to right, no overlaps")
        << QByteArray("aaaaa") << QByteArray("aa") << QByteArray("b") << QByteArray("bba");
    QTest::newRow("replacement not searched again")
        << QByteArray("xax") << QByteArray("a") << QByteArray("aa") << QByteArray("xaax");
    QTest::newRow("longer replacement at both ends")
        << QByteArray("\"mid\"") << QByteArray("\"") << QByteArray("\\\"") << QByteArray("\\\"mid\\\"");
    QTest::newRow("no occurrence") << QByteArray("plain") << QByteArray("zz") << QByteArray("y") << QByteArray("plain");
    QTest::newRow("empty text") << QByteArray() << QByteArray("a") << QByteArray("b") << QByteArray();
    QTest::newRow("empty pattern changes nothing")
        << QByteArray("abc") << QByteArray() << QByteArray("x") << QByteArray("abc");
    QTest::newRow("removal") << QByteArray("a--b--") << QByteArray("--") << QByteArray() << QByteArray("ab");
    QTest::newRow("NUL bytes kept") << QByteArray("a\0b\0", 4) << QByteArray("b") << QByteArray("c")
                                    << QByteArray("a\0c\0", 4);
}

void TestUtil::replaceAll()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, expected);
    const auto sv = [](const QByteArray &b) {
        return std::string_view(b.constData(), static_cast<std::size_t>(b.size()));
    };
    QCOMPARE(QByteArray::fromStdString(replace_all(sv(text), sv(from), sv(to))), expected);
}

void TestUtil::replaceAllOnFourMegabytes()
{
    // 4 MiB of escaped quotes: one pass, where replacing in place moved the rest of the text at
    // every occurrence.
    const std::string text = [] {
        std::string t;
        for (int i = 0; i < (2 << 20); ++i)
            t += "\\\"";
        return t;
    }();
    const std::string out = replace_all(text, "\\\"", "\"");
    QCOMPARE(out.size(), std::size_t(2 << 20));
    QCOMPARE(out.find_first_not_of('"'), std::string::npos);
}

void TestUtil::textForLog()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(text_for_log(text.toStdString())), expected);
}

QTEST_GUILESS_MAIN(TestUtil)
#include "tst_util.moc"
