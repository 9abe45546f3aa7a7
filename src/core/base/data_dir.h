#pragma once

#include <QString>

// The data folder, computed from the environment; nothing is created.
//   USERPROFILE set: USERPROFILE/Documents/Korvane.
//   Otherwise (Linux): ~/Documents/Korvane where that folder exists (kept for those who have
//   one), else Korvane in the desktop's Documents folder (xdg user-dirs, such as ~/文档).
// Without HOME the home folder is the user database's, which is then also put into HOME so that
// Qt's other folders agree.
QString korvaneDataDir();
