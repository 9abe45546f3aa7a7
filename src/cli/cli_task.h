#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;

#include "base/mylog.h"

// One line on standard output, flushed at once (a pipe or the journal sees it as it happens). When
// standard output is the journal, the line carries its priority.
void printLine(const QString &text, logdetail::Severity severity = logdetail::Severity::Info);

// The recordings' root as the card prepares it: made (one level) when it is missing.
void prepareSavePath(const QString &path);

// SIGINT, SIGTERM and SIGHUP (a closed terminal or ssh session) turned into a call of `onStop` on
// the thread of the event loop, where asking tasks to stop is safe; with `onReload`, SIGHUP calls
// that instead (a daemon's "read your files again"). SIGXFSZ is ignored, so that a file size limit
// is a write error to report, not the end of the process, and so is SIGPIPE, so that a reader of
// standard output that goes away (korvane-cli watch | grep -m1 开播) costs no recording. The
// handlers go back to the defaults when this goes.
class StopSignals final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StopSignals)

public:
    explicit StopSignals(std::function<void()> onStop, std::function<void()> onReload = {}, QObject *parent = nullptr);
    ~StopSignals() override;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_onStop;
    std::function<void()> m_onReload;
};
