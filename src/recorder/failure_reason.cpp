#include "failure_reason.h"

QString withReason(const QString &text, const QString &reason)
{
    return reason.isEmpty() ? text : text + QLatin1Char('\n') + reason;
}

QString databaseReason(const QString &error)
{
    if (error.contains(QLatin1String("locked"), Qt::CaseInsensitive) ||
        error.contains(QLatin1String("busy"), Qt::CaseInsensitive))
        return QStringLiteral("数据库被占用（%1），请关闭占用 data.db 的程序后重试。").arg(error);
    return error;
}
