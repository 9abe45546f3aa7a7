#include "client.h"

#include <QDataStream>
#include <QTextStream>

#include "server.h"

Client::Client(QObject *parent) : QLocalSocket(parent)
{
    connect(this, &QLocalSocket::connected, this, &Client::send_message);
    connect(this, &QLocalSocket::errorOccurred, this, &Client::display_error);
    connectToServer(Server::address());
}

void Client::send_message()
{
    if (state() != QLocalSocket::ConnectedState)
        return;
    QDataStream out(this);
    out << QStringLiteral("active window");
    flush();
}

void Client::display_error(QLocalSocket::LocalSocketError)
{
    QTextStream(stdout) << "Socket error: " << errorString() << Qt::endl;
}
