#include "endpoints.h"

#include <QtGlobal>

#include "base/mylog.h"
#include "platform/build_settings.h"

namespace endpoints {

namespace {

bool isCtsKey(const QString &value)
{
    if (value.size() != 20)
        return false;
    for (const QChar c : value) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

QString huyaCtsKey()
{
    const QString fromEnv = qEnvironmentVariable("KORVANE_HUYA_CTSKEY");
    if (isCtsKey(fromEnv))
        return fromEnv;
    if (!fromEnv.isEmpty())
        Logout("KORVANE_HUYA_CTSKEY 不是20位数字，使用内置值");
    return QStringLiteral(KORVANE_BUILD_HUYA_CTSKEY);
}

} // namespace endpoints
