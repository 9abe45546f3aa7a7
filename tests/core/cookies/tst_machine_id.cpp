#include <QtTest>

#include "cookies/cookie_manager.h"
#include "cookies/machine_id.h"
#include "cookies/system_info.h"

using OptText = std::optional<QString>;
Q_DECLARE_METATYPE(OptText)
Q_DECLARE_METATYPE(system_info::Values)

namespace {

system_info::Values listed(const QStringList &values)
{
    return {values, QString()};
}

system_info::Values failed()
{
    return {{}, QStringLiteral("WMI is not available")};
}

void writeFile(const QString &path, const QByteArray &data)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), qint64(data.size()));
}

} // namespace

class TestMachineId : public QObject
{
    Q_OBJECT

private slots:
    void pickDiskSerial_data();
    void pickDiskSerial();
    void pickMacAddress_data();
    void pickMacAddress();
    void machineCode_data();
    void machineCode();
    void longSerialIsCutTo190();
    void genKeyFromTable();
    void badKeyTableIsRefused();
    void linuxDisks();
    void linuxMacs();
};

void TestMachineId::pickDiskSerial_data()
{
    QTest::addColumn<system_info::Values>("disks");
    QTest::addColumn<OptText>("expected");
    QTest::newRow("first") << listed({QStringLiteral("S1"), QStringLiteral("S2")}) << OptText(QStringLiteral("S1"));
    QTest::newRow("stripped") << listed({QStringLiteral("  WD-123 \t")}) << OptText(QStringLiteral("WD-123"));
    QTest::newRow("empty ones skipped") << listed({QString(), QString(), QStringLiteral("S3")})
                                        << OptText(QStringLiteral("S3"));
    // A serial of white space only is taken (and ends up empty); later disks are not looked at.
    QTest::newRow("white space stops the search")
        << listed({QStringLiteral("   "), QStringLiteral("S2")}) << OptText(QString());
    QTest::newRow("no disks") << listed({}) << OptText();
    QTest::newRow("only empty serials") << listed({QString(), QString()}) << OptText();
    QTest::newRow("query failed") << failed() << OptText();
}

void TestMachineId::pickDiskSerial()
{
    QFETCH(system_info::Values, disks);
    QFETCH(OptText, expected);
    QCOMPARE(machine_id::pickDiskSerial(disks), expected);
}

void TestMachineId::pickMacAddress_data()
{
    QTest::addColumn<system_info::Values>("macs");
    QTest::addColumn<OptText>("expected");
    QTest::newRow("first") << listed({QStringLiteral("52:54:00:12:34:56"), QStringLiteral("AA:BB:CC:DD:EE:FF")})
                           << OptText(QStringLiteral("52:54:00:12:34:56"));
    QTest::newRow("00 skipped") << listed({QStringLiteral("00:00:00:00:00:00"), QStringLiteral("00:15:5D:01:02:03"),
                                           QString(), QStringLiteral("0A:00:27:00:00:01")})
                                << OptText(QStringLiteral("0A:00:27:00:00:01"));
    QTest::newRow("as given") << listed({QStringLiteral("de:ad:be:ef:00:01")})
                              << OptText(QStringLiteral("de:ad:be:ef:00:01"));
    QTest::newRow("only 00") << listed({QStringLiteral("00:11:22:33:44:55"), QStringLiteral("00:00:00:00:00:00")})
                             << OptText();
    QTest::newRow("none") << listed({}) << OptText();
    QTest::newRow("query failed") << failed() << OptText();
}

void TestMachineId::pickMacAddress()
{
    QFETCH(system_info::Values, macs);
    QFETCH(OptText, expected);
    QCOMPARE(machine_id::pickMacAddress(macs), expected);
}

void TestMachineId::machineCode_data()
{
    QTest::addColumn<OptText>("disk");
    QTest::addColumn<OptText>("mac");
    QTest::addColumn<OptText>("expected");
    // RC4 with key "Key" over "Plaintext" is BBF316E8D940AF0AD3 (published test vector).
    QTest::newRow("disk") << OptText(QStringLiteral("Plaintext")) << OptText(QStringLiteral("other"))
                          << OptText(QStringLiteral("bbf316e8d940af0ad3"));
    QTest::newRow("empty disk serial falls back to the MAC")
        << OptText(QString()) << OptText(QStringLiteral("Plaintext")) << OptText(QStringLiteral("bbf316e8d940af0ad3"));
    QTest::newRow("no disk serial") << OptText() << OptText(QStringLiteral("Plaintext"))
                                    << OptText(QStringLiteral("bbf316e8d940af0ad3"));
    QTest::newRow("nothing") << OptText() << OptText() << OptText();
    QTest::newRow("empty disk serial and no MAC") << OptText(QString()) << OptText() << OptText();
}

void TestMachineId::machineCode()
{
    QFETCH(OptText, disk);
    QFETCH(OptText, mac);
    QFETCH(OptText, expected);
    QCOMPARE(machine_id::machineCode(disk, mac, QByteArray("Key")), expected);
}

void TestMachineId::longSerialIsCutTo190()
{
    const QByteArray key = QByteArray::fromHex("0102030405060708090a0b0c");
    // 40 ideographs: 120 UTF-8 bytes.
    const QString serial = QString(40, QChar(0x786C));
    const OptText code = machine_id::machineCode(serial, std::nullopt, key);
    QVERIFY(code);
    QCOMPARE(code->size(), 190);
    QCOMPARE(*code, QString::fromLatin1(CookieManager::encrypt_rc4(serial.toUtf8(), key).toHex().left(190)));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]+$")).match(*code).hasMatch());

    // 95 bytes fit exactly; 94 give 188 characters.
    QCOMPARE(machine_id::machineCode(QString(95, QLatin1Char('s')), std::nullopt, key)->size(), 190);
    QCOMPARE(machine_id::machineCode(QString(94, QLatin1Char('s')), std::nullopt, key)->size(), 188);
}

void TestMachineId::genKeyFromTable()
{
    qputenv("KORVANE_COOKIE_RC4_KEY", "0102030405060708090A0b0c");
    QCOMPARE(CookieManager::gen_key(), QByteArray::fromHex("0102030405060708090a0b0c"));
    qunsetenv("KORVANE_COOKIE_RC4_KEY");
    QCOMPARE(CookieManager::gen_key().size(), 12);
}

void TestMachineId::badKeyTableIsRefused()
{
    for (const char *bad : {"0102", "0102030405060708090a0b0c0d", "zz02030405060708090a0b0c"}) {
        qputenv("KORVANE_COOKIE_RC4_KEY", bad);
        QVERIFY_EXCEPTION_THROWN(CookieManager::gen_key(), std::runtime_error);
    }
    qunsetenv("KORVANE_COOKIE_RC4_KEY");
}

void TestMachineId::linuxDisks()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString r = root.path();
    // nvme: serial in sysfs, padded with blanks as the drive reports it.
    writeFile(r + QStringLiteral("/sys/block/nvme0n1/device/serial"), "  S4EWNX0N123456      \n");
    // SATA: no serial file, the udev database has it.
    writeFile(r + QStringLiteral("/sys/block/sda/device/type"), "0\n");
    writeFile(r + QStringLiteral("/sys/block/sda/dev"), "8:0\n");
    writeFile(r + QStringLiteral("/run/udev/data/b8:0"),
              "S:disk/by-id/ata-X\nE:ID_SERIAL=X_WD123\nE:ID_SERIAL_SHORT=WD123\n");
    // SCSI disk known only by its inquiry page 0x80.
    writeFile(r + QStringLiteral("/sys/block/sdb/device/type"), "0\n");
    writeFile(r + QStringLiteral("/sys/block/sdb/dev"), "8:16\n");
    writeFile(r + QStringLiteral("/sys/block/sdb/device/vpd_pg80"), QByteArray("\x00\x80\x00\x06VPD-42", 10));
    // A disk without any serial, a CD drive and a loop device.
    writeFile(r + QStringLiteral("/sys/block/sdc/device/type"), "0\n");
    writeFile(r + QStringLiteral("/sys/block/sr0/device/type"), "5\n");
    writeFile(r + QStringLiteral("/sys/block/sr0/device/serial"), "CDROM\n");
    writeFile(r + QStringLiteral("/sys/block/loop0/dev"), "7:0\n");
    // virtio keeps its serial beside the device.
    QVERIFY(QDir().mkpath(r + QStringLiteral("/sys/block/vda/device")));
    writeFile(r + QStringLiteral("/sys/block/vda/serial"), "virtio-1");

    const system_info::Values disks = system_info::diskSerialNumbersAt(r);
    QVERIFY(disks.ok());
    const QStringList expected = {QStringLiteral("  S4EWNX0N123456      "), QStringLiteral("WD123"),
                                  QStringLiteral("VPD-42"), QString(), QStringLiteral("virtio-1")};
    QCOMPARE(disks.values, expected);
    QCOMPARE(machine_id::pickDiskSerial(disks), OptText(QStringLiteral("S4EWNX0N123456")));

    QVERIFY(!system_info::diskSerialNumbersAt(r + QStringLiteral("/missing")).ok());
}

void TestMachineId::linuxMacs()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString r = root.path() + QStringLiteral("/sys/class/net/");
    writeFile(r + QStringLiteral("lo/address"), "00:00:00:00:00:00\n");
    writeFile(r + QStringLiteral("lo/ifindex"), "1\n");
    writeFile(r + QStringLiteral("wlan0/address"), "a4:c3:f0:11:22:33\n");
    writeFile(r + QStringLiteral("wlan0/ifindex"), "3\n");
    writeFile(r + QStringLiteral("eth0/address"), "00:1b:21:aa:bb:cc\n");
    writeFile(r + QStringLiteral("eth0/ifindex"), "2\n");
    writeFile(r + QStringLiteral("tun0/address"), "\n");
    writeFile(r + QStringLiteral("tun0/ifindex"), "10\n");

    const system_info::Values macs = system_info::macAddressesAt(root.path());
    QVERIFY(macs.ok());
    const QStringList expected = {QStringLiteral("00:00:00:00:00:00"), QStringLiteral("00:1B:21:AA:BB:CC"),
                                  QStringLiteral("A4:C3:F0:11:22:33"), QString()};
    QCOMPARE(macs.values, expected);
    QCOMPARE(machine_id::pickMacAddress(macs), OptText(QStringLiteral("A4:C3:F0:11:22:33")));
}

QTEST_APPLESS_MAIN(TestMachineId)
#include "tst_machine_id.moc"
