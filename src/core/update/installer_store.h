#pragma once

#include <QString>
#include <cstdint>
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

// Which file was verified, so that exactly that one is started.
struct FileIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool valid = false;
};

// An installer file being written: created fresh in the folder (a leftover of that name is
// removed first), written, read back for its digest from the same open file.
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
    void close();

    QString path() const { return m_path; }
    FileIdentity identity() const { return m_identity; }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_path;
    FileIdentity m_identity;
};

// Whether `path` (in the installer folder) is still the very file that was verified: a regular
// file, not a link, with the same identity, in a folder that is still the user's own.
bool isSameInstaller(const QString &path, const FileIdentity &identity);
