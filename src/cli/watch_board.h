#pragma once

#include <QString>
#include <QVariantList>
#include <map>
#include <mutex>
#include <optional>

// What `watch` knows of its tasks, for the web API: kept up to date from the tasks' signals on
// the main thread, read from the server's threads.
class WatchBoard final
{
public:
    struct Entry
    {
        bool running = false;   // a task runs for the streamer
        bool recording = false; // it is writing a segment
        QString segmentSize;    // the card's progress texts of the current segment
        QString segmentTime;
        qint64 lastCheckMs = 0; // when the task last reported on the room (ms since the epoch)
        QString lastError;      // the last status that was not an ordinary one, "" when none
    };

    static WatchBoard &instance();

    void started(qint64 id);
    // A signal_updateItem of the streamer's task.
    void update(qint64 id, int kind, const QVariantList &values);
    void ended(qint64 id, int endCode);

    // What is known of the streamer; nothing when no task ran for it in this watch.
    std::optional<Entry> entry(qint64 id) const;

    // Set once the stored streamers are loaded (and the first tasks started).
    void setLoaded();
    bool loaded() const;
    void setStopping();
    bool stopping() const;

private:
    mutable std::mutex m_mutex;
    std::map<qint64, Entry> m_entries;
    bool m_loaded = false;
    bool m_stopping = false;
};
