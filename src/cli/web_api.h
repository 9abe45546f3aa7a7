#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace httpd {
class Server;
}

// The web page and JSON API of `korvane-cli watch --listen`: the streamers with their state, add,
// remove, the monitoring switch, the history with its files, the settings, all behind a token.
class WebApi final
{
public:
    WebApi();
    ~WebApi();
    WebApi(const WebApi &) = delete;
    WebApi &operator=(const WebApi &) = delete;

    // "[ADDR:]PORT" ("[::1]:PORT" for an IPv6 address); 127.0.0.1 when no address is given. False
    // when the text is not of that form.
    static bool parseListen(const QString &text, std::string *host, int *port);
    // Loopback names and addresses: 127.0.0.0/8, ::1, localhost.
    static bool isLoopback(const std::string &host);

    // Loads (or makes) the token and starts serving; false with the reason in `error`.
    bool start(const std::string &host, int port, std::string *error);
    void stop();
    int port() const;

    // Called on a server thread after a change of the streamers (added, removed, switched).
    void setOnChange(std::function<void()> onChange);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::unique_ptr<httpd::Server> m_server;
};

// The API's token: 64 hex digits in "web-token" in the data folder (mode 0600), made on first use.
// Empty with the reason in `error` when it can be neither read nor made.
QString webToken(QString *error);
