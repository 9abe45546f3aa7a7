#pragma once

#include <QString>
#include <cstddef>
#include <memory>

// Where the updater keeps the installer it downloads: a folder of its own that only the user can
// reach, never the temp folder that every user can write to (where another user could plant a
// link under the expected name or swap the file between the digest check and the start).
//   Linux:   $XDG_CACHE_HOME/korvane-upgrade (else ~/.cache/korvane-upgrade), mode 0700, owned
//            by the user, not a link; the file is created there without following a link.
//   Windows: korvane-upgrade in the user's own temp folder.

// The installer's name in that folder: the last path component of `filename` (a folder or drive
// part is dropped), or an empty text when nothing usable is left ("", ".", "..", NUL).
QString installerFileName(const QString &filename);

// The folder's path (not created).
QString installerFolderPath();

class QIODevice;
// MD5 (lower-case hex) of what `device` holds from its present position on, read in 4096-byte
// blocks; empty on a read error.
QString md5HexOf(QIODevice &device);

// An installer file being written: created fresh in the folder (a leftover of that name is
// removed first), written, read back for its digest from the same open file, and kept open until
// it is started, so that its identity cannot pass to another file meanwhile.
class InstallerFile
{
public:
    InstallerFile();
    ~InstallerFile();
    InstallerFile(const InstallerFile &) = delete;
    InstallerFile &operator=(const InstallerFile &) = delete;

    // Prepares the folder and creates `name` in it. False with `error` set when the folder is not
    // the user's own or the file cannot be made.
    bool create(const QString &name, QString *error);
    bool write(const char *data, std::size_t size);
    // MD5 of the file's bytes from its start, read through the open file in 4096-byte blocks;
    // empty on a read error.
    QString md5Hex();
    // SHA-256 of the same bytes, the same way (what the release signature covers).
    QString sha256Hex();
    void close();

    QString path() const { return m_path; }
    // Whether path() is still this very (open) file: a regular file, not a link, in a folder that
    // is still the user's own. Always false once closed.
    bool isStillAtItsPath() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_path;
};
