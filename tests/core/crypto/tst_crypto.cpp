#include <QtTest>

#include "crypto/aes.h"
#include "crypto/codec.h"
#include "crypto/gzip.h"
#include "crypto/md5.h"
#include "crypto/rc4.h"

class TestCrypto : public QObject
{
    Q_OBJECT

private slots:
    void rc4_data();
    void rc4();
    void aesKnownAnswer();
    void aesRoundTrip_data();
    void aesRoundTrip();
    void aesRejectsBadInput_data();
    void aesRejectsBadInput();
    void dropPadding_data();
    void dropPadding();
    void base64_data();
    void base64();
    void hexDecode_data();
    void hexDecode();
    void utf8_data();
    void utf8();
    void gzipRoundTrip();
    void gunzipMembers();
    void gunzipRejects_data();
    void gunzipRejects();
    void md5();
};

void TestCrypto::rc4_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("cipherHex");
    QTest::newRow("Key/Plaintext") << QByteArray("Key") << QByteArray("Plaintext") << QByteArray("bbf316e8d940af0ad3");
    QTest::newRow("Wiki/pedia") << QByteArray("Wiki") << QByteArray("pedia") << QByteArray("1021bf0420");
    QTest::newRow("Secret/Attack at dawn")
        << QByteArray("Secret") << QByteArray("Attack at dawn") << QByteArray("45a01f645fc35b383552544b9bf5");
    // RFC 6229, 40-bit key, key stream at offsets 0 and 16 (zero plain text gives the key stream).
    QTest::newRow("RFC 6229 0x0102030405") << QByteArray::fromHex("0102030405") << QByteArray(32, '\0')
                                           << QByteArray("b2396305f03dc027ccc3524a0a1118a8"
                                                         "6982944f18fc82d589c403a47a0d0919");
}

void TestCrypto::rc4()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, cipherHex);
    const QByteArray cipher = crypto::rc4(plain, key);
    QCOMPARE(cipher.toHex(), cipherHex);
    QCOMPARE(crypto::rc4(cipher, key), plain);
}

void TestCrypto::aesKnownAnswer()
{
    // NIST SP 800-38A, F.2.5/F.2.6 CBC-AES256.
    const QByteArray key = QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray iv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray plain = QByteArray::fromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const QByteArray cipher = QByteArray::fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                                                  "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
    QCOMPARE(crypto::aes256CbcDecryptRaw(cipher, key, iv), plain);
    // Whole blocks in, so PKCS#7 adds one block of 16 × 0x10.
    const QByteArray padded = crypto::aes256CbcEncrypt(plain, key, iv);
    QCOMPARE(padded.left(64), cipher);
    QCOMPARE(padded.size(), 80);
    QCOMPARE(crypto::aes256CbcDecryptRaw(padded, key, iv), plain + QByteArray(16, '\x10'));
    QCOMPARE(crypto::aes256CbcEncryptRaw(plain, key, iv), cipher);
    QVERIFY_EXCEPTION_THROWN(crypto::aes256CbcEncryptRaw(plain.left(20), key, iv), crypto::Error);
}

void TestCrypto::aesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("x");
    QTest::newRow("15 bytes") << QByteArray(15, 'a');
    QTest::newRow("16 bytes") << QByteArray(16, 'b');
    QTest::newRow("binary") << QByteArray::fromHex("00ff10200a0d");
}

void TestCrypto::aesRoundTrip()
{
    QFETCH(QByteArray, plain);
    const QByteArray key("0123456789abcdef0123456789abcdef");
    const QByteArray iv = crypto::randomBytes(16);
    const QByteArray cipher = crypto::aes256CbcEncrypt(plain, key, iv);
    QCOMPARE(cipher.size() % 16, 0);
    QCOMPARE(crypto::dropPadding(crypto::aes256CbcDecryptRaw(cipher, key, iv)), plain);
}

void TestCrypto::aesRejectsBadInput_data()
{
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("iv");
    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    QTest::newRow("empty cipher") << QByteArray() << key << iv;
    QTest::newRow("truncated cipher") << QByteArray(31, 'c') << key << iv;
    QTest::newRow("short key") << QByteArray(16, 'c') << QByteArray(16, 'k') << iv;
    QTest::newRow("long key") << QByteArray(16, 'c') << QByteArray(64, 'k') << iv;
    QTest::newRow("short iv") << QByteArray(16, 'c') << key << QByteArray(8, 'i');
}

void TestCrypto::aesRejectsBadInput()
{
    QFETCH(QByteArray, cipher);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, iv);
    QVERIFY_EXCEPTION_THROWN(crypto::aes256CbcDecryptRaw(cipher, key, iv), crypto::Error);
}

void TestCrypto::dropPadding_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("one byte of padding") << QByteArray("abc\x01") << true << QByteArray("abc");
    QTest::newRow("a whole block") << QByteArray(16, '\x10') << true << QByteArray();
    // The padding bytes are not checked, only the count in the last byte.
    QTest::newRow("unchecked bytes") << QByteArray("abcXY\x03") << true << QByteArray("abc");
    QTest::newRow("zero drops nothing") << QByteArray("abc\x00", 4) << true << QByteArray("abc\x00", 4);
    QTest::newRow("count equal to the length") << QByteArray("\x02\x02") << true << QByteArray();
    QTest::newRow("count above the length") << QByteArray("ab\x07") << false << QByteArray();
    QTest::newRow("0xff on one block") << (QByteArray(15, 'a') + '\xff') << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
}

void TestCrypto::dropPadding()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    if (ok)
        QCOMPARE(crypto::dropPadding(data), expected);
    else
        QVERIFY_EXCEPTION_THROWN(crypto::dropPadding(data), crypto::Error);
}

void TestCrypto::base64_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
    QTest::newRow("no padding") << QByteArray("Zm9v") << true << QByteArray("foo");
    QTest::newRow("one pad") << QByteArray("Zm8=") << true << QByteArray("fo");
    QTest::newRow("two pads") << QByteArray("Zg==") << true << QByteArray("f");
    QTest::newRow("plus and slash") << QByteArray("+/+/") << true << QByteArray::fromHex("fbffbf");
    QTest::newRow("missing padding") << QByteArray("Zg") << false << QByteArray();
    QTest::newRow("url alphabet") << QByteArray("-_-_") << false << QByteArray();
    QTest::newRow("pad in the middle") << QByteArray("Zg==Zm9v") << false << QByteArray();
    QTest::newRow("three pads") << QByteArray("Z===") << false << QByteArray();
    QTest::newRow("data after a pad") << QByteArray("Zm=v") << false << QByteArray();
    QTest::newRow("line break") << QByteArray("Zm9v\nZm9v") << false << QByteArray();
    QTest::newRow("not base64") << QByteArray("!!!!") << false << QByteArray();
}

void TestCrypto::base64()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, decoded);
    if (!ok) {
        QVERIFY_EXCEPTION_THROWN(crypto::base64Decode(text), crypto::Error);
        return;
    }
    QCOMPARE(crypto::base64Decode(text), decoded);
    QCOMPARE(crypto::base64Encode(decoded), text);
}

void TestCrypto::hexDecode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("decoded");
    QTest::newRow("lower") << QByteArray("00ff7f") << true << QByteArray::fromHex("00ff7f");
    QTest::newRow("upper") << QByteArray("ABCDEF") << true << QByteArray::fromHex("abcdef");
    QTest::newRow("empty") << QByteArray() << true << QByteArray();
    QTest::newRow("odd length") << QByteArray("abc") << false << QByteArray();
    QTest::newRow("not hex") << QByteArray("zz") << false << QByteArray();
    QTest::newRow("space") << QByteArray("ab cd") << false << QByteArray();
}

void TestCrypto::hexDecode()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, decoded);
    if (ok)
        QCOMPARE(crypto::hexDecode(text), decoded);
    else
        QVERIFY_EXCEPTION_THROWN(crypto::hexDecode(text), crypto::Error);
}

void TestCrypto::utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("ascii") << QByteArray("[1, 2]") << true;
    QTest::newRow("chinese") << QByteArray("\xe6\x8a\x96\xe9\x9f\xb3") << true;
    QTest::newRow("four bytes") << QByteArray("\xf0\x9f\x98\x80") << true;
    QTest::newRow("U+10FFFF") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    QTest::newRow("lone continuation") << QByteArray("\x80") << false;
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("truncated") << QByteArray("\xe6\x8a") << false;
    QTest::newRow("latin-1") << QByteArray("caf\xe9") << false;
}

void TestCrypto::utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QCOMPARE(crypto::isValidUtf8(bytes), valid);
    if (valid)
        QCOMPARE(crypto::decodeUtf8(bytes).toUtf8(), bytes);
    else
        QVERIFY_EXCEPTION_THROWN(crypto::decodeUtf8(bytes), crypto::Error);
}

void TestCrypto::gzipRoundTrip()
{
    QByteArray big;
    for (int i = 0; i < 100000; ++i)
        big += QByteArray::number(i) + ',';
    for (const QByteArray &data : {QByteArray(), QByteArray("[[]]"), big}) {
        const QByteArray packed = crypto::gzipCompress(data);
        QVERIFY(packed.startsWith("\x1f\x8b"));
        QCOMPARE(crypto::gunzip(packed), data);
    }
}

void TestCrypto::gunzipMembers()
{
    const QByteArray two = crypto::gzipCompress("first,") + crypto::gzipCompress("second");
    QCOMPARE(crypto::gunzip(two), QByteArray("first,second"));
}

void TestCrypto::gunzipRejects_data()
{
    QTest::addColumn<QByteArray>("data");
    const QByteArray packed = crypto::gzipCompress("[[{\"id\": 1, \"cookie\": \"a=b\"}]]");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("plain text") << QByteArray("[[{\"id\": 1}]]");
    QTest::newRow("zlib wrapper") << qCompress(QByteArray("abc")).mid(4);
    QTest::newRow("truncated") << packed.left(packed.size() - 5);
    QTest::newRow("header only") << packed.left(10);
    QTest::newRow("trailing garbage") << packed + "garbage";
    QByteArray badCrc = packed;
    badCrc[badCrc.size() - 6] = char(badCrc.at(badCrc.size() - 6) ^ 0x55);
    QTest::newRow("bad checksum") << badCrc;
}

void TestCrypto::gunzipRejects()
{
    QFETCH(QByteArray, data);
    QVERIFY_EXCEPTION_THROWN(crypto::gunzip(data), crypto::Error);
}

void TestCrypto::md5()
{
    QCOMPARE(crypto::md5Hex(QByteArray()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(crypto::md5Hex("abc"), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    QCOMPARE(crypto::md5Hex("The quick brown fox jumps over the lazy dog"),
             QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"));
    crypto::Md5 pieces;
    pieces.add("The quick brown ");
    pieces.add("fox jumps over ");
    pieces.add("the lazy dog");
    QCOMPARE(pieces.hexDigest(), QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"));
    // Starts afresh after a digest.
    pieces.add("abc");
    QCOMPARE(pieces.hexDigest(), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

QTEST_APPLESS_MAIN(TestCrypto)
#include "tst_crypto.moc"
