#include <QtTest>
#include <string>

#include "platform/json_text.h"

class TestJsonText : public QObject
{
    Q_OBJECT

private slots:
    void manyValues_data();
    void manyValues();
    void nesting_data();
    void nesting();
    void budget();
    void invalidTextStillFails();
};

namespace {

// `[item,item,...]` of about `bytes` bytes.
std::string listOf(const std::string &item, std::size_t bytes)
{
    std::string text = "[";
    text.reserve(bytes + item.size() + 2);
    while (text.size() < bytes) {
        if (text.size() > 1)
            text += ',';
        text += item;
    }
    text += ']';
    return text;
}

std::string repeated(const char *piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

void TestJsonText::manyValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<int>("size");

    constexpr std::size_t k16MiB = 16 * 1024 * 1024;
    // A parser whose cost grows with the square of the objects takes minutes on the first two.
    QTest::newRow("16 MiB of empty objects") << QByteArray::fromStdString(listOf("{}", k16MiB)) << false << 0;
    QTest::newRow("16 MiB of empty lists") << QByteArray::fromStdString(listOf("[]", k16MiB)) << false << 0;
    QTest::newRow("16 MiB of small numbers") << QByteArray::fromStdString(listOf("1", k16MiB)) << false << 0;
    QTest::newRow("200,000 empty objects") << QByteArray::fromStdString(listOf("{}", 600000)) << true << 200000;
    QTest::newRow("200,000 small objects")
        << QByteArray::fromStdString(listOf(R"({"a":1})", 1600000)) << true << 200000;
    // Big strings cost their text, not a value each.
    QTest::newRow("16 MiB in one string")
        << QByteArray::fromStdString("[\"" + std::string(k16MiB, 'x') + "\"]") << true << 1;
    QTest::newRow("braces inside a 16 MiB string")
        << QByteArray::fromStdString("[\"" + repeated("{},", 5 * 1024 * 1024) + "\"]") << true << 1;
}

void TestJsonText::manyValues()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, parses);
    QFETCH(int, size);

    const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
    if (!parses) {
        QVERIFY_EXCEPTION_THROWN(json_text::parse(view), json_text::Refused);
        return;
    }
    const nlohmann::json value = json_text::parse(view);
    QVERIFY(value.is_array());
    QCOMPARE(static_cast<int>(value.size()), size);
}

void TestJsonText::nesting_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parses");

    const int most = json_text::kMaxDepth;
    QTest::newRow("lists at the limit") << QByteArray::fromStdString(repeated("[", most) + repeated("]", most)) << true;
    QTest::newRow("lists one past the limit")
        << QByteArray::fromStdString(repeated("[", most + 1) + repeated("]", most + 1)) << false;
    QTest::newRow("objects at the limit")
        << QByteArray::fromStdString(repeated("{\"a\":", most - 1) + "{}" + repeated("}", most - 1)) << true;
    QTest::newRow("objects one past the limit")
        << QByteArray::fromStdString(repeated("{\"a\":", most) + "{}" + repeated("}", most)) << false;
    QTest::newRow("20 MiB of opening brackets") << QByteArray(20 * 1024 * 1024, '[') << false;
    QTest::newRow("brackets in a string do not nest")
        << QByteArray::fromStdString("[\"" + repeated("[{", 1000) + "\"]") << true;
    QTest::newRow("an escaped quote does not end the string")
        << QByteArray::fromStdString("[\"\\\"" + repeated("[", 1000) + "\"]") << true;
    QTest::newRow("an escaped backslash ends before the quote")
        << QByteArray::fromStdString("[\"\\\\\"," + repeated("[", most) + repeated("]", most) + "]") << false;
    QTest::newRow("closed lists side by side")
        << QByteArray::fromStdString("[" + repeated("[[[[[]]]]],", 1000) + "1]") << true;
}

void TestJsonText::nesting()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, parses);

    const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
    if (parses)
        QVERIFY(!json_text::parse(view).is_discarded());
    else
        QVERIFY_EXCEPTION_THROWN(json_text::parse(view), json_text::Refused);
}

void TestJsonText::budget()
{
    // The estimate grows with every value, and the budget given is the one applied.
    const std::string small = listOf("{}", 3000);
    const std::string large = listOf("{}", 6000);
    const std::size_t smallCost = json_text::checkShape(small);
    const std::size_t largeCost = json_text::checkShape(large);
    QVERIFY(smallCost > 1000 * 64);
    QVERIFY(largeCost > smallCost + 1000 * 64);
    QCOMPARE(json_text::checkShape(large, largeCost), largeCost);
    QVERIFY_EXCEPTION_THROWN(json_text::checkShape(large, largeCost - 1), json_text::Refused);
    QVERIFY_EXCEPTION_THROWN(json_text::checkShape(large, smallCost), json_text::Refused);
}

void TestJsonText::invalidTextStillFails()
{
    // What the shape check lets through is still parsed as JSON.
    for (const char *text : {"[1,", "{\"a\"}", "[\"open", "]]]]", "{} {}"})
        QVERIFY_EXCEPTION_THROWN(json_text::parse(text), nlohmann::json::parse_error);
}

QTEST_APPLESS_MAIN(TestJsonText)
#include "tst_json_text.moc"
