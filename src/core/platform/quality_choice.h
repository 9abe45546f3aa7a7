#pragma once

#include <QString>
#include <optional>

#include "platform/user_info.h"

// The pull address of the quality asked for (`wanted`, the settings' resolution) among those a
// room offers. A name offered exactly is taken as it is; otherwise the nearest quality below the
// one asked for, else the nearest above, so that asking for less never records more than needed.
// Names outside the known ladder are taken only when asked for exactly; asked for such a name
// that is not offered, the best of 蓝光, 超清, 高清, 标清 is taken. None when no known quality is offered.
std::optional<QString> pickQualityUrl(const UserInfo::QualityUrls &urls, const QString &wanted);
