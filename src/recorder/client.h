#pragma once

#include <QLocalSocket>

// The second start's side of the single-instance channel: connects and sends "active window".
class Client final : public QLocalSocket
{
    Q_OBJECT
    Q_DISABLE_COPY(Client)

public:
    explicit Client(QObject *parent = nullptr);

    void send_message();
    void display_error(QLocalSocket::LocalSocketError socketError);
};
