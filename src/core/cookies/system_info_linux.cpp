#ifndef _WIN32

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <vector>

#include "system_info.h"

namespace system_info {

namespace {

QByteArray readFile(const QString &path, qint64 limit = 4096)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(limit);
}

// sysfs ends its values with a newline; some serial fields are padded with NULs.
QString sysfsText(const QByteArray &raw)
{
    QByteArray v = raw;
    const int nul = v.indexOf('\0');
    if (nul >= 0)
        v.truncate(nul);
    if (v.endsWith('\n'))
        v.chop(1);
    return QString::fromUtf8(v);
}

// SCSI inquiry page 0x80, the unit serial number: 4 header bytes (length in bytes 2 and 3).
QString vpdSerial(const QByteArray &page)
{
    if (page.size() < 4 || static_cast<unsigned char>(page.at(1)) != 0x80)
        return {};
    const int len = (static_cast<unsigned char>(page.at(2)) << 8) | static_cast<unsigned char>(page.at(3));
    return sysfsText(page.mid(4, len));
}

QString udevSerial(const QString &root, const QString &devNumbers)
{
    const QByteArray db = readFile(root + QStringLiteral("/run/udev/data/b") + devNumbers, 65536);
    for (const QByteArray &line : db.split('\n')) {
        if (line.startsWith("E:ID_SERIAL_SHORT="))
            return QString::fromUtf8(line.mid(18));
    }
    return {};
}

QString diskSerial(const QString &root, const QString &blockDir)
{
    for (const QString &file : {QStringLiteral("/device/serial"), QStringLiteral("/serial")}) {
        const QByteArray raw = readFile(blockDir + file);
        if (!raw.isEmpty())
            return sysfsText(raw);
    }
    const QString devNumbers = sysfsText(readFile(blockDir + QStringLiteral("/dev"))).trimmed();
    if (!devNumbers.isEmpty()) {
        const QString udev = udevSerial(root, devNumbers);
        if (!udev.isEmpty())
            return udev;
    }
    return vpdSerial(readFile(blockDir + QStringLiteral("/device/vpd_pg80")));
}

} // namespace

Values diskSerialNumbersAt(const QString &root)
{
    const QDir block(root + QStringLiteral("/sys/block"));
    if (!block.exists())
        return {{}, QStringLiteral("%1 is not readable").arg(block.path())};
    Values out;
    const QStringList names = block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString dir = block.filePath(name);
        // Only devices backed by hardware have a "device" link; CD drives are SCSI type 5.
        if (!QFileInfo::exists(dir + QStringLiteral("/device")))
            continue;
        if (sysfsText(readFile(dir + QStringLiteral("/device/type"))).trimmed() == QLatin1String("5"))
            continue;
        out.values << diskSerial(root, dir);
    }
    return out;
}

Values macAddressesAt(const QString &root)
{
    const QDir net(root + QStringLiteral("/sys/class/net"));
    if (!net.exists())
        return {{}, QStringLiteral("%1 is not readable").arg(net.path())};
    struct Adapter
    {
        int index;
        QString name;
        QString mac;
    };
    std::vector<Adapter> adapters;
    const QStringList names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString dir = net.filePath(name);
        bool ok = false;
        int index = sysfsText(readFile(dir + QStringLiteral("/ifindex"))).trimmed().toInt(&ok);
        if (!ok)
            index = INT_MAX;
        adapters.push_back({index, name, sysfsText(readFile(dir + QStringLiteral("/address"))).trimmed().toUpper()});
    }
    // Interface index order is the order the kernel registered them, stable across reads.
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const Adapter &a, const Adapter &b) { return a.index < b.index; });
    Values out;
    for (const Adapter &a : adapters)
        out.values << a.mac;
    return out;
}

Values diskSerialNumbers()
{
    return diskSerialNumbersAt(QString());
}

Values macAddresses()
{
    return macAddressesAt(QString());
}

} // namespace system_info

#endif
