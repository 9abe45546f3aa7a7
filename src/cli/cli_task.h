#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

// One line on standard output, flushed at once (a pipe or the journal sees it as it happens).
void printLine(const QString &text);

// The recordings' root as the card prepares it: made (one level) when it is missing.
void prepareSavePath(const QString &path);

// SIGINT, SIGTERM and SIGHUP (a closed terminal or ssh session) turned into a call of `onStop` on
// the thread of the event loop, where asking tasks to stop is safe; SIGXFSZ is ignored, so that a
// file size limit is a write error to report, not the end of the process. The handlers go back
// to the defaults when this goes.
class StopSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StopSignals)

public:
    explicit StopSignals(std::function<void()> onStop, QObject *parent = nullptr);
    ~StopSignals() override;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_onStop;
};
