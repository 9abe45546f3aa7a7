#include <QImageReader>
#include <QImageWriter>
#include <QtTest>

#include <sys/resource.h>

#include "avatar_image.h"

Q_DECLARE_METATYPE(AvatarDecode)

namespace {

QByteArray encoded(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.setQuality(10);
    return writer.write(image) ? bytes : QByteArray();
}

QImage grey(int width, int height)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(128);
    return image;
}

// A small JPEG whose frame header (SOF0 or SOF2) is made to name `width` x `height`: a file of a
// few hundred bytes that says it is a huge picture.
QByteArray jpegNaming(int width, int height, bool progressive)
{
    QByteArray bytes = encoded(grey(8, 8), "jpeg", progressive);
    const int frame = bytes.indexOf(progressive ? QByteArray("\xff\xc2", 2) : QByteArray("\xff\xc0", 2));
    if (frame < 0 || frame + 9 > bytes.size())
        return QByteArray();
    bytes[frame + 5] = char(height >> 8);
    bytes[frame + 6] = char(height & 0xff);
    bytes[frame + 7] = char(width >> 8);
    bytes[frame + 8] = char(width & 0xff);
    return bytes;
}

qint64 peakResidentKb()
{
    rusage usage{};
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
}

#if !defined(__SANITIZE_ADDRESS__)
qint64 addressSpaceKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}
#endif

} // namespace

class TestAvatarImage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decode_data();
    void decode();
    void peakStaysSmall();
};

void TestAvatarImage::initTestCase()
{
#if !defined(__SANITIZE_ADDRESS__)
    // A decoder that took a lying header at its word would ask for gigabytes: give it a bounded
    // address space, so that it fails here instead of taking the machine's memory.
    const qint64 now = addressSpaceKb();
    QVERIFY(now > 0);
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_AS, &limit), 0);
    const rlim_t wanted = static_cast<rlim_t>(now + 2 * 1024 * 1024) * 1024;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted) {
        limit.rlim_cur = wanted;
        QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
    }
#endif
    const QByteArray sample = jpegNaming(65000, 65000, true);
    QVERIFY(!sample.isEmpty());
    QVERIFY2(sample.size() < 1024, qPrintable(QString::number(sample.size())));
    QBuffer buffer;
    buffer.setData(sample);
    QCOMPARE(QImageReader(&buffer).size(), QSize(65000, 65000));
}

void TestAvatarImage::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<AvatarDecode>("outcome");
    QTest::addColumn<QSize>("size");

    const QSize card(32, 32);
    QTest::newRow("progressive JPEG naming 65000 x 65000")
        << jpegNaming(65000, 65000, true) << card << AvatarDecode::TooLarge << QSize();
    QTest::newRow("progressive JPEG naming 30000 x 30000")
        << jpegNaming(30000, 30000, true) << card << AvatarDecode::TooLarge << QSize();
    QTest::newRow("baseline JPEG naming 30000 x 30000")
        << jpegNaming(30000, 30000, false) << card << AvatarDecode::TooLarge << QSize();
    QTest::newRow("progressive JPEG naming 4097 x 4096")
        << jpegNaming(4097, 4096, true) << card << AvatarDecode::TooLarge << QSize();
    QTest::newRow("PNG of 5000 x 4000") << encoded(grey(5000, 4000), "png") << card << AvatarDecode::TooLarge
                                        << QSize();
    QTest::newRow("PNG of 4096 x 4096: within the budget")
        << encoded(grey(4096, 4096), "png") << card << AvatarDecode::Decoded << card;
    QTest::newRow("normal progressive JPEG")
        << encoded(grey(100, 100), "jpeg", true) << card << AvatarDecode::Decoded << card;
    QTest::newRow("normal JPEG, wide") << encoded(grey(200, 100), "jpeg") << QSize(64, 64) << AvatarDecode::Decoded
                                       << QSize(64, 32);
    QTest::newRow("small PNG is not enlarged")
        << encoded(grey(16, 16), "png") << card << AvatarDecode::Decoded << QSize(16, 16);
    // Taken for a PNG by its signature, but without a header that tells its size.
    QTest::newRow("PNG without its header")
        << encoded(grey(16, 16), "png").left(8) << card << AvatarDecode::SizeUnknown << QSize();
    QTest::newRow("not a picture") << QByteArray("<html>not found</html>") << card << AvatarDecode::NotAPicture
                                   << QSize();
    QTest::newRow("empty") << QByteArray() << card << AvatarDecode::NotAPicture << QSize();
    QTest::newRow("drawing") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>")
                             << card << AvatarDecode::NotAPicture << QSize();
}

void TestAvatarImage::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, shown);
    QFETCH(AvatarDecode, outcome);
    QFETCH(QSize, size);
    if (QByteArray(QTest::currentDataTag()) != "empty")
        QVERIFY(!bytes.isEmpty());

    AvatarDecode got = AvatarDecode::Decoded;
    const QImage image = decodeAvatarImage(bytes, shown, &got);
    QCOMPARE(got, outcome);
    QCOMPARE(image.isNull(), outcome != AvatarDecode::Decoded);
    if (!image.isNull())
        QCOMPARE(image.size(), size);
}

void TestAvatarImage::peakStaysSmall()
{
    // The lying headers are refused before any decoder allocates for them.
    const QList<QByteArray> samples = {jpegNaming(65000, 65000, true), jpegNaming(30000, 30000, true),
                                       jpegNaming(30000, 30000, false)};
    const qint64 before = peakResidentKb();
    QVERIFY(before > 0);
    for (int i = 0; i < 20; ++i) {
        for (const QByteArray &sample : samples)
            QVERIFY(decodeAvatarImage(sample, QSize(64, 64)).isNull());
    }
    const qint64 grown = peakResidentKb() - before;
    QVERIFY2(grown < 64 * 1024, qPrintable(QStringLiteral("peak grew by %1 kB").arg(grown)));
}

QTEST_GUILESS_MAIN(TestAvatarImage)
#include "tst_avatar_image.moc"
