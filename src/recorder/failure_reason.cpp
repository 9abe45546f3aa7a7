#include "failure_reason.h"

#include <QRegularExpression>

#include "net/error_text.h"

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

QString startupFailureReason(const QString &failure, const QString &serviceUrl)
{
    const QString unreachable = QStringLiteral("无法连接Cookie服务：");
    QString cause;
    if (failure.startsWith(unreachable)) {
        cause = QStringLiteral("无法连接Cookie服务：%1。")
                    .arg(net::transportReason(failure.mid(unreachable.size()).toStdString()));
    } else if (const QRegularExpressionMatch status =
                   QRegularExpression(QStringLiteral("HTTP状态 (\\d+)")).match(failure);
               status.hasMatch()) {
        cause = QStringLiteral("Cookie服务出错：%1。").arg(net::statusMeaning(status.captured(1).toLong()));
    } else if (failure.isEmpty()) {
        cause = QStringLiteral("没有得到Cookie。");
    } else {
        cause = QStringLiteral("Cookie服务的应答无法使用。");
    }
    return cause + QStringLiteral("\n请先启动 korvane-service，或检查Cookie服务的地址：%1").arg(serviceUrl);
}
