// korvane-cli watch --listen: the JSON API through a real HTTP client, against the fake platforms.

#include <QProcess>
#include <QtTest>
#include <csignal>

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_process.h"
#include "douyin_rooms.h"
#include "net/http.h"
#include "watch_platforms.h"

namespace {

using cli_process::jsonLines;
using cli_process::Run;

const QString kRoomA = QString::fromUtf8(douyin_rooms::kUrlA);
const QString kRoomB = QString::fromUtf8(douyin_rooms::kUrlB);

bool execSql(const QString &dbPath, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    const bool ok = sqlite3_open(dbPath.toUtf8().constData(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The streamer object without what only the API adds.
nlohmann::ordered_json withoutState(nlohmann::ordered_json o)
{
    for (const char *key : {"state", "segment", "last_check", "last_error"})
        o.erase(key);
    return o;
}

} // namespace

class TestCliWeb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void healthAndReadinessNeedNoToken();
    void tokenIsPrivateAndStable();
    void apiRefusesWithoutTheToken_data();
    void apiRefusesWithoutTheToken();
    void streamersAsTheCliListsThem();
    void addRefusesWhatAddRefuses_data();
    void addRefusesWhatAddRefuses();
    void addStoresAndAnswersTheObject();
    void badInput_data();
    void badInput();
    void crossSiteWriteRefused();
    void switchRecordsAndStops();
    void removeMarksDeleted();
    void filesServedOnlyFromTheSaveFolder_data();
    void filesServedOnlyFromTheSaveFolder();
    void rangeRequests_data();
    void rangeRequests();
    void downloadLinkOpensOnlyItsFile();
    void settingsShown();
    void listenArguments_data();
    void listenArguments();
    void listeningBeyondLoopbackWarns();

private:
    QProcessEnvironment environment() const;
    Run cli(const QStringList &args) const { return cli_process::runCli(args, environment()); }
    net::Response call(const std::string &method, const std::string &path, const std::string &body = {},
                       net::Fields headers = {}, bool withToken = true) const;
    nlohmann::json streamerState(qint64 id) const;

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
    QTemporaryDir m_profile;
    QTemporaryDir m_save;
    QTemporaryDir m_outside;
    QString m_dataDir;
    QProcess m_watch;
    QByteArray m_out;
    int m_port = 0;
    std::string m_token;
};

QProcessEnvironment TestCliWeb::environment() const
{
    return watch_platforms::environment(*m_server, m_profile.path());
}

net::Response TestCliWeb::call(const std::string &method, const std::string &path, const std::string &body,
                               net::Fields headers, bool withToken) const
{
    net::Request request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(m_port) + path;
    request.body = body;
    if (withToken)
        headers.emplace_back("Authorization", "Bearer " + m_token);
    if (!body.empty())
        headers.emplace_back("Content-Type", "application/json");
    request.headers = headers;
    request.followRedirects = false;
    return net::fetch(request);
}

nlohmann::json TestCliWeb::streamerState(qint64 id) const
{
    return watch_platforms::apiStreamer(m_port, m_token, id);
}

void TestCliWeb::initTestCase()
{
    QVERIFY(m_media.isValid() && m_profile.isValid() && m_save.isValid() && m_outside.isValid());
    m_server = watch_platforms::roomsWithLongStream(m_media.path());
    QVERIFY(m_server);

    m_dataDir = m_profile.path() + QStringLiteral("/Documents/Korvane");
    QVERIFY(QDir().mkpath(m_dataDir));
    QVERIFY(
        writeFile(m_dataDir + QStringLiteral("/config.yml"), "basic:\n  savePath: " + m_save.path().toUtf8() + "\n"));
    const Run added = cli({QStringLiteral("add"), kRoomA});
    QVERIFY2(added.exitCode == 0, added.err.constData());

    m_port = watch_platforms::startWithPage(
        m_watch, {QStringLiteral("--rescan"), QStringLiteral("1"), QStringLiteral("--listen"), QStringLiteral("0")},
        environment(), &m_out);
    QVERIFY2(m_port > 0, (m_out + m_watch.readAllStandardError()).constData());
    const Run token = cli({QStringLiteral("token")});
    QCOMPARE(token.exitCode, 0);
    m_token = token.out.trimmed().toStdString();
    QVERIFY(
        QTest::qWaitFor([&] { return call("GET", "/healthz", {}, {}, false).status == 200; }, cli_process::kWaitMs));
}

void TestCliWeb::cleanupTestCase()
{
    if (m_watch.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_watch.processId()), SIGTERM);
        QVERIFY(m_watch.waitForFinished(cli_process::kWaitMs));
        QCOMPARE(m_watch.exitCode(), 0);
    }
}

void TestCliWeb::healthAndReadinessNeedNoToken()
{
    const net::Response health = call("GET", "/healthz", {}, {}, false);
    QCOMPARE(health.status, 200L);
    QCOMPARE(QByteArray::fromStdString(health.body), QByteArray("ok\n"));
    const net::Response ready = call("GET", "/readyz", {}, {}, false);
    QCOMPARE(ready.status, 200L);
    QCOMPARE(QByteArray::fromStdString(ready.body), QByteArray("ready\n"));
}

void TestCliWeb::tokenIsPrivateAndStable()
{
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromStdString(m_token)).hasMatch());
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(m_dataDir + QStringLiteral("/web-token")).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(cli({QStringLiteral("token")}).out.trimmed().toStdString(), m_token);
}

void TestCliWeb::apiRefusesWithoutTheToken_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("authorization"); // "" for none
    QTest::newRow("list, no token") << QByteArray("GET") << QByteArray("/api/streamers") << QByteArray();
    QTest::newRow("list, wrong token") << QByteArray("GET") << QByteArray("/api/streamers")
                                       << QByteArray("Bearer 0000");
    QTest::newRow("list, token without scheme") << QByteArray("GET") << QByteArray("/api/streamers") << QByteArray("*");
    QTest::newRow("history") << QByteArray("GET") << QByteArray("/api/history") << QByteArray();
    QTest::newRow("add") << QByteArray("POST") << QByteArray("/api/streamers") << QByteArray();
    QTest::newRow("remove") << QByteArray("DELETE") << QByteArray("/api/streamers/1") << QByteArray();
    QTest::newRow("switch") << QByteArray("POST") << QByteArray("/api/streamers/1/monitor") << QByteArray();
    QTest::newRow("file") << QByteArray("GET") << QByteArray("/api/files/1") << QByteArray();
    QTest::newRow("file, forged ticket") << QByteArray("GET") << QByteArray("/api/files/1?ticket=00ff") << QByteArray();
    QTest::newRow("unknown api route") << QByteArray("GET") << QByteArray("/api/nothing") << QByteArray();
}

void TestCliWeb::apiRefusesWithoutTheToken()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, authorization);
    net::Fields headers;
    if (authorization == "*")
        headers.emplace_back("Authorization", m_token);
    else if (!authorization.isEmpty())
        headers.emplace_back("Authorization", authorization.toStdString());
    const net::Response r = call(method.toStdString(), path.toStdString(), "{\"on\": true}", headers, false);
    QCOMPARE(r.status, 401L);
    QVERIFY(nlohmann::json::parse(r.body).contains("error"));
    // Nothing was switched.
    QCOMPARE(streamerState(1).value("monitor", -1), 0);
}

void TestCliWeb::streamersAsTheCliListsThem()
{
    const net::Response r = call("GET", "/api/streamers");
    QCOMPARE(r.status, 200L);
    QVERIFY(r.header("Content-Type").rfind("application/json", 0) == 0);
    const auto list = nlohmann::ordered_json::parse(r.body);
    const auto lines = jsonLines(cli({QStringLiteral("streamers")}).out);
    QCOMPARE(int(list.size()), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(QByteArray::fromStdString(withoutState(list[std::size_t(i)]).dump()),
                 QByteArray::fromStdString(lines[i].dump()));
        const std::string state = list[std::size_t(i)].value("state", "");
        QVERIFY2(state == "idle" || state == "monitoring" || state == "recording" || state == "error", state.c_str());
    }
    QCOMPARE(list[0].value("nickname", ""), std::string(douyin_rooms::kNicknameA));
}

void TestCliWeb::addRefusesWhatAddRefuses_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<long>("status");
    QTest::newRow("already stored") << QByteArray(R"({"url": ")" + kRoomA.toUtf8() + "\"}") << 409L;
    QTest::newRow("not a platform's address") << QByteArray(R"({"url": "https://example.com/x"})") << 422L;
}

void TestCliWeb::addRefusesWhatAddRefuses()
{
    QFETCH(QByteArray, body);
    QFETCH(long, status);
    const int before = int(nlohmann::json::parse(call("GET", "/api/streamers").body).size());
    const net::Response r = call("POST", "/api/streamers", body.toStdString());
    QCOMPARE(r.status, status);
    const auto answer = nlohmann::json::parse(r.body);
    QVERIFY(answer.at("error").is_string());
    QVERIFY(!answer.at("error").get<std::string>().empty());
    QCOMPARE(int(nlohmann::json::parse(call("GET", "/api/streamers").body).size()), before);
}

void TestCliWeb::addStoresAndAnswersTheObject()
{
    const net::Response r = call("POST", "/api/streamers", R"({"url": ")" + kRoomB.toStdString() + "\"}");
    QCOMPARE(r.status, 201L);
    const auto stored = nlohmann::ordered_json::parse(r.body);
    QCOMPARE(stored.value("nickname", ""), std::string(douyin_rooms::kNicknameB));
    const qint64 id = stored.value("id", qint64(0));
    QVERIFY(id > 0);
    // It is what the CLI now lists.
    bool listed = false;
    for (const auto &line : jsonLines(cli({QStringLiteral("streamers")}).out))
        listed = listed || (line.value("id", qint64(0)) == id &&
                            line.value("sort", qint64(0)) == stored.value("sort", qint64(-1)));
    QVERIFY(listed);
    QCOMPARE(streamerState(id).value("state", ""), std::string("idle"));
}

void TestCliWeb::badInput_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<long>("status");
    QTest::newRow("unknown route") << QByteArray("GET") << QByteArray("/nothing") << QByteArray() << 404L;
    QTest::newRow("unknown streamer") << QByteArray("DELETE") << QByteArray("/api/streamers/999") << QByteArray()
                                      << 404L;
    QTest::newRow("streamer id not a number")
        << QByteArray("DELETE") << QByteArray("/api/streamers/x") << QByteArray() << 404L;
    QTest::newRow("add, not JSON") << QByteArray("POST") << QByteArray("/api/streamers") << QByteArray("{url") << 400L;
    QTest::newRow("add, no url") << QByteArray("POST") << QByteArray("/api/streamers") << QByteArray("{}") << 400L;
    QTest::newRow("add, url a number") << QByteArray("POST") << QByteArray("/api/streamers")
                                       << QByteArray(R"({"url": 5})") << 400L;
    QTest::newRow("switch, on a text") << QByteArray("POST") << QByteArray("/api/streamers/1/monitor")
                                       << QByteArray(R"({"on": "yes"})") << 400L;
    QTest::newRow("switch, a list") << QByteArray("POST") << QByteArray("/api/streamers/1/monitor")
                                    << QByteArray("[true]") << 400L;
    QTest::newRow("oversized body") << QByteArray("POST") << QByteArray("/api/streamers")
                                    << (R"({"url": ")" + QByteArray(40000, 'a') + "\"}") << 413L;
    QTest::newRow("wrong method") << QByteArray("PUT") << QByteArray("/api/streamers") << QByteArray("{}") << 405L;
}

void TestCliWeb::badInput()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(long, status);
    const net::Response r = call(method.toStdString(), path.toStdString(), body.toStdString());
    QCOMPARE(r.status, status);
    if (status != 404 || path.startsWith("/api/")) {
        const auto answer = nlohmann::json::parse(r.body);
        QVERIFY2(!answer.at("error").get<std::string>().empty(), r.body.c_str());
    }
    QCOMPARE(streamerState(1).value("monitor", -1), 0);
}

void TestCliWeb::crossSiteWriteRefused()
{
    const net::Response r =
        call("POST", "/api/streamers/1/monitor", R"({"on": true})", {{"Origin", "http://evil.example"}});
    QCOMPARE(r.status, 403L);
    QCOMPARE(streamerState(1).value("monitor", -1), 0);
    // Its own page's origin may.
    const net::Response own = call("POST", "/api/streamers/1/monitor", R"({"on": false})",
                                   {{"Origin", "http://127.0.0.1:" + std::to_string(m_port)}});
    QCOMPARE(own.status, 200L);
}

void TestCliWeb::switchRecordsAndStops()
{
    const net::Response on = call("POST", "/api/streamers/1/monitor", R"({"on": true})");
    QCOMPARE(on.status, 200L);
    QCOMPARE(nlohmann::json::parse(on.body).value("monitor", -1), 1);
    QVERIFY2(QTest::qWaitFor([&] { return streamerState(1).value("state", "") == "recording"; }, cli_process::kWaitMs),
             streamerState(1).dump().c_str());
    // Data has come: the segment's first report.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const nlohmann::json segment = streamerState(1).value("segment", nlohmann::json());
            return segment.is_object() && !segment.value("size", "").empty() && !segment.value("time", "").empty();
        },
        cli_process::kWaitMs));
    QVERIFY(streamerState(1).value("last_check", nlohmann::json()).is_number());
    const net::Response off = call("POST", "/api/streamers/1/monitor", R"({"on": false})");
    QCOMPARE(off.status, 200L);
    QVERIFY2(QTest::qWaitFor([&] { return streamerState(1).value("state", "") == "idle"; }, cli_process::kWaitMs),
             streamerState(1).dump().c_str());
    // The segment was saved: the history has it, with a link that plays.
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const auto &h : nlohmann::json::parse(call("GET", "/api/history").body)) {
                if (h.value("uid", 0) == 1 && h.value("status", 0) == 1)
                    return true;
            }
            return false;
        },
        cli_process::kWaitMs));
    const auto lines = jsonLines(cli({QStringLiteral("history")}).out);
    const auto api = nlohmann::ordered_json::parse(call("GET", "/api/history").body);
    QCOMPARE(int(api.size()), lines.size());
    for (std::size_t i = 0; i < api.size(); ++i) {
        nlohmann::ordered_json row = api[i];
        row.erase("download");
        QCOMPARE(QByteArray::fromStdString(row.dump()), QByteArray::fromStdString(lines[int(i)].dump()));
    }
}

void TestCliWeb::removeMarksDeleted()
{
    const net::Response added = call("POST", "/api/streamers", R"({"url": ")" + kRoomB.toStdString() + "\"}");
    qint64 id = 0;
    if (added.status == 201) {
        id = nlohmann::json::parse(added.body).value("id", qint64(0));
    } else {
        for (const auto &s : nlohmann::json::parse(call("GET", "/api/streamers").body)) {
            if (s.value("nickname", "") == douyin_rooms::kNicknameB)
                id = s.value("id", qint64(0));
        }
    }
    QVERIFY(id > 0);
    const net::Response r = call("DELETE", "/api/streamers/" + std::to_string(id));
    QCOMPARE(r.status, 200L);
    QCOMPARE(nlohmann::json::parse(r.body).value("id", qint64(0)), id);
    QVERIFY(streamerState(id).is_null());
    QCOMPARE(call("DELETE", "/api/streamers/" + std::to_string(id)).status, 404L);
}

void TestCliWeb::filesServedOnlyFromTheSaveFolder_data()
{
    QTest::addColumn<QString>("folder");   // the entry's path
    QTest::addColumn<QString>("filename"); // the entry's file name
    QTest::addColumn<long>("status");
    QTest::newRow("in the save folder") << QStringLiteral("{save}/sub") << QStringLiteral("a.mp4") << 200L;
    QTest::newRow("elsewhere") << QStringLiteral("{outside}") << QStringLiteral("secret.mp4") << 404L;
    QTest::newRow("out through ..") << QStringLiteral("{save}/../{outsideName}") << QStringLiteral("secret.mp4")
                                    << 404L;
    QTest::newRow(".. in the name") << QStringLiteral("{save}/sub") << QStringLiteral("../../{outsideName}/secret.mp4")
                                    << 404L;
    QTest::newRow("a link out") << QStringLiteral("{save}/sub") << QStringLiteral("link.mp4") << 404L;
    QTest::newRow("a folder") << QStringLiteral("{save}") << QStringLiteral("sub") << 404L;
    QTest::newRow("missing") << QStringLiteral("{save}/sub") << QStringLiteral("gone.mp4") << 404L;
}

void TestCliWeb::filesServedOnlyFromTheSaveFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, filename);
    QFETCH(long, status);
    const QString outsideName = QFileInfo(m_outside.path()).fileName();
    const auto expand = [&](QString s) {
        return s.replace(QStringLiteral("{save}"), m_save.path())
            .replace(QStringLiteral("{outsideName}"), outsideName)
            .replace(QStringLiteral("{outside}"), m_outside.path());
    };
    // The save folder and the other one are siblings under the same temp folder only when both
    // are made there; make the ".." rows point at the real other folder either way.
    QVERIFY(QDir().mkpath(m_save.path() + QStringLiteral("/sub")));
    QVERIFY(writeFile(m_save.path() + QStringLiteral("/sub/a.mp4"), QByteArray(1000, 'v')));
    QVERIFY(writeFile(m_outside.path() + QStringLiteral("/secret.mp4"), "SECRET"));
    QFile::link(m_outside.path() + QStringLiteral("/secret.mp4"), m_save.path() + QStringLiteral("/sub/link.mp4"));
    const QString path = expand(folder);
    const QString name = expand(filename);
    QVERIFY(execSql(m_dataDir + QStringLiteral("/data.db"),
                    "INSERT INTO log (platform, uid, path, filename, filesize, status, begin_time, end_time, "
                    "duration) VALUES (0, 1, '" +
                        path.toUtf8() + "', '" + name.toUtf8() +
                        "', 1000, 1, '2026-01-01 10:00:00', "
                        "'2026-01-01 10:01:00', 60)"));
    qint64 entry = 0;
    for (const auto &h : nlohmann::json::parse(call("GET", "/api/history").body)) {
        if (h.value("path", "") == path.toStdString() && h.value("filename", "") == name.toStdString())
            entry = h.value("id", qint64(0));
    }
    QVERIFY(entry > 0);
    const net::Response r = call("GET", "/api/files/" + std::to_string(entry));
    QCOMPARE(r.status, status);
    if (status == 200)
        QCOMPARE(QByteArray::fromStdString(r.body), QByteArray(1000, 'v'));
    QVERIFY(r.body.find("SECRET") == std::string::npos);
}

void TestCliWeb::rangeRequests_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<long>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("length");
    QTest::newRow("middle") << QByteArray("bytes=10-19") << 206L << QByteArray("bytes 10-19/1000") << 10 << 10;
    QTest::newRow("to the end") << QByteArray("bytes=990-") << 206L << QByteArray("bytes 990-999/1000") << 990 << 10;
    QTest::newRow("last bytes") << QByteArray("bytes=-5") << 206L << QByteArray("bytes 995-999/1000") << 995 << 5;
    QTest::newRow("past the end clipped")
        << QByteArray("bytes=998-5000") << 206L << QByteArray("bytes 998-999/1000") << 998 << 2;
    QTest::newRow("beyond the file") << QByteArray("bytes=1000-") << 416L << QByteArray("bytes */1000") << 0 << 0;
    QTest::newRow("malformed") << QByteArray("bytes=x-y") << 416L << QByteArray("bytes */1000") << 0 << 0;
    QTest::newRow("reversed") << QByteArray("bytes=20-10") << 416L << QByteArray("bytes */1000") << 0 << 0;
    QTest::newRow("several ranges") << QByteArray("bytes=0-1,5-6") << 416L << QByteArray("bytes */1000") << 0 << 0;
    QTest::newRow("another unit") << QByteArray("items=0-1") << 416L << QByteArray("bytes */1000") << 0 << 0;
    QTest::newRow("the first byte") << QByteArray("bytes=0-0") << 206L << QByteArray("bytes 0-0/1000") << 0 << 1;
}

void TestCliWeb::rangeRequests()
{
    QFETCH(QByteArray, range);
    QFETCH(long, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, first);
    QFETCH(int, length);
    QByteArray content(1000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char('a' + i % 26);
    QVERIFY(QDir().mkpath(m_save.path() + QStringLiteral("/r")));
    QVERIFY(writeFile(m_save.path() + QStringLiteral("/r/v.mp4"), content));
    qint64 entry = 0;
    const auto find = [&] {
        for (const auto &h : nlohmann::json::parse(call("GET", "/api/history").body)) {
            if (h.value("filename", "") == "v.mp4")
                entry = h.value("id", qint64(0));
        }
    };
    find();
    if (entry == 0) {
        QVERIFY(execSql(m_dataDir + QStringLiteral("/data.db"),
                        "INSERT INTO log (platform, uid, path, filename, filesize, status) VALUES (0, 1, '" +
                            m_save.path().toUtf8() + "/r', 'v.mp4', 1000, 1)"));
        find();
    }
    QVERIFY(entry > 0);
    const net::Response r = call("GET", "/api/files/" + std::to_string(entry), {}, {{"Range", range.toStdString()}});
    QCOMPARE(r.status, status);
    QCOMPARE(QByteArray::fromStdString(r.header("Content-Range")), contentRange);
    if (status == 206) {
        QCOMPARE(QByteArray::fromStdString(r.body), content.mid(first, length));
        QCOMPARE(QByteArray::fromStdString(r.header("Accept-Ranges")), QByteArray("bytes"));
        QCOMPARE(QByteArray::fromStdString(r.header("Content-Type")), QByteArray("video/mp4"));
    }
}

void TestCliWeb::downloadLinkOpensOnlyItsFile()
{
    const auto history = nlohmann::json::parse(call("GET", "/api/history").body);
    QVERIFY(history.size() >= 2);
    std::string link;
    std::string otherPath;
    for (const auto &h : history) {
        if (h.value("filename", "") == "v.mp4")
            link = h.value("download", "");
    }
    QVERIFY(!link.empty());
    // The link needs no header, as a browser's <a> or <video> sends none.
    const net::Response r = call("GET", link, {}, {}, false);
    QCOMPARE(r.status, 200L);
    QCOMPARE(int(r.body.size()), 1000);
    // Its ticket opens no other entry and no other route.
    const std::string ticket = link.substr(link.find("?ticket="));
    qint64 other = 0;
    for (const auto &h : history) {
        if (h.value("download", "") != link)
            other = h.value("id", qint64(0));
    }
    QCOMPARE(call("GET", "/api/files/" + std::to_string(other) + ticket, {}, {}, false).status, 401L);
    QCOMPARE(call("GET", "/api/streamers" + ticket, {}, {}, false).status, 401L);
}

void TestCliWeb::settingsShown()
{
    const net::Response r = call("GET", "/api/settings");
    QCOMPARE(r.status, 200L);
    const auto answer = nlohmann::json::parse(r.body);
    QVERIFY(answer.at("text").get<std::string>().find(m_save.path().toStdString()) != std::string::npos);
    QCOMPARE(call("POST", "/api/settings", "{}").status, 405L);
}

void TestCliWeb::listenArguments_data()
{
    QTest::addColumn<QString>("listen");
    QTest::newRow("no port") << QStringLiteral("127.0.0.1:");
    QTest::newRow("port too large") << QStringLiteral("70000");
    QTest::newRow("letters") << QStringLiteral("http");
    QTest::newRow("IPv6 without brackets") << QStringLiteral("::1:8080");
}

void TestCliWeb::listenArguments()
{
    QFETCH(QString, listen);
    const Run run = cli({QStringLiteral("watch"), QStringLiteral("--listen"), listen});
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.err.contains("usage: korvane-cli watch"));
}

void TestCliWeb::listeningBeyondLoopbackWarns()
{
    QTemporaryDir other;
    QVERIFY(other.isValid());
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("USERPROFILE"), other.path());
    QProcess watch;
    watch.setProcessEnvironment(env);
    watch.start(QStringLiteral(KORVANE_BIN_DIR "/korvane-cli"),
                {QStringLiteral("watch"), QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0")});
    QVERIFY(watch.waitForStarted());
    QByteArray out;
    QByteArray err;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += watch.readAllStandardOutput();
            err += watch.readAllStandardError();
            return out.contains("网页：http://0.0.0.0:") || watch.state() == QProcess::NotRunning;
        },
        cli_process::kWaitMs));
    err += watch.readAllStandardError();
    QVERIFY2(err.contains("warning: the web API on 0.0.0.0 is plain HTTP"), err.constData());
    // Loopback says nothing of the kind.
    QVERIFY(!m_watch.readAllStandardError().contains("plain HTTP"));
    ::kill(static_cast<pid_t>(watch.processId()), SIGTERM);
    QVERIFY(watch.waitForFinished(cli_process::kWaitMs));
    QCOMPARE(watch.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestCliWeb)
#include "tst_cli_web.moc"
