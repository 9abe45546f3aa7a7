// Fills the data folder of USERPROFILE for the start-up benchmark:
//   korvane-bench-startup-data --streamers N --history M
// N active streamers (each with a 100 x 100 JPEG avatar) and M recording entries spread over them,
// in the program's own tables. Prints one JSON line with what it wrote.
#include <QBuffer>
#include <QColor>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include <sqlite3.h>

#include "base/share_data.h"
#include "db/log_table.h"
#include "db/user_table.h"

namespace {

bool exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

QByteArray avatar(int i)
{
    QImage image(100, 100, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 37) % 360, 160, 220));
    QPainter p(&image);
    p.setPen(Qt::white);
    p.drawEllipse(20, 20, 60, 60);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // fonts and image writers
    QCommandLineParser parser;
    parser.addOption(
        {QStringLiteral("streamers"), QStringLiteral("stored streamers"), QStringLiteral("N"), QStringLiteral("1000")});
    parser.addOption(
        {QStringLiteral("history"), QStringLiteral("recording entries"), QStringLiteral("M"), QStringLiteral("0")});
    parser.process(app);
    const int streamers = parser.value(QStringLiteral("streamers")).toInt();
    const int history = parser.value(QStringLiteral("history")).toInt();
    if (!shareData.dataDirReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(shareData.dataDirError()));
        return 1;
    }
    {
        UserTable users;
        users.create_table();
        LogTable log;
        log.create_table();
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(shareData.db_name).constData(), &db) != SQLITE_OK)
        return 1;
    exec(db, "BEGIN");
    sqlite3_stmt *user = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO users (platform, nickname, userid, sec_uid, web_rid, unique_id, avatar_url, sort) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &user, nullptr);
    qint64 avatarBytes = 0;
    for (int i = 0; i < streamers; ++i) {
        const QByteArray nickname = QStringLiteral("主播%1号").arg(i).toUtf8();
        const QByteArray userid = QByteArray::number(9000000000LL + i);
        const QByteArray sec = "MS4wLjABAAAA-bench-" + QByteArray::number(i);
        const QByteArray rid = QByteArray::number(700000000000LL + i);
        const QByteArray unique = "bench" + QByteArray::number(i);
        sqlite3_bind_int(user, 1, i % 3 == 2 ? 1 : 0);
        sqlite3_bind_text(user, 2, nickname.constData(), nickname.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(user, 3, userid.constData(), userid.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(user, 4, sec.constData(), sec.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(user, 5, rid.constData(), rid.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(user, 6, unique.constData(), unique.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(user, 7, "", 0, SQLITE_STATIC);
        sqlite3_bind_int64(user, 8, 1700000000000LL + i);
        if (sqlite3_step(user) != SQLITE_DONE)
            return 1;
        sqlite3_reset(user);
        QFile f(QDir(shareData.avatar_dir).filePath(QString::fromLatin1(userid) + QStringLiteral(".jpg")));
        const QByteArray bytes = avatar(i);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
        avatarBytes += bytes.size();
    }
    sqlite3_finalize(user);
    sqlite3_stmt *entry = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO log (platform, uid, path, filename, filesize, status, begin_time, end_time, "
                       "duration) VALUES (0, ?, ?, ?, ?, 1, ?, ?, ?)",
                       -1, &entry, nullptr);
    const QByteArray path = QDir(shareData.data_dir).filePath(QStringLiteral("data/抖音/主播")).toUtf8();
    for (int i = 0; i < history; ++i) {
        const QByteArray name = "2026-01-01_" + QByteArray::number(100000 + i) + ".mp4";
        const QByteArray begin = "2026-01-01 10:00:00";
        const QByteArray end = "2026-01-01 11:00:00";
        sqlite3_bind_int64(entry, 1, streamers > 0 ? 1 + i % streamers : 1);
        sqlite3_bind_text(entry, 2, path.constData(), path.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(entry, 3, name.constData(), name.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(entry, 4, 1048576LL * (1 + i % 900));
        sqlite3_bind_text(entry, 5, begin.constData(), begin.size(), SQLITE_TRANSIENT);
        sqlite3_bind_text(entry, 6, end.constData(), end.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(entry, 7, 3600);
        if (sqlite3_step(entry) != SQLITE_DONE)
            return 1;
        sqlite3_reset(entry);
    }
    sqlite3_finalize(entry);
    if (!exec(db, "COMMIT"))
        return 1;
    sqlite3_close(db);
    std::printf("{\"streamers\": %d, \"history\": %d, \"avatar_bytes\": %lld}\n", streamers, history, avatarBytes);
    return 0;
}
