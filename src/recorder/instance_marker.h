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
    // Whether the last attach() or create() found the marker held by another process. On Linux a
    // lock that cannot be taken is proof of a running instance.
    bool heldElsewhere() const { return m_heldElsewhere; }
    // Gives the marker back; a later start no longer finds it.
    void detach();
    bool isHeld() const;

    // What the holder's single-instance channel is doing, as it told later starts (Linux: written
    // into the lock file; Windows: always Unknown).
    enum class Channel
    {
        Unknown,
        Listening,
        Failed
    };
    // Called by the holder once its server has tried to listen.
    void publishChannel(bool listening);
    // Read by a later start.
    static Channel channelState();

    // Unix socket paths are limited (108 bytes on Linux); every path of the runtime folder stays
    // below this many bytes.
    static constexpr int maxPathBytes = 100;

    // The per-user folder holding the marker and the local server's socket (Linux), mode 0700 and
    // owned by this user: "$XDG_RUNTIME_DIR/korvane" when that is set and private to this user, else
    // "korvane-<uid>" in the temp folder (in /tmp when the temp folder's path is too long) when it
    // is new or already this user's own 0700 folder, else "korvane-run" in the user's cache folder.
    // Empty when no candidate can be made safe.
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
    bool m_heldElsewhere = false;
};
