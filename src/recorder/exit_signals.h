#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a logout, kill, Ctrl-C in the terminal that started the program)
// become exitRequested() on the thread that made this object, so the program can end as its own
// exit does. The handlers only write the signal's number into a pipe. One object at a time; the
// default handling comes back when it is destroyed. Nothing happens on Windows.
class ExitSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ExitSignals)

public:
    explicit ExitSignals(QObject *parent = nullptr);
    ~ExitSignals() override;

    bool isActive() const { return m_notifier != nullptr; }

signals:
    void exitRequested(int signalNumber);

private:
    void readSignal();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
