#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <stdexcept>

#include <httplib.h>
#include <systemd/sd-daemon.h>

#include "config/config_manager.h"
#include "cookie_service.h"
#include "cookies/service_settings.h"
#include "korvane_version.h"
#include "service_server.h"
#include "stop_signals.h"

namespace {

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
Requests are logged to standard error without their query (which carries the machine identifier).
A request must arrive whole within 5 s of its first byte and carry a body of at most 64 KiB (413
otherwise); a connection that waits more than 2 s for its next request is closed.

Under systemd (Type=notify) it says it is ready once it listens. SIGTERM and SIGINT end it.

Exit status: 0 the server stopped (SIGTERM, SIGINT); 1 the pool file cannot be used or the address cannot be bound;
2 usage error (the reason is on standard error).)";

} // namespace

int main(int argc, char *argv[])
{
    exitCleanlyOnStopSignals();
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
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to bind (127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Port to bind (%1); 0 picks a free one. The bound address is printed on standard output.")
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
    QString error;
    if (!service.reloadPool(&error)) {
        std::fprintf(stderr, "korvane-service: %s\n", qPrintable(error));
        return 1;
    }

    ServiceServer server;
    auto reply = [](httplib::Response &res, const CookieService::Answer &answer) {
        res.status = answer.status;
        res.set_content(answer.body, "application/json; charset=utf-8");
    };
    server.Get("/api/recordapp/getCookies2", [&](const httplib::Request &req, httplib::Response &res) {
        QString why;
        if (!service.reloadPool(&why))
            std::fprintf(stderr, "korvane-service: keeping the last good pool: %s\n", qPrintable(why));
        try {
            reply(res, service.getCookies(req.has_param("keycode"), req.get_param_value("keycode"),
                                          req.has_param("ver"), req.get_param_value("ver")));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "korvane-service: %s\n", e.what());
            reply(res, {500, R"({"code": 500, "msg": "internal error"})"});
        }
    });
    server.Get("/api/recordapp/checkversion", [&](const httplib::Request &req, httplib::Response &res) {
        reply(res, service.checkVersion(req.has_param("ver"), req.get_param_value("ver")));
    });
    server.set_error_handler([&](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            reply(res, {res.status, nlohmann::json{{"code", res.status}, {"msg", "not found"}}.dump()});
    });
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::fprintf(stderr, "%s %s %s -> %d\n", req.remote_addr.c_str(), req.method.c_str(), req.path.c_str(),
                     res.status);
    });

    const std::string host = parser.value(hostOption).toStdString();
    const int bound = server.bindTo(host, port);
    if (bound < 0) {
        std::fprintf(stderr, "korvane-service: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    std::printf("korvane-service listening on %s:%d (%d platform lists)\n", host.c_str(), bound,
                service.poolListCount());
    std::fflush(stdout);
    sd_notify(0, "READY=1");
    return server.listen_after_bind() ? 0 : 1;
}
