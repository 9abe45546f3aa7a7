#pragma once

#include <QLocalServer>

class QLocalSocket;

// The single-instance server: a later start asks "active window", the window comes back, "PONG".
class Server final : public QLocalServer
{
    Q_OBJECT
    Q_DISABLE_COPY(Server)

public:
    explicit Server(QObject *parent = nullptr);

    static inline const QString name = QStringLiteral("Korvane_server");
    // The address both sides use: the bare name on Windows (a named pipe), a socket in the per-user
    // runtime folder elsewhere.
    static QString address();

signals:
    void signal_restart();

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    void handle_message(QLocalSocket *socket);
};
