#include "web_api.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrl>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/data_dir.h"
#include "cli_commands.h"
#include "config/config_manager.h"
#include "config/streamer_settings.h"
#include "crypto/codec.h"
#include "db/database_manager.h"
#include "db/user_table.h"
#include "httpd/http_server.h"
#include "table_rows.h"
#include "watch_board.h"

namespace {

using httpd::Request;
using httpd::Response;

constexpr std::size_t kMaxBody = 16 * 1024;

Response jsonAnswer(int status, const nlohmann::ordered_json &value)
{
    return Response::json(status, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response errorAnswer(int status, const std::string &reason)
{
    return jsonAnswer(status, nlohmann::ordered_json{{"error", reason}});
}

// Compares without an early exit, so the time taken tells nothing about the token.
bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The state of a streamer as the API reports it.
std::string stateOf(qint64 id, bool monitored)
{
    const std::optional<WatchBoard::Entry> e = WatchBoard::instance().entry(id);
    if (e && e->running && e->recording)
        return "recording";
    if (e && !e->lastError.isEmpty())
        return "error";
    if (e && e->running)
        return "monitoring";
    // A task that ended by itself leaves its switch on, but nothing watches the room any more.
    return monitored && !e ? "monitoring" : "idle";
}

std::optional<qint64> idIn(const std::string &text)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const qint64 id = std::stoll(text);
    return id > 0 ? std::optional<qint64>(id) : std::nullopt;
}

// What an add tells the user, kept to answer with.
class CollectingNotifier final : public ResolveNotifier
{
public:
    void notify(const QString &, const QString &text, Icon) override
    {
        if (!m_text.isEmpty())
            m_text += QLatin1Char(' ');
        m_text += text;
    }
    const QString &text() const { return m_text; }

private:
    QString m_text;
};

struct Resource
{
    const char *path;
    const char *file;
    const char *type;
};

const Resource kResources[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
};

// Headers every answer carries: nothing is framed, sniffed, cached or sent elsewhere.
void guardHeaders(Response &r)
{
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.headers.emplace_back("X-Frame-Options", "DENY");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("Content-Security-Policy",
                           "default-src 'self'; img-src 'self' data:; media-src 'self'; frame-ancestors 'none'");
}

// `path` opened for reading when it is a regular file inside `root` (both as the file system
// resolves them, links included); -1 otherwise.
int openInside(const QString &root, const QString &path)
{
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    const QString real = QFileInfo(path).canonicalFilePath();
    if (realRoot.isEmpty() || real.isEmpty() || !real.startsWith(realRoot + QLatin1Char('/')))
        return -1;
    const int fd = ::open(QFile::encodeName(real).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    // What was opened, named again by the system: a folder swapped for a link meanwhile shows here.
    char opened[4096] = {};
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), opened, sizeof opened - 1);
    struct stat st = {};
    if (n <= 0 || QFile::decodeName(QByteArray(opened, static_cast<int>(n))) != real || ::fstat(fd, &st) != 0 ||
        !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

struct WebApi::Impl
{
    QByteArray token;
    std::function<void()> onChange;
    std::mutex addMutex; // one add at a time: two of the same streamer would both pass the check

    // The ticket of a download link: it opens that one file, and nothing else.
    QByteArray ticketFor(qint64 entryId) const
    {
        return QMessageAuthenticationCode::hash("file:" + QByteArray::number(entryId), token,
                                                QCryptographicHash::Sha256)
            .toHex();
    }

    bool authorized(const Request &req) const
    {
        const std::string auth = req.header("Authorization");
        constexpr std::string_view scheme = "Bearer ";
        if (auth.size() <= scheme.size() || auth.compare(0, scheme.size(), scheme) != 0)
            return false;
        return sameSecret(QByteArray::fromStdString(auth.substr(scheme.size())), token);
    }

    // A write from a page must come from this page: a browser names the page's origin.
    static bool sameOrigin(const Request &req)
    {
        const std::string origin = req.header("Origin");
        if (origin.empty())
            return true;
        const std::string host = req.header("Host");
        return !host.empty() && (origin == "http://" + host);
    }

    void changed() const
    {
        if (onChange)
            onChange();
    }

    Response handle(const Request &req)
    {
        Response r = route(req);
        guardHeaders(r);
        return r;
    }

    Response route(const Request &req)
    {
        const bool get = req.method == "GET" || req.method == "HEAD";
        if (req.path == "/healthz" || req.path == "/readyz") {
            if (!get)
                return errorAnswer(405, "method not allowed");
            const bool loaded = WatchBoard::instance().loaded();
            if (req.path == "/healthz")
                return loaded ? Response::text(200, "ok\n") : Response::text(503, "starting\n");
            if (!loaded)
                return Response::text(503, "starting\n");
            return WatchBoard::instance().stopping() ? Response::text(503, "stopping\n")
                                                     : Response::text(200, "ready\n");
        }
        for (const Resource &res : kResources) {
            if (req.path == res.path) {
                if (!get)
                    return errorAnswer(405, "method not allowed");
                QFile f(QString::fromLatin1(res.file));
                if (!f.open(QIODevice::ReadOnly))
                    return errorAnswer(500, "missing resource");
                return Response::text(200, f.readAll().toStdString(), res.type);
            }
        }
        if (req.path.rfind("/api/", 0) != 0)
            return errorAnswer(404, "no such route");

        // A file's link carries its ticket instead of the header, so that a browser can open it.
        static const QRegularExpression fileRoute(QStringLiteral("^/api/files/([0-9]+)$"));
        const auto fileMatch = fileRoute.match(QString::fromStdString(req.path));
        const bool ticketed = fileMatch.hasMatch() && req.hasQuery("ticket");
        if (ticketed) {
            const std::optional<qint64> id = idIn(fileMatch.captured(1).toStdString());
            if (!id || !sameSecret(QByteArray::fromStdString(req.queryValue("ticket")), ticketFor(*id)))
                return errorAnswer(401, "bad ticket");
        } else if (!authorized(req)) {
            Response denied = errorAnswer(401, "a token is needed: Authorization: Bearer TOKEN");
            denied.headers.emplace_back("WWW-Authenticate", "Bearer");
            return denied;
        }
        if (!get && !sameOrigin(req))
            return errorAnswer(403, "cross-site request refused");

        try {
            return routeApi(req, get);
        } catch (const DatabaseError &e) {
            return errorAnswer(500, std::string("database error: ") + e.what());
        }
    }

    Response routeApi(const Request &req, bool get)
    {
        static const QRegularExpression one(QStringLiteral("^/api/streamers/([^/]+)$"));
        static const QRegularExpression monitor(QStringLiteral("^/api/streamers/([^/]+)/monitor$"));
        static const QRegularExpression file(QStringLiteral("^/api/files/([^/]+)$"));
        const QString path = QString::fromStdString(req.path);
        if (req.path == "/api/streamers") {
            if (get)
                return streamers();
            if (req.method == "POST")
                return add(req);
            return errorAnswer(405, "method not allowed");
        }
        if (const auto m = monitor.match(path); m.hasMatch()) {
            if (req.method != "POST")
                return errorAnswer(405, "method not allowed");
            const std::optional<qint64> id = idIn(m.captured(1).toStdString());
            return id ? setMonitor(*id, req) : errorAnswer(404, "no such streamer");
        }
        if (const auto m = one.match(path); m.hasMatch()) {
            if (req.method != "DELETE")
                return errorAnswer(405, "method not allowed");
            const std::optional<qint64> id = idIn(m.captured(1).toStdString());
            return id ? remove(*id) : errorAnswer(404, "no such streamer");
        }
        if (req.path == "/api/history") {
            if (!get)
                return errorAnswer(405, "method not allowed");
            return history();
        }
        if (const auto m = file.match(path); m.hasMatch()) {
            if (!get)
                return errorAnswer(405, "method not allowed");
            const std::optional<qint64> id = idIn(m.captured(1).toStdString());
            return id ? serveFile(*id, req) : errorAnswer(404, "no such entry");
        }
        if (req.path == "/api/settings") {
            if (!get)
                return errorAnswer(405, "method not allowed");
            return settings();
        }
        return errorAnswer(404, "no such route");
    }

    static nlohmann::ordered_json withState(nlohmann::ordered_json row)
    {
        const qint64 id = row.value("id", qint64(0));
        row["state"] = stateOf(id, row.value("monitor", 0) == 1);
        if (const std::optional<WatchBoard::Entry> e = WatchBoard::instance().entry(id)) {
            row["segment"] = e->recording ? nlohmann::ordered_json{{"size", e->segmentSize.toStdString()},
                                                                   {"time", e->segmentTime.toStdString()}}
                                          : nlohmann::ordered_json(nullptr);
            row["last_check"] = e->lastCheckMs > 0 ? nlohmann::ordered_json(e->lastCheckMs) : nullptr;
            row["last_error"] = e->lastError.isEmpty() ? nlohmann::ordered_json(nullptr)
                                                       : nlohmann::ordered_json(e->lastError.toStdString());
        } else {
            row["segment"] = nullptr;
            row["last_check"] = nullptr;
            row["last_error"] = nullptr;
        }
        return row;
    }

    Response streamers() const
    {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (nlohmann::ordered_json &row : table_rows::streamers())
            list.push_back(withState(std::move(row)));
        return jsonAnswer(200, list);
    }

    // The body's JSON object, or the reason it is not one.
    static std::optional<nlohmann::json> bodyObject(const Request &req, std::string *why)
    {
        try {
            nlohmann::json body = nlohmann::json::parse(req.body);
            if (body.is_object())
                return body;
            *why = "the body is not a JSON object";
        } catch (const nlohmann::json::parse_error &e) {
            *why = std::string("the body is not JSON (at byte ") + std::to_string(e.byte) + ")";
        }
        return std::nullopt;
    }

    Response add(const Request &req)
    {
        std::string why;
        const std::optional<nlohmann::json> body = bodyObject(req, &why);
        if (!body)
            return errorAnswer(400, why);
        const auto url = body->find("url");
        if (url == body->end() || !url->is_string() || url->get<std::string>().empty())
            return errorAnswer(400, "\"url\" must be a non-empty text");
        std::lock_guard<std::mutex> guard(addMutex);
        QStringList listed;
        {
            UserTable users;
            users.create_table();
            for (const QVariantList &row : users.select_all_data(UserTable::list_columns(), UserTable::list_condition))
                listed << row.value(4).toString();
        }
        CollectingNotifier notifier;
        std::optional<UserInfo> info = get_userinfo(notifier, QString::fromStdString(url->get<std::string>()), listed);
        if (!info) {
            const bool there = notifier.text().startsWith(QStringLiteral("添加失败，该主播已存在"));
            return errorAnswer(there ? 409 : 422,
                               notifier.text().isEmpty() ? std::string("refused") : notifier.text().toStdString());
        }
        info->sort = QDateTime::currentMSecsSinceEpoch();
        UserTable users;
        const std::optional<qint64> inserted = users.insertStreamer(*info);
        if (!inserted)
            return errorAnswer(500, "添加失败");
        info->id = *inserted;
        nlohmann::ordered_json out = recordJson(*info);
        out["sort"] = info->sort;
        changed();
        return jsonAnswer(201, out);
    }

    Response remove(qint64 id)
    {
        const std::optional<UserInfo> info = storedStreamer(id);
        if (!info)
            return errorAnswer(404, "no such streamer");
        UserTable users;
        if (users.delete_data({QStringLiteral("id"), QVariant::fromValue<qint64>(id)}) != 1)
            return errorAnswer(500, "删除失败");
        changed();
        return jsonAnswer(200, recordJson(*info));
    }

    Response setMonitor(qint64 id, const Request &req)
    {
        std::string why;
        const std::optional<nlohmann::json> body = bodyObject(req, &why);
        if (!body)
            return errorAnswer(400, why);
        const auto on = body->find("on");
        if (on == body->end() || !on->is_boolean())
            return errorAnswer(400, "\"on\" must be true or false");
        const std::optional<UserInfo> info = storedStreamer(id);
        UserTable users;
        if (!info || !users.setMonitor(id, on->get<bool>()))
            return errorAnswer(404, "no such streamer");
        nlohmann::ordered_json out = recordJson(*info);
        out["monitor"] = on->get<bool>() ? 1 : 0;
        changed();
        return jsonAnswer(200, out);
    }

    Response history() const
    {
        // The array's text is written row by row as the rows are read, so the answer is the only
        // copy of a long history in memory.
        std::string text = "[";
        table_rows::forEachHistory([&](const nlohmann::ordered_json &entry) {
            nlohmann::ordered_json row = entry;
            const qint64 id = row.value("id", qint64(0));
            row["download"] = "/api/files/" + std::to_string(id) + "?ticket=" + ticketFor(id).toStdString();
            if (text.size() > 1)
                text += ',';
            text += row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return true;
        });
        text += ']';
        return Response::json(200, std::move(text));
    }

    Response serveFile(qint64 id, const Request &req) const
    {
        std::optional<nlohmann::ordered_json> entry;
        table_rows::forEachHistory([&](const nlohmann::ordered_json &row) {
            if (row.value("id", qint64(0)) != id)
                return true;
            entry = row;
            return false;
        });
        if (!entry)
            return errorAnswer(404, "no such entry");
        const auto text = [&](const char *key) {
            const auto it = entry->find(key);
            return it != entry->end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
        };
        const QString name = text("filename");
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..") ||
            name == QLatin1String("."))
            return errorAnswer(404, "no file for this entry");
        // The save folder, or a streamer's own one.
        QStringList roots{config.basic().savePath};
        try {
            UserTable users;
            for (const QVariantList &row :
                 users.select_all_data({QStringLiteral("settings")}, "WHERE settings IS NOT NULL"))
                if (const auto own = StreamerSettings::fromText(row.value(0).toString()).savePath)
                    roots << *own;
        } catch (const std::exception &) {
            // A file without the column: the save folder alone.
        }
        int fd = -1;
        for (const QString &root : qAsConst(roots))
            if ((fd = openInside(root, QDir(text("path")).filePath(name))) >= 0)
                break;
        if (fd < 0)
            return errorAnswer(404, "the file is not in the save folder");
        struct stat st = {};
        ::fstat(fd, &st);
        const auto size = static_cast<std::uint64_t>(st.st_size);
        Response r;
        r.headers.emplace_back("Accept-Ranges", "bytes");
        r.headers.emplace_back("Content-Type", name.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive)
                                                   ? "video/mp4"
                                                   : "application/octet-stream");
        const QByteArray encoded = QUrl::toPercentEncoding(name);
        r.headers.emplace_back("Content-Disposition",
                               "inline; filename*=UTF-8''" + std::string(encoded.constData(), encoded.size()));
        const std::string range = req.header("Range");
        if (range.empty()) {
            r.setFile(fd, 0, size);
            return r;
        }
        const std::optional<httpd::ByteRange> part = httpd::parseRange(range, size);
        if (!part) {
            ::close(fd);
            Response refused = errorAnswer(416, "range not satisfiable");
            refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return refused;
        }
        r.status = 206;
        r.headers.emplace_back("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                                    std::to_string(part->first + part->length - 1) + "/" +
                                                    std::to_string(size));
        r.setFile(fd, part->first, part->length);
        return r;
    }

    // As `korvane-cli config show` prints them.
    static Response settings()
    {
        return jsonAnswer(200, nlohmann::ordered_json{{"file", QDir::toNativeSeparators(config.filename).toStdString()},
                                                      {"text", config.to_yaml().toStdString()}});
    }
};

WebApi::WebApi() : d(std::make_unique<Impl>()) {}

WebApi::~WebApi()
{
    stop();
}

bool WebApi::parseListen(const QString &text, std::string *host, int *port)
{
    static const QRegularExpression re(QStringLiteral("^(?:(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+):)?([0-9]{1,5})$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    bool ok = false;
    const int p = m.captured(2).toInt(&ok);
    if (!ok || p < 0 || p > 65535)
        return false;
    QString h = m.captured(1);
    if (h.startsWith(QLatin1Char('[')))
        h = h.mid(1, h.size() - 2);
    *host = h.isEmpty() ? std::string("127.0.0.1") : h.toStdString();
    *port = p;
    return true;
}

bool WebApi::isLoopback(const std::string &host)
{
    if (host == "localhost" || host == "::1")
        return true;
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool WebApi::start(const std::string &host, int port, std::string *error)
{
    QString why;
    const QString token = webToken(&why);
    if (token.isEmpty()) {
        *error = why.toStdString();
        return false;
    }
    d->token = token.toLatin1();
    httpd::Limits limits;
    limits.maxBody = kMaxBody;
    limits.perAddressConnections = 32;
    limits.maxConnections = 256;
    // A browser that pauses a video keeps its connection without reading for a while.
    limits.idleLimit = std::chrono::seconds(60);
    limits.requestDeadline = std::chrono::seconds(10);
    // Adds wait for the platforms: more threads keep the list answering meanwhile.
    limits.threads = 4;
    m_server = std::make_unique<httpd::Server>([this](const Request &req) { return d->handle(req); }, limits);
    m_server->setRefusal([](int status, const std::string &reason) {
        Response r = errorAnswer(status, reason);
        guardHeaders(r);
        return r;
    });
    if (!m_server->startTcp(host, port, error)) {
        m_server.reset();
        return false;
    }
    return true;
}

void WebApi::stop()
{
    if (m_server)
        m_server->stop();
    m_server.reset();
}

int WebApi::port() const
{
    return m_server ? m_server->port() : 0;
}

void WebApi::setOnChange(std::function<void()> onChange)
{
    d->onChange = std::move(onChange);
}

QString webToken(QString *error)
{
    const QString dir = korvaneDataDir();
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot make the data folder %1").arg(dir);
        return QString();
    }
    const QByteArray path = QFile::encodeName(QDir(dir).filePath(QStringLiteral("web-token")));
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat st = {};
            char buf[128] = {};
            const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
                                  ? ::read(fd, buf, sizeof buf - 1)
                                  : -1;
            ::close(fd);
            const QString text = n > 0 ? QString::fromLatin1(buf, static_cast<int>(n)).trimmed() : QString();
            if (!form.match(text).hasMatch()) {
                *error = QStringLiteral("%1 is not a token of this user's (remove it to make a new one)")
                             .arg(QFile::decodeName(path));
                return QString();
            }
            // Readable by others: closed again, as it should have been.
            if ((st.st_mode & 077) != 0)
                ::chmod(path.constData(), 0600);
            return text;
        }
        if (errno != ENOENT) {
            *error = QStringLiteral("cannot read %1: %2")
                         .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
            return QString();
        }
        fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue; // made meanwhile by another start
            *error = QStringLiteral("cannot make %1: %2")
                         .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
            return QString();
        }
        const QByteArray token = crypto::randomBytes(32).toHex() + '\n';
        const bool written = ::write(fd, token.constData(), static_cast<size_t>(token.size())) == token.size();
        ::close(fd);
        if (!written) {
            ::unlink(path.constData());
            *error = QStringLiteral("cannot write %1").arg(QFile::decodeName(path));
            return QString();
        }
        return QString::fromLatin1(token.trimmed());
    }
    *error = QStringLiteral("cannot read %1").arg(QFile::decodeName(path));
    return QString();
}
