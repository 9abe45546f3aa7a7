#include <QtTest>

#include "db/user_table.h"
#include "platform/live_platform.h"
#include "platform/user_info.h"

namespace {

// An adapter whose every lookup gives `record`: what a page of the platform would have named.
class PageOf final : public LivePlatform
{
public:
    explicit PageOf(UserInfo record) : m_record(std::move(record)) {}
    LookupResult getVideoInfo(const QString &) override
    {
        return lookup([this] { return LookupResult(m_record, QString()); });
    }
    LookupResult getUserInfoByUserHomepage(const QString &, const QString &) override { return getVideoInfo({}); }
    int checkUrlValid(const QString &) override { return 0; }
    LookupResult getVideoInfoBySharelink(const QString &) override { return getVideoInfo({}); }
    void changeCookie() override {}
    std::unique_ptr<net::StreamResponse> requestVideoStream(const QString &) override { return nullptr; }
    QString get_unique_id(const QString &) override { return {}; }

private:
    UserInfo m_record;
};

QString repeated(const QString &piece, int times)
{
    QString out;
    out.reserve(piece.size() * times);
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

class TestStoredTexts : public QObject
{
    Q_OBJECT

private slots:
    void capped_data();
    void capped();
    void lookupRecordIsCapped();
    void storedRowIsCapped();

private:
    QTemporaryDir m_dir;
};

void TestStoredTexts::capped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short") << QStringLiteral("主播") << 256 << QStringLiteral("主播");
    QTest::newRow("at the limit") << repeated(QStringLiteral("a"), 256) << 256 << repeated(QStringLiteral("a"), 256);
    QTest::newRow("one past") << repeated(QStringLiteral("名"), 257) << 256 << repeated(QStringLiteral("名"), 256);
    // U+1F600 is two code units: it is kept whole or left out, never halved.
    QTest::newRow("surrogate pair at the cut") << (repeated(QStringLiteral("a"), 255) + QStringLiteral("\U0001F600"))
                                               << 256 << repeated(QStringLiteral("a"), 255);
    QTest::newRow("surrogate pair before the cut")
        << (repeated(QStringLiteral("a"), 254) + QStringLiteral("\U0001F600b")) << 256
        << (repeated(QStringLiteral("a"), 254) + QStringLiteral("\U0001F600"));
}

void TestStoredTexts::capped()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    QCOMPARE(text_limits::capped(text, limit), expected);
}

void TestStoredTexts::lookupRecordIsCapped()
{
    UserInfo page(0);
    page.nickname = repeated(QStringLiteral("长"), 1000000);
    page.room_title = repeated(QStringLiteral("题"), 1000000);
    page.remark = repeated(QStringLiteral("r"), 5000);
    page.sec_uid = QStringLiteral("MS4wLjABAAAA");
    PageOf adapter(page);
    const LookupResult result = adapter.getVideoInfo(QString());
    QVERIFY(result.first);
    QCOMPARE(result.first->nickname, repeated(QStringLiteral("长"), text_limits::kNickname));
    QCOMPARE(result.first->room_title, repeated(QStringLiteral("题"), text_limits::kTitle));
    QCOMPARE(result.first->remark, repeated(QStringLiteral("r"), text_limits::kRemark));
    QCOMPARE(result.first->sec_uid, page.sec_uid);
}

void TestStoredTexts::storedRowIsCapped()
{
    QVERIFY(m_dir.isValid());
    const QString db = m_dir.filePath(QStringLiteral("data.db"));
    UserTable users(db);
    users.create_table();
    UserInfo info(0);
    info.nickname = repeated(QStringLiteral("n"), 300000);
    info.user_id = QStringLiteral("7");
    info.sec_uid = repeated(QStringLiteral("s"), 400);
    const std::optional<qint64> id = users.insertStreamer(info);
    QVERIFY(id);
    users.update_data({{QStringLiteral("remark"), repeated(QStringLiteral("备"), 10000)}},
                      {QStringLiteral("id"), QVariant::fromValue<qint64>(*id)});
    const QList<QVariantList> rows =
        users.select_all_data({QStringLiteral("nickname"), QStringLiteral("remark"), QStringLiteral("sec_uid")});
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][0].toString(), repeated(QStringLiteral("n"), text_limits::kNickname));
    QCOMPARE(rows[0][1].toString(), repeated(QStringLiteral("备"), text_limits::kRemark));
    // Ids are not texts a person writes: they stay as they are.
    QCOMPARE(rows[0][2].toString(), info.sec_uid);
    // A later name from the page is cut the same way.
    users.update_data({{QStringLiteral("nickname"), repeated(QStringLiteral("m"), 5000)}},
                      {QStringLiteral("userid"), QStringLiteral("7")});
    QCOMPARE(users.select_all_data({QStringLiteral("nickname")}).value(0).value(0).toString(),
             repeated(QStringLiteral("m"), text_limits::kNickname));
}

QTEST_GUILESS_MAIN(TestStoredTexts)
#include "tst_stored_texts.moc"
