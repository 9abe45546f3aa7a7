#include "machine_id.h"

#include <cstdio>

#include "crypto/codec.h"
#include "crypto/rc4.h"

namespace machine_id {

std::optional<QString> pickDiskSerial(const system_info::Values &disks)
{
    if (!disks.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(disks.error));
        return std::nullopt;
    }
    for (const QString &serial : disks.values) {
        if (!serial.isEmpty())
            return serial.trimmed();
    }
    return std::nullopt;
}

std::optional<QString> pickMacAddress(const system_info::Values &macs)
{
    if (!macs.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(macs.error));
        return std::nullopt;
    }
    for (const QString &mac : macs.values) {
        if (!mac.isEmpty() && !mac.startsWith(QLatin1String("00")))
            return mac;
    }
    return std::nullopt;
}

std::optional<QString> machineCode(const std::optional<QString> &diskSerial, const std::optional<QString> &mac,
                                   const QByteArray &key)
{
    std::optional<QString> value = diskSerial;
    if (!value || value->isEmpty())
        value = mac;
    if (!value)
        return std::nullopt;
    return crypto::hexLower(crypto::rc4(value->toUtf8(), key)).left(kMaxLength);
}

} // namespace machine_id
