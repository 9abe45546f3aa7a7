// A pull address from a page is outside text: what the log keeps of it when the stream cannot be had.

#include <QtTest>
#include <stdexcept>

#include "base/share_data.h"
#include "record/recording_session.h"

namespace {

// A pull address with a forged record, a colour escape and a signed token in its query.
const QString kForgedUrl = QStringLiteral("https://pull-flv.example.com/stage/s.flv?token=SECRET-TOKEN&expire=1\n"
                                          "2027-01-01 00:00:00.000 | info | 1 | FORGED-LOG-LINE \x1b[31m");

// An adapter whose stream request fails as `how` says.
class FailingStreams final : public LivePlatform
{
public:
    explicit FailingStreams(QString how) : m_how(std::move(how)) {}
    LookupResult getVideoInfo(const QString &) override { return {}; }
    LookupResult getUserInfoByUserHomepage(const QString &, const QString &) override { return {}; }
    int checkUrlValid(const QString &) override { return 0; }
    LookupResult getVideoInfoBySharelink(const QString &) override { return {}; }
    void changeCookie() override {}
    std::unique_ptr<net::StreamResponse> requestVideoStream(const QString &url) override
    {
        if (m_how == QLatin1String("throw"))
            throw std::runtime_error("could not reach " + url.toStdString());
        return nullptr;
    }
    QString get_unique_id(const QString &) override { return {}; }

private:
    QString m_how;
};

QByteArray logText()
{
    QFile file(shareData.data_dir + QStringLiteral("/logs/korvane.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestStreamAddressLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedStream_data();
    void failedStream();
};

void TestStreamAddressLog::initTestCase()
{
    const QString home = qEnvironmentVariable("KORVANE_TEST_HOME");
    QVERIFY2(!home.isEmpty() && shareData.data_dir.startsWith(home + QLatin1Char('/')),
             "run this test through ctest (it needs a throw-away profile folder)");
    QVERIFY(shareData.dataDirReady());
}

void TestStreamAddressLog::failedStream_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("no response") << QStringLiteral("null");
    // The error text carries the whole address too.
    QTest::newRow("request error") << QStringLiteral("throw");
}

void TestStreamAddressLog::failedStream()
{
    QFETCH(QString, how);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    UserInfo info(0);
    info.nickname = QStringLiteral("主播");
    FailingStreams platform(how);
    StopFlag stop;
    TaskSignals events{[](int, const QVariantList &) {}, [](int, const LogPayload &) {}, [] {}};
    const int before = logText().size();
    {
        RecordingSession session(std::make_shared<SharedUserInfo>(info), info.nickname, platform, stop, events);
        QCOMPARE(session.downloadVideo(folder.path(), kForgedUrl), ExitStatusCode::REQ_STREAM_FAILED);
        session.close();
    }
    const QByteArray written = logText().mid(before);
    const QList<QByteArray> lines = written.trimmed().split('\n');
    QVERIFY2(lines.size() == 1, written.constData());
    QVERIFY2(lines[0].contains("请求视频流异常 https://pull-flv.example.com/stage/s.flv?…"), written.constData());
    QVERIFY2(!written.contains("SECRET-TOKEN") && !written.contains("expire"), written.constData());
    QVERIFY2(!written.contains('\x1b'), written.constData());
    if (how == QLatin1String("null"))
        QVERIFY2(!written.contains("FORGED-LOG-LINE"), written.constData());
}

QTEST_GUILESS_MAIN(TestStreamAddressLog)
#include "tst_stream_address_log.moc"
