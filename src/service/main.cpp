#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <pthread.h>
#include <systemd/sd-daemon.h>

#include "config/config_manager.h"
#include "cookie_service.h"
#include "cookies/service_client.h"
#include "cookies/service_settings.h"
#include "httpd/http_server.h"
#include "korvane_version.h"

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::chrono::seconds kRequestDeadline{5};
constexpr std::chrono::seconds kIdleLimit{2};

// Outside text as one line of the log: control characters and backslashes escaped.
std::string logText(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

httpd::Response reply(const CookieService::Answer &answer)
{
    return httpd::Response::json(answer.status, answer.body);
}

httpd::Response answer(CookieService &service, const httpd::Request &req)
{
    const bool known = req.path == "/api/recordapp/getCookies2" || req.path == "/api/recordapp/checkversion";
    if (!known)
        return reply({404, R"({"code": 404, "msg": "not found"})"});
    if (req.method != "GET" && req.method != "HEAD")
        return reply({405, R"({"code": 405, "msg": "only GET"})"});
    if (req.path == "/api/recordapp/checkversion")
        return reply(service.checkVersion(req.hasQuery("ver"), req.queryValue("ver")));
    QString why;
    if (!service.reloadPool(&why))
        std::fprintf(stderr, "korvane-service: keeping the last good pool: %s\n", qPrintable(why));
    try {
        return reply(service.getCookies(req.hasQuery("keycode"), req.queryValue("keycode"), req.hasQuery("ver"),
                                        req.queryValue("ver")));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvane-service: %s\n", e.what());
        return reply({500, R"({"code": 500, "msg": "internal error"})"});
    }
}

const char kDescription[] =
    R"(korvane-service: the maker's service of Korvane, for running the recorder on one's own machine.

  GET /api/recordapp/getCookies2?keycode=HEX&ver=VERSION
      {"code": 200, "data": BASE64, "key": IV_HEX}: the pool file as compact JSON, gzip-compressed,
      enciphered with AES-256-CBC (PKCS#7 padding) under a fresh random IV for every answer.
      keycode is the machine identifier (lower-case hex, at most 190 characters, may be empty).
  GET /api/recordapp/checkversion?ver=VERSION
      the version file's object, with "code" 200 unless the file sets another;
      without --version-file: {"code": 404, "msg": "..."}.
  A malformed query is answered with HTTP 400 and {"code": 400, "msg": "..."}.

Pool file (--pool): a JSON list indexed by platform (0 Douyin, 1 Kuaishou, 2 Huya); each element a
list of entries {"id": number or text, "cookie": "the whole Cookie header value"}:

  [
    [{"id": 1, "cookie": "ttwid=...; odin_tt=..."}, {"id": 2, "cookie": "..."}],
    [],
    [{"id": "hy-1", "cookie": "..."}]
  ]

The file is read again when its contents change; a changed file that is not a valid pool is
reported and the last good pool stays in use.

Version file (--version-file): a JSON object answered as it stands, e.g.
  {"ver": "1.3", "download_url": "https://share.example/s/abc", "filename": "Korvane-1.3.exe",
   "sign": "<md5 of the installer, 32 lower-case hex digits>", "msg": "..."}
or {"code": 404, "msg": "..."} for no update. It is read on every request, so a test or a demo
can offer a version by writing the file while the service runs. The recorder offers the update
when "ver" is newer than its own as text (1.3 is newer than 1.2, 1.10 is not) and hands
download_url, filename and sign to Upgrade, which resolves download_url as a share page of the
file-sharing site (KORVANE_SHARE_SITE_HOST) and starts the file only if its MD5 equals sign.

The AES key is the build's KORVANE_COOKIE_AES_KEY, or the environment variable of that name.
Where it listens: by default on the Unix socket service.sock in the user's private run-time folder
($XDG_RUNTIME_DIR/korvane when XDG_RUNTIME_DIR is this user's own 0700 folder, else korvane-UID
in the temp folder), mode 0600, which no other user can open; the recorder, korvane-cli and
Upgrade of this user use that socket when it is there. With --port or --host it listens on TCP
instead (what a recorder on another machine, or one of an older install, asks), with a warning:
any local user can then read the pool.

Requests are logged to standard error with the client's address and without their query (which
carries the machine identifier). Each request must be in whole within 5 s of the moment its
connection was ready for it (opened, or its previous answer sent); a connection on which nothing
moves for 2 s is closed; a body over 64 KiB is refused with 413 before it is read (one in chunks
with 411), a request head over 32 KiB with 431, a malformed request with 400, and the connection
is closed after any error. At most 4096 connections are open at a time, 64 from one address
other than loopback.

Under systemd (Type=notify) it says it is ready once it listens.

Exit status: 0 the server stopped (SIGTERM, SIGINT, SIGHUP); 1 the pool file cannot be used or the address or socket cannot be bound;
2 usage error (the reason is on standard error).)";

} // namespace

int main(int argc, char *argv[])
{
    // --data-dir is taken as by every program; the service keeps nothing in the data folder and
    // makes none.
    ShareData::createDataDirOnDemand();
    if (!applyDataDirOption("korvane-service", argc, argv))
        return 2;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvane-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KORVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption poolOption(QStringLiteral("pool"), QStringLiteral("The pool file (required)."),
                                        QStringLiteral("file"));
    const QCommandLineOption versionOption(QStringLiteral("version-file"), QStringLiteral("The version-check answer."),
                                           QStringLiteral("file"));
    const QCommandLineOption hostOption(
        QStringLiteral("host"), QStringLiteral("Listen on TCP at this address (127.0.0.1) instead of the socket."),
        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Listen on TCP at this port (%1) instead of the socket; 0 picks a free one. The bound "
                       "address is printed on standard output.")
            .arg(service_settings::kServicePort),
        QStringLiteral("port"), QString::number(service_settings::kServicePort));
    parser.addOptions({poolOption, versionOption, hostOption, portOption});
    if (!parser.parse(app.arguments())) {
        std::fprintf(stderr, "korvane-service: %s (see --help)\n", qPrintable(parser.errorText()));
        return 2;
    }
    // Both print and end the process with status 0.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();

    if (!parser.isSet(poolOption)) {
        std::fprintf(stderr, "korvane-service: --pool is required (see --help)\n");
        return 2;
    }
    // TCP only when asked for: on the socket, no other user of this machine can reach the pool.
    const bool overTcp = parser.isSet(portOption) || parser.isSet(hostOption);
    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535) {
        std::fprintf(stderr, "korvane-service: --port must be a number from 0 to 65535\n");
        return 2;
    }

    QByteArray aesKey;
    try {
        aesKey = service_settings::cookieAesKey();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvane-service: %s\n", e.what());
        return 2;
    }

    CookieService service(parser.value(poolOption), parser.value(versionOption), aesKey);
    QString poolError;
    if (!service.reloadPool(&poolError)) {
        std::fprintf(stderr, "korvane-service: %s\n", qPrintable(poolError));
        return 1;
    }

    httpd::Limits limits;
    limits.maxBody = kMaxBody;
    limits.requestDeadline = kRequestDeadline;
    limits.idleLimit = kIdleLimit;
    httpd::raiseFileLimit(limits.maxConnections);
    httpd::Server server([&](const httpd::Request &req) { return answer(service, req); }, limits);
    server.setRefusal([](int status, const std::string &reason) {
        return httpd::Response::json(status, nlohmann::json{{"code", status}, {"msg", reason}}.dump());
    });
    server.setLogger([](const httpd::Request &req, int status) {
        std::fprintf(stderr, "%s %s %s -> %d\n", req.peer.c_str(), logText(req.method).c_str(),
                     logText(req.path).c_str(), status);
    });

    // The server's threads leave these signals to the main thread, which stops it.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string error;
    std::string where;
    if (overTcp) {
        const std::string host = parser.value(hostOption).toStdString();
        if (!server.startTcp(host, port, &error)) {
            std::fprintf(stderr, "korvane-service: %s\n", error.c_str());
            return 1;
        }
        where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(server.port());
        std::fprintf(stderr,
                     "korvane-service: warning: listening on TCP %s: any local user (and, off loopback, anyone who "
                     "reaches the address) can read the cookie pool\n",
                     where.c_str());
    } else {
        const QString socket = service_client::socketPath();
        if (socket.isEmpty()) {
            std::fprintf(stderr, "korvane-service: no private run-time folder for the socket (see --help)\n");
            return 1;
        }
        where = QFile::encodeName(socket).toStdString();
        if (!server.startUnix(where, &error)) {
            std::fprintf(stderr, "korvane-service: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("korvane-service listening on %s (%d platform lists)\n", where.c_str(), service.poolListCount());
    std::fflush(stdout);
    sd_notify(0, "READY=1");

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
