#include <QtTest>
#include <atomic>
#include <thread>

#include "crypto/codec.h"
#include "service_process.h"
#include "silent_listener.h"
#include "test_wait.h"
#include "update/update_params.h"
#include "update/version_check.h"

class TestVersionCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void isNewer_data();
    void isNewer();
    void paramsText_data();
    void paramsText();
    void paramsRoundTrip();
    void check_data();
    void check();
    void badAnswers_data();
    void badAnswers();
    void serviceAway();
    void serviceSilent();

private:
    QString m_versionFile;
    PoolService m_service;
};

void TestVersionCheck::initTestCase()
{
    m_versionFile = m_service.filePath(QStringLiteral("version.json"));
    QVERIFY(writeFileAtomically(m_versionFile, "{}"));
    QVERIFY(m_service.startWithPool("[[]]", {QStringLiteral("--version-file"), m_versionFile}));
}

void TestVersionCheck::init()
{
    m_service.mapServiceAddress();
}

void TestVersionCheck::isNewer_data()
{
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("newer");
    QTest::newRow("1.3 > 1.2") << QStringLiteral("1.3") << QStringLiteral("1.2") << true;
    QTest::newRow("1.10 is not > 1.2") << QStringLiteral("1.10") << QStringLiteral("1.2") << false;
    QTest::newRow("same") << QStringLiteral("1.2") << QStringLiteral("1.2") << false;
    QTest::newRow("older") << QStringLiteral("1.1") << QStringLiteral("1.2") << false;
    QTest::newRow("longer with the same start") << QStringLiteral("1.2.1") << QStringLiteral("1.2") << true;
    QTest::newRow("2 > 1.9") << QStringLiteral("2") << QStringLiteral("1.9") << true;
    QTest::newRow("empty") << QString() << QStringLiteral("1.2") << false;
    // Code point order, not UTF-16 order: U+1F600 (a surrogate pair) comes after U+FF10.
    QTest::newRow("above the BMP") << QString::fromUcs4(U"1.\U0001F600") << QString::fromUcs4(U"1.\uFF10") << true;
}

void TestVersionCheck::isNewer()
{
    QFETCH(QString, offered);
    QFETCH(QString, local);
    QFETCH(bool, newer);
    QCOMPARE(is_newer_version(offered, local), newer);
}

void TestVersionCheck::paramsText_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("plain") << QStringLiteral("Korvane-1.3.exe")
                           << QByteArray(R"({"fileurl": "https://s.example/s/1", "filename": "Korvane-1.3.exe", )"
                                         R"("filepath": "", "sign": "0123456789abcdef0123456789abcdef"})");
    QTest::newRow("chinese") << QStringLiteral("新版安装包-1.3.exe")
                             << QByteArray(R"({"fileurl": "https://s.example/s/1", "filename": "新版安装包-1.3.exe", )"
                                           R"("filepath": "", "sign": "0123456789abcdef0123456789abcdef"})");
    QTest::newRow("escapes") << QStringLiteral("a\"b\\c\nd\x01.exe")
                             << QByteArray(
                                    R"({"fileurl": "https://s.example/s/1", "filename": "a\"b\\c\nd\u0001.exe", )"
                                    R"("filepath": "", "sign": "0123456789abcdef0123456789abcdef"})");
}

void TestVersionCheck::paramsText()
{
    QFETCH(QString, filename);
    QFETCH(QByteArray, json);
    UpdateParams params{QStringLiteral("https://s.example/s/1"),
                        filename,
                        QString(),
                        QStringLiteral("0123456789abcdef0123456789abcdef"),
                        QString(),
                        QString()};
    QCOMPARE(update_params_json(params), json);
    const QString text = make_update_params(params);
    QCOMPARE(text.toLatin1(), json.toBase64());
    QVERIFY(!text.contains(QLatin1Char('\n')));
}

void TestVersionCheck::paramsRoundTrip()
{
    const UpdateParams params{QStringLiteral("https://s.example/s/中"),
                              QStringLiteral("新版本 \"1.3\".exe"),
                              QString(),
                              QStringLiteral("ffffffffffffffffffffffffffffffff"),
                              QStringLiteral("1.3"),
                              QStringLiteral("c2lnbmF0dXJl")};
    const auto back = parse_update_params(make_update_params(params));
    QVERIFY(back);
    QCOMPARE(back->fileurl, params.fileurl);
    QCOMPARE(back->filename, params.filename);
    QCOMPARE(back->filepath, QString());
    QCOMPARE(back->sign, params.sign);
    QCOMPARE(back->ver, params.ver);
    QCOMPARE(back->signature, params.signature);
    QVERIFY(!parse_update_params(QStringLiteral("not base64")));
    QVERIFY(!parse_update_params(QString::fromLatin1(QByteArray(R"({"fileurl": "x"})").toBase64())));
}

void TestVersionCheck::check_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("filename");  // of the update parameters, with code 200
    QTest::addColumn<QString>("msg");       // otherwise
    QTest::addColumn<QByteArray>("params"); // the exact JSON inside the update parameters, with code 200

    const QByteArray offer = R"({"ver": "%1", "download_url": "https://share.example/s/k13", "filename": "%2", )"
                             R"("sign": "9e107d9d372bb6826bd81d3542a419d6", "msg": "已是最新版本"})";
    const QByteArray params = R"({"fileurl": "https://share.example/s/k13", "filename": "%2", "filepath": "", )"
                              R"("sign": "9e107d9d372bb6826bd81d3542a419d6"})";
    QTest::newRow("1.3 offered") << QByteArray(offer).replace("%1", "1.3").replace("%2", "Korvane-1.3.exe") << 200
                                 << QStringLiteral("Korvane-1.3.exe") << QString()
                                 << QByteArray(params).replace("%2", "Korvane-1.3.exe");
    QTest::newRow("1.3 as a number") << QByteArray(R"({"ver": 1.3, "download_url": "u", "filename": "f", "sign": "s"})")
                                     << 200 << QStringLiteral("f") << QString()
                                     << QByteArray(R"({"fileurl": "u", "filename": "f", "filepath": "", "sign": "s"})");
    QTest::newRow("chinese file name") << QByteArray(offer).replace("%1", "1.3").replace("%2", "Korvane 新版本.exe")
                                       << 200 << QStringLiteral("Korvane 新版本.exe") << QString()
                                       << QByteArray(params).replace("%2", "Korvane 新版本.exe");
    QTest::newRow("1.10 is not newer") << QByteArray(offer).replace("%1", "1.10").replace("%2", "K.exe")
                                       << kNoNewerVersionCode << QString() << QStringLiteral("已是最新版本")
                                       << QByteArray();
    QTest::newRow("same version, no msg")
        << QByteArray(R"({"ver": "1.2", "download_url": "u", "filename": "f", "sign": "s"})") << kNoNewerVersionCode
        << QString() << QStringLiteral("当前已是最新版本") << QByteArray();
    QTest::newRow("code 404") << QByteArray(R"({"code": 404, "msg": "暂无新版本"})") << 404 << QString()
                              << QStringLiteral("暂无新版本") << QByteArray();
    QTest::newRow("code 500 with a numeric msg")
        << QByteArray(R"({"code": 500, "msg": 7})") << 500 << QString() << QStringLiteral("7") << QByteArray();
}

void TestVersionCheck::check()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    QFETCH(QString, filename);
    QFETCH(QString, msg);
    QFETCH(QByteArray, params);
    QVERIFY(writeFileAtomically(m_versionFile, answer));

    const auto [gotCode, text] = check_new_version(QStringLiteral("1.2"));
    QCOMPARE(gotCode, code);
    if (code != 200) {
        QCOMPARE(text, msg);
        return;
    }
    // Byte for byte: members in order, ", " and ": ", non-ASCII as itself, Base64 on one line.
    QCOMPARE(text.toLatin1(), params.toBase64());
    const QByteArray json = crypto::base64Decode(text.toLatin1());
    QCOMPARE(json, params);
    QVERIFY(crypto::isValidUtf8(json));
    QVERIFY(!json.contains("\\u"));
    QVERIFY(json.contains(filename.toUtf8()));
    QVERIFY(json.startsWith("{\"fileurl\": \""));
    const auto parsed = parse_update_params(text);
    QVERIFY(parsed);
    QCOMPARE(parsed->filename, filename);
    QCOMPARE(parsed->filepath, QString());
}

void TestVersionCheck::badAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("code 200 without ver") << QByteArray(R"({"download_url": "u", "filename": "f", "sign": "s"})");
    QTest::newRow("newer without download_url") << QByteArray(R"({"ver": "1.3", "filename": "f", "sign": "s"})");
    QTest::newRow("newer without sign") << QByteArray(R"({"ver": "1.3", "download_url": "u", "filename": "f"})");
    QTest::newRow("filename not text") << QByteArray(
        R"({"ver": "1.3", "download_url": "u", "filename": 3, "sign": "s"})");
    QTest::newRow("code 404 without msg") << QByteArray(R"({"code": 404})");
}

void TestVersionCheck::badAnswers()
{
    QFETCH(QByteArray, answer);
    QVERIFY(writeFileAtomically(m_versionFile, answer));
    QVERIFY_EXCEPTION_THROWN(check_new_version(QStringLiteral("1.2")), VersionCheckError);
}

void TestVersionCheck::serviceAway()
{
    const QByteArray connectTo = ServiceProcess::stoppedAddress({QStringLiteral("--pool"), m_service.poolFile()});
    QVERIFY(!connectTo.isEmpty());
    qputenv("KORVANE_CONNECT_TO", connectTo);
    QVERIFY_EXCEPTION_THROWN(check_new_version(QStringLiteral("1.2")), VersionCheckError);
}

void TestVersionCheck::serviceSilent()
{
    // Accepted by the kernel, never answered.
    const SilentListener silent;
    QVERIFY(silent.isListening());
    qputenv("KORVANE_CONNECT_TO", silent.connectTo());

    // Shared with the worker, which outlives this function if the limits are broken.
    struct Exchange
    {
        QString error;
        std::atomic<bool> done{false};
    };
    auto x = std::make_shared<Exchange>();
    std::thread worker([x] {
        try {
            check_new_version(QStringLiteral("1.2"), std::chrono::milliseconds(2000), std::chrono::milliseconds(2000));
        } catch (const VersionCheckError &e) {
            x->error = QString::fromUtf8(e.what());
        }
        x->done = true;
    });
    // The check's own 2 s limit ends it; only a limit that does not apply keeps it waiting longer.
    const bool ended = QTest::qWaitFor([&] { return x->done.load(); }, testwait::scaled(10000));
    if (!ended) {
        worker.detach();
        QFAIL("the check outlived its limits");
    }
    worker.join();
    QVERIFY(!x->error.isEmpty());
}

QTEST_GUILESS_MAIN(TestVersionCheck)
#include "tst_version_check.moc"
