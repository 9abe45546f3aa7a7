#pragma once

#include <QHash>

#include "db/database_manager.h"

// The recording entries (table log).
class LogTable final : public DatabaseManager
{
public:
    explicit LogTable(const QString &dbPath = QString());

    static const QStringList &columns();
    // Every entry with the nickname and userid of its streamer (deleted streamers included,
    // entries without a streamer row left out), unordered. Its columns: history_columns().
    static constexpr char history_query[] =
        "SELECT users.nickname, users.userid, log.id, log.platform, log.uid, log.path, log.filename, log.filesize, "
        "log.status, log.begin_time, log.end_time, log.duration FROM log INNER JOIN users ON users.id = log.uid";
    static const QStringList &history_columns();

    void create_table();

    // When each streamer (log.uid) last began a recording, in ms since the epoch (local time), for
    // the streamers that have an entry.
    QHash<qint64, qint64> lastBeginByStreamer();
};
