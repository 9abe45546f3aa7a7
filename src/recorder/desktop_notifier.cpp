#include "desktop_notifier.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

const QString FreedesktopNotifier::kService = QStringLiteral("org.freedesktop.Notifications");

FreedesktopNotifier::FreedesktopNotifier() : FreedesktopNotifier(QDBusConnection::sessionBus()) {}

FreedesktopNotifier::FreedesktopNotifier(const QDBusConnection &bus) : m_bus(bus) {}

bool FreedesktopNotifier::available()
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    if (m_bus.interface()->isServiceRegistered(kService).value())
        return true;
    if (m_activatable < 0) {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
        const QDBusReply<QStringList> names = m_bus.call(call, QDBus::Block, 2000);
        m_activatable = names.isValid() && names.value().contains(kService) ? 1 : 0;
    }
    return m_activatable == 1;
}

bool FreedesktopNotifier::notify(const QString &title, const QString &text)
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                       kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("korvane"));
    // Servers may read the body as markup: a streamer's name is shown as written.
    call << QStringLiteral("Korvane") << 0u << QStringLiteral("korvane") << title << text.toHtmlEscaped()
         << QStringList() << hints << -1;
    // Not waited for: the window never stalls on the desktop's service.
    return m_bus.send(call);
}
