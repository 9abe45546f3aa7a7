#pragma once

#include <QString>

class MainWindow;

// When the display goes away under the running program (the X server or Wayland compositor ends:
// the end of a desktop session, a virtual display stopped by the same Ctrl-C as the program), Qt
// says "The X11 connection broke" (or "The Wayland connection broke") and ends the process with
// exit(1) from inside its event handling: nothing after the event loop runs, and the recording
// tasks would be cut off mid-write, their entries left open until the next start. While a guard
// lives, that warning first stops the window's running tasks and waits until each has remuxed its
// segment and finished its entry; the process then ends at once with status 1, without the exit
// handlers that would race with threads still running. A normal end is not affected.
class DisplayLossGuard final
{
public:
    explicit DisplayLossGuard(MainWindow &window);
    ~DisplayLossGuard();
    DisplayLossGuard(const DisplayLossGuard &) = delete;
    DisplayLossGuard &operator=(const DisplayLossGuard &) = delete;

    // Whether a message of Qt's is its last word before it ends the process for a lost display.
    static bool isDisplayLost(const QString &message);
    // Stops the window's running tasks and waits for them, at most `waitMs` in all, without the
    // event loop; returns how many there were.
    static int finishTasks(MainWindow &window, unsigned long waitMs);
};
