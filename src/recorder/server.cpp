#include "server.h"

#include <QDataStream>
#include <QFileInfo>
#include <QLocalSocket>

#include "base/mylog.h"
#include "instance_marker.h"

#ifdef __linux__
#include <sys/socket.h>
#include <unistd.h>
#endif

QString Server::address()
{
#ifdef _WIN32
    return name;
#else
    const QString dir = InstanceMarker::runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name;
#endif
}

Server::Server(QObject *parent) : QLocalServer(parent)
{
    setSocketOptions(QLocalServer::UserAccessOption);
    const QString where = address();
    if (where.isEmpty()) {
        Logout("单实例服务无法监听：没有可用的运行文件夹");
        return;
    }
#ifndef _WIN32
    // A socket file is either a live instance's (two starts racing: it keeps its channel) or one
    // left by a process that died without cleaning up, which nobody answers on.
    if (QFileInfo::exists(where)) {
        QLocalSocket probe;
        probe.connectToServer(where);
        if (probe.waitForConnected(100)) {
            probe.abort();
            Logout("单实例服务已被占用 {}", where);
            return;
        }
        QLocalServer::removeServer(where);
    }
#endif
    // Later starts cannot reach this instance then; they learn it from the instance marker.
    if (!listen(where)) {
        QString reason = errorString();
#ifndef _WIN32
        // Qt names few of the socket errors; the usual cause is something in the socket's place.
        if (QFileInfo::exists(where) || QFileInfo(where).isSymLink())
            reason += QStringLiteral("（该路径已被占用且无法移除）");
#endif
        Logout("单实例服务无法监听 {}：{}", where, reason);
    }
}

void Server::incomingConnection(quintptr socketDescriptor)
{
#ifdef __linux__
    // The socket lives in a folder only this user can enter; check the peer all the same.
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    const int fd = static_cast<int>(socketDescriptor);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
        Logout("拒绝其他用户的连接");
        ::close(fd);
        return;
    }
#endif
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { handle_message(socket); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

void Server::handle_message(QLocalSocket *socket)
{
    // Requests that arrive together come in one read; answer each complete one.
    while (socket->bytesAvailable() >= 4) {
        // The request is 30 bytes; a peer announcing a long string is not one of ours.
        const QByteArray head = socket->peek(4);
        const quint32 length = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16) |
                               (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
        if (length > 1024 && length != 0xffffffffu) {
            socket->abort();
            return;
        }
        QDataStream in(socket);
        in.startTransaction();
        QString message;
        in >> message;
        if (!in.commitTransaction())
            return; // the rest of the string has not arrived yet
        if (message == QLatin1String("active window")) {
            emit signal_restart();
            socket->write("PONG");
            socket->flush();
        }
    }
}
