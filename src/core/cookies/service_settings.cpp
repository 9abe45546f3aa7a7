#include "service_settings.h"

#include <QRegularExpression>
#include <stdexcept>

#include "cookies/build_settings.h"

namespace service_settings {

namespace {

QByteArray valueOf(const char *name, const char *builtIn)
{
    const QByteArray env = qgetenv(name);
    return env.isEmpty() ? QByteArray(builtIn) : env;
}

bool matches(const QByteArray &value, const char *pattern)
{
    return QRegularExpression(QLatin1String(pattern)).match(QString::fromLatin1(value)).hasMatch();
}

} // namespace

QString serviceHost()
{
    const QByteArray host = valueOf("KORVANE_SERVICE_HOST", KORVANE_BUILD_SERVICE_HOST);
    if (!matches(host, "^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])$"))
        throw std::runtime_error("KORVANE_SERVICE_HOST is not a host name or an address");
    return QString::fromLatin1(host);
}

QString serviceBaseUrl()
{
    return QStringLiteral("http://%1:%2").arg(serviceHost()).arg(kServicePort);
}

QByteArray cookieAesKey()
{
    const QByteArray key = valueOf("KORVANE_COOKIE_AES_KEY", KORVANE_BUILD_COOKIE_AES_KEY);
    if (!matches(key, "^[0-9a-f]{32}$"))
        throw std::runtime_error("KORVANE_COOKIE_AES_KEY must be 32 lower-case hex characters");
    return key;
}

std::array<QByteArray, 3> rc4KeyTable()
{
    const QByteArray hex = valueOf("KORVANE_COOKIE_RC4_KEY", KORVANE_BUILD_COOKIE_RC4_KEY);
    if (!matches(hex, "^[0-9A-Fa-f]{24}$"))
        throw std::runtime_error("KORVANE_COOKIE_RC4_KEY must be 24 hex digits");
    const QByteArray bytes = QByteArray::fromHex(hex);
    return {bytes.mid(0, 4), bytes.mid(4, 4), bytes.mid(8, 4)};
}

} // namespace service_settings
