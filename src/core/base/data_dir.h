#pragma once

#include <QString>

// The data folder: USERPROFILE/Documents/Korvane, or the home folder's Documents/Korvane where
// USERPROFILE is not set. Computed from the environment, nothing is created.
QString korvaneDataDir();
