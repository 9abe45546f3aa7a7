#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small HTTP/1.1 server over libmicrohttpd for the programs' own services: event-driven
// (epoll), so idle or slow clients cost a little memory each and never an answer's turn, with
// limits on what one client may hold. The handler sees a whole request (head and body) and
// returns a whole answer; it runs on one of the server's threads and must be thread-safe.
namespace httpd {

// Ordered name/value pairs, as they came.
using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request
{
    std::string method;
    std::string path; // decoded, without the query
    Fields query;     // decoded, in order; a name given without '=' has an empty value
    Fields headers;   // in arrival order and spelling
    std::string body; // at most Limits::maxBody bytes
    std::string peer; // the client's address ("127.0.0.1", "::1"), "unix" over a Unix socket

    bool hasQuery(std::string_view name) const;
    // The first value of that name, or "".
    std::string queryValue(std::string_view name) const;
    // The first header of that name (case-insensitive), or "".
    std::string header(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
};

struct Response
{
    int status = 200;
    Fields headers;
    std::string body;

    // Sends `length` bytes of an open file from `offset` instead of `body`; the response then
    // owns `fd` and closes it once sent (or when the response is dropped).
    void setFile(int fd, std::uint64_t offset, std::uint64_t length);

    static Response text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
    static Response json(int status, std::string body);

    Response() = default;
    Response(Response &&other) noexcept;
    Response &operator=(Response &&other) noexcept;
    Response(const Response &) = delete;
    Response &operator=(const Response &) = delete;
    ~Response();

    int fileFd() const { return m_fd; }
    std::uint64_t fileOffset() const { return m_offset; }
    std::uint64_t fileLength() const { return m_length; }
    // Hands the file over (the response no longer closes it).
    int releaseFile();

private:
    int m_fd = -1;
    std::uint64_t m_offset = 0;
    std::uint64_t m_length = 0;
};

struct Limits
{
    // Open connections in all; one over it is closed as soon as it is accepted.
    unsigned maxConnections = 4096;
    // Open connections from one address. Loopback and Unix-socket clients share one address
    // whoever they are, so only the total limits them.
    unsigned perAddressConnections = 64;
    // Memory of one connection: its request head (line and headers) and buffers. A head larger
    // than this is refused (431) and the connection closed.
    std::size_t connectionMemory = 32 * 1024;
    // A request body over this is refused with 413 before it is read; one in chunks, whose length
    // cannot be known beforehand, with 411.
    std::size_t maxBody = 64 * 1024;
    // Each request must be in whole (head and body) within this of the moment its connection was
    // ready for it: when it opened, or when the previous answer went out. Otherwise the
    // connection is closed without an answer.
    std::chrono::seconds requestDeadline{5};
    // A connection on which nothing moves this long is closed (waiting for the next request, or
    // for the client to take more of an answer).
    std::chrono::seconds idleLimit{2};
    unsigned threads = 4;
};

// A range request's one range, resolved against a file of `size` bytes.
struct ByteRange
{
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};
// "bytes=A-B", "bytes=A-" or "bytes=-N" against `size`: the range; nullopt when the header cannot
// be served as one range (several ranges, malformed, or past the end: answer 416).
std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size);

class Server final
{
public:
    using Handler = std::function<Response(const Request &)>;
    // Called after each answer with the request (its body may be empty) and the answer's status.
    using Logger = std::function<void(const Request &, int status)>;

    explicit Server(Handler handler, Limits limits = Limits());
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    void setLogger(Logger logger);
    // The answer to a request the server refuses itself (400, 411, 413, 500 when the handler
    // threw), from its status and reason; by default the reason as plain text.
    using Refusal = std::function<Response(int status, const std::string &reason)>;
    void setRefusal(Refusal refusal);

    // Listens on host:port (port 0 picks a free one, see port()) and starts serving. False with
    // the reason in `error`.
    bool startTcp(const std::string &host, int port, std::string *error);
    // Listens on a Unix socket at `path` (made with mode 0600; an old socket file there is
    // replaced) and starts serving. The file is removed again by stop().
    bool startUnix(const std::string &path, std::string *error);
    // Stops listening and ends every connection. Also done by the destructor.
    void stop();

    int port() const { return m_port; }
    bool running() const;

    struct Impl;

private:
    bool startOn(int fd, std::string *error);

    std::unique_ptr<Impl> d;
    int m_port = 0;
    std::string m_unixPath;
};

// Raises this process's limit of open files to what `connections` need, within the hard limit.
void raiseFileLimit(unsigned connections);

} // namespace httpd
