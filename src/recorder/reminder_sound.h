#pragma once

#include <QMediaContent>
#include <QString>

// The reminder sound a card plays when a recording ends. The run state names it relative to the
// working folder; a program started from elsewhere (a desktop launcher, a terminal in another
// folder) finds it beside itself instead.
QString reminderSoundPath();
QMediaContent reminderSound();
