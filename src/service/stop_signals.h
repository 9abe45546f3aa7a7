#pragma once

// SIGTERM and SIGINT end korvane-service with status 0, as a stop asked for (systemctl stop, ^C):
// the service keeps nothing that a stop could lose. Call before any thread is started, so that
// every thread inherits the blocked signals and only the waiting one takes them.
void exitCleanlyOnStopSignals();
