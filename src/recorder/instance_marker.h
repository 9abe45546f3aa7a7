#pragma once

#include <QString>

#ifdef _WIN32
#include <QSharedMemory>
#endif

// The single-instance marker. On Windows it is the 1-byte shared-memory segment "VediVididu_000",
// which the system drops with the last process attached. On Linux a System V segment outlives a
// crashed process, so the marker is an flock() on a file in the per-user runtime folder: the kernel
// releases it when the holder ends, however it ends.
class InstanceMarker final
{
public:
    InstanceMarker();
    ~InstanceMarker();
    InstanceMarker(const InstanceMarker &) = delete;
    InstanceMarker &operator=(const InstanceMarker &) = delete;

    static inline const QString key = QStringLiteral("VediVididu_000");

    // True when another running instance holds the marker. Takes nothing.
    bool attach();
    // Takes the marker for this process; false when it cannot (another holder, folder unusable).
    bool create();
    // Gives the marker back; a later start no longer finds it.
    void detach();
    bool isHeld() const;

    // The per-user folder holding the marker and the local server's socket (Linux): the temp folder's
    // "korvane-<uid>", mode 0700 and owned by this user. Empty when it cannot be made safe.
    static QString runtimeDir();
    // Where the lock lives (Linux); empty on Windows or when runtimeDir() is empty.
    static QString lockPath();

private:
#ifdef _WIN32
    QSharedMemory m_memory;
#else
    int m_fd = -1;
    QString m_path;
#endif
};
