#pragma once

#include <QDBusConnection>
#include <QString>

// Where the window's notices go when the desktop has a notification service.
class DesktopNotifier
{
public:
    virtual ~DesktopNotifier() = default;
    // Whether a notice sent now would be shown.
    virtual bool available() = 0;
    // Sends one notice; false when it could not be sent.
    virtual bool notify(const QString &title, const QString &text) = 0;
};

// The freedesktop notification service (org.freedesktop.Notifications) on a D-Bus session bus;
// a service that the bus starts on demand counts as there.
class FreedesktopNotifier final : public DesktopNotifier
{
public:
    // The session bus of the environment.
    FreedesktopNotifier();
    explicit FreedesktopNotifier(const QDBusConnection &bus);

    bool available() override;
    bool notify(const QString &title, const QString &text) override;

    static const QString kService;

private:
    QDBusConnection m_bus;
    int m_activatable = -1; // whether the bus can start the service; -1 until asked
};
