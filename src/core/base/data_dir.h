#pragma once

#include <QString>

// The data folder, computed from the environment; nothing is created. The first that applies:
//   --data-dir DIR given to the program (which puts it into KORVANE_DATA_DIR, see takeDataDirOption).
//   KORVANE_DATA_DIR set: that folder (relative to the working folder when it is not absolute).
//   USERPROFILE set: USERPROFILE/Documents/Korvane.
//   Otherwise (Linux): ~/Documents/Korvane where that folder exists (kept for those who have
//   one), else Korvane in the desktop's Documents folder (xdg user-dirs, such as ~/文档).
// Without HOME the home folder is the user database's, which is then also put into HOME so that
// Qt's other folders agree.
QString korvaneDataDir();

// Takes "--data-dir DIR" or "--data-dir=DIR" out of the program's arguments (before a "--") and
// puts DIR, made absolute, into KORVANE_DATA_DIR, so that everything this process and its children
// compute from korvaneDataDir() agrees. Nothing when the option is absent; false, with the reason
// in *error, when it has no value or is given twice.
bool takeDataDirOption(int &argc, char **argv, QString *error);
