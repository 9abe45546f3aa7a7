#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "cookies/system_info.h"

// The rules that turn what the system reports into the machine identifier.
namespace machine_id {

constexpr int kMaxLength = 190;

// The first non-empty serial, stripped of surrounding white space; later disks are not looked
// at even when that leaves nothing. A failed query is written to stderr and gives nothing.
std::optional<QString> pickDiskSerial(const system_info::Values &disks);

// The first non-empty address that does not begin with "00", exactly as the system gives it.
std::optional<QString> pickMacAddress(const system_info::Values &macs);

// The disk serial when it is there and not empty, else the MAC address, else nothing; the chosen
// value's UTF-8 bytes enciphered with RC4 under `key`, as lower-case hex cut to 190 characters.
std::optional<QString> machineCode(const std::optional<QString> &diskSerial, const std::optional<QString> &mac,
                                   const QByteArray &key);

} // namespace machine_id
