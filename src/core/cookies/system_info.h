#pragma once

#include <QString>
#include <QStringList>

// What the machine identifier is made from, read from the operating system: on Windows through
// WMI (Win32_DiskDrive.SerialNumber, Win32_NetworkAdapter.MACAddress), on Linux from sysfs and the
// udev database. Values come in the system's own, stable order and as the system gives them.
namespace system_info {

struct Values
{
    QStringList values;
    QString error; // why the system could not be asked; values is empty then
    bool ok() const { return error.isEmpty(); }
};

// One entry per physical disk (CD drives, loop, RAM and mapped devices left out); the entry is
// empty for a disk without a serial number.
Values diskSerialNumbers();
// One entry per network adapter, upper-case hex pairs separated by colons; empty when the
// adapter has no hardware address.
Values macAddresses();

#ifndef _WIN32
// The same, read below another root folder instead of "/" (for tests).
Values diskSerialNumbersAt(const QString &root);
Values macAddressesAt(const QString &root);
#endif

} // namespace system_info
