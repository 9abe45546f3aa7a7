#include "cli_task.h"

#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = static_cast<char>(number);
    // Nothing else is safe here; the event loop reads the pipe.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

void printLine(const QString &text, logdetail::Severity severity)
{
    static const bool journal = logdetail::isJournalStream(1);
    if (journal)
        std::fprintf(stdout, "<%d>", static_cast<int>(severity));
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void prepareSavePath(const QString &path)
{
    if (!path.isEmpty() && !QFileInfo::exists(path))
        QDir().mkdir(path);
}

StopSignals::StopSignals(std::function<void()> onStop, std::function<void()> onReload, QObject *parent)
    : QObject(parent), m_onStop(std::move(onStop)), m_onReload(std::move(onReload))
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
    if (g_signalPipe[0] >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            if (::read(g_signalPipe[0], &byte, 1) != 1)
                return;
            if (byte == SIGHUP && m_onReload)
                m_onReload();
            else
                m_onStop();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::signal(SIGHUP, onSignal);
    }
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}
