#pragma once

#include <QString>

class QFileDevice;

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

// What the data folder holds is the user's alone: the folder and the folders in it 0700, its files
// (data.db, config.yml, the logs, the avatars) 0600, whatever the umask. On Windows the folder's own
// access rules apply and these change nothing.

// Makes the folder (its missing parents as QDir::mkpath makes them) and leaves it 0700; an existing
// one of ours loses the rights of group and others. True when it is a folder.
bool makePrivateDir(const QString &path);
// An existing file or folder loses the rights of group and others; false when that failed.
bool keepPrivate(const QString &path);
// A file being written (a QSaveFile's new file, say) gets mode 0600 before it is committed.
bool keepPrivate(QFileDevice &file);
// Creates an empty file of mode 0600 unless the path exists; false when it could not.
bool createPrivateFile(const QString &path);
