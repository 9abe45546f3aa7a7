#include "stop_signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <unistd.h>

void exitCleanlyOnStopSignals()
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0)
        return;
    std::signal(SIGPIPE, SIG_IGN);
    std::thread([stops] {
        int number = 0;
        while (sigwait(&stops, &number) != 0) {
        }
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    }).detach();
}
