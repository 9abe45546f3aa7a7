#include "second_start.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <memory>

#include "client.h"
#include "instance_marker.h"
#include "server.h"

namespace {

// Whether there is anything to connect to yet. A named pipe (Windows) cannot be looked for.
bool channelPresent()
{
#ifdef _WIN32
    return true;
#else
    return QFileInfo::exists(Server::address());
#endif
}

} // namespace

SecondStart askRunningInstance(int connectMs, int replyMs)
{
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<Client> client;
    for (;;) {
        if (channelPresent()) {
            client = std::make_unique<Client>();
            if (client->waitForConnected(100))
                break;
            client.reset();
        }
        if (InstanceMarker::channelState() == InstanceMarker::Channel::Failed)
            return SecondStart::ChannelFailed;
        if (timer.elapsed() >= connectMs)
            return SecondStart::Unreachable;
        QThread::msleep(50);
    }

    // The request went out on `connected`; the reply follows the window's return.
    timer.restart();
    bool answered = false;
    while (!answered && timer.elapsed() < replyMs && client->state() == QLocalSocket::ConnectedState) {
        QCoreApplication::processEvents();
        client->waitForReadyRead(10);
        answered = !client->readAll().isEmpty();
    }
    if (!answered)
        answered = !client->readAll().isEmpty();
    if (!answered) {
        client->abort();
        return SecondStart::NoAnswer;
    }
    QThread::msleep(100);
    client->close();
    return SecondStart::Answered;
}
