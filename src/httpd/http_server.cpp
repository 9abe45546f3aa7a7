#include "http_server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace httpd {

namespace {

using Clock = std::chrono::steady_clock;

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The connection as the deadline watch sees it.
struct Connection
{
    int fd = -1;
    std::string address; // "" for clients that only the total limits
    std::string peer;
    Clock::time_point readySince;
    bool answering = false; // an answer is queued: the request is in
    bool cut = false;
};

// One request while its body comes in.
struct Exchange
{
    Request request;
    std::optional<int> refusal; // set when the request is refused before its body is read
    std::string reason;
    bool overflow = false;
};

std::string addressText(const sockaddr *addr)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!addr)
        return "unix";
    if (addr->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(addr)->sin_addr, text, sizeof text);
    else if (addr->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(addr)->sin6_addr, text, sizeof text);
    else
        return "unix";
    return text;
}

// The address a per-address limit counts, or "" for loopback and Unix-socket clients.
std::string limitedAddress(const sockaddr *addr)
{
    if (!addr)
        return {};
    if (addr->sa_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127)
            return {};
        return addressText(addr);
    }
    if (addr->sa_family == AF_INET6) {
        const auto *in = reinterpret_cast<const sockaddr_in6 *>(addr);
        if (IN6_IS_ADDR_LOOPBACK(&in->sin6_addr))
            return {};
        if (IN6_IS_ADDR_V4MAPPED(&in->sin6_addr) && in->sin6_addr.s6_addr[12] == 127)
            return {};
        return addressText(addr);
    }
    return {};
}

MHD_Result collect(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    static_cast<Fields *>(cls)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

} // namespace

struct Server::Impl
{
    Handler handler;
    Logger logger;
    Refusal refusal;
    Limits limits;
    MHD_Daemon *daemon = nullptr;

    std::mutex mutex;
    std::map<std::string, unsigned> perAddress;
    std::set<Connection *> connections;
    std::condition_variable wake;
    bool stopping = false;
    std::thread watch;

    static MHD_Result accept(void *cls, const sockaddr *addr, socklen_t)
    {
        auto *d = static_cast<Impl *>(cls);
        const std::string key = limitedAddress(addr);
        if (key.empty())
            return MHD_YES;
        std::lock_guard<std::mutex> guard(d->mutex);
        const auto it = d->perAddress.find(key);
        return it == d->perAddress.end() || it->second < d->limits.perAddressConnections ? MHD_YES : MHD_NO;
    }

    static void notifyConnection(void *cls, MHD_Connection *connection, void **socketContext,
                                 MHD_ConnectionNotificationCode code)
    {
        auto *d = static_cast<Impl *>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto *c = new Connection;
            const MHD_ConnectionInfo *fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            const MHD_ConnectionInfo *addr = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            c->fd = fd ? fd->connect_fd : -1;
            const sockaddr *sa = addr ? addr->client_addr : nullptr;
            c->address = limitedAddress(sa);
            c->peer = addressText(sa);
            c->readySince = Clock::now();
            std::lock_guard<std::mutex> guard(d->mutex);
            if (!c->address.empty())
                ++d->perAddress[c->address];
            d->connections.insert(c);
            *socketContext = c;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            auto *c = static_cast<Connection *>(*socketContext);
            if (!c)
                return;
            {
                std::lock_guard<std::mutex> guard(d->mutex);
                d->connections.erase(c);
                if (!c->address.empty()) {
                    const auto it = d->perAddress.find(c->address);
                    if (it != d->perAddress.end() && --it->second == 0)
                        d->perAddress.erase(it);
                }
            }
            delete c;
            *socketContext = nullptr;
        }
    }

    static Connection *connectionOf(MHD_Connection *connection)
    {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection *>(info->socket_context) : nullptr;
    }

    // The answer has gone out (or the request was dropped): the connection is ready for the next
    // request, whose deadline starts now.
    static void completed(void *cls, MHD_Connection *connection, void **context, MHD_RequestTerminationCode)
    {
        auto *d = static_cast<Impl *>(cls);
        delete static_cast<Exchange *>(*context);
        *context = nullptr;
        if (Connection *c = connectionOf(connection)) {
            std::lock_guard<std::mutex> guard(d->mutex);
            c->readySince = Clock::now();
            c->answering = false;
        }
    }

    Response refuse(int status, const std::string &reason) const
    {
        return refusal ? refusal(status, reason) : Response::text(status, reason + "\n");
    }

    MHD_Result queue(MHD_Connection *connection, const Request &request, Response &response)
    {
        MHD_Response *answer = nullptr;
        if (response.fileFd() >= 0) {
            const std::uint64_t offset = response.fileOffset();
            const std::uint64_t length = response.fileLength();
            answer = MHD_create_response_from_fd_at_offset64(length, response.releaseFile(), offset);
        } else {
            answer = MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
        }
        if (!answer)
            return MHD_NO;
        for (const auto &[name, value] : response.headers)
            MHD_add_response_header(answer, name.c_str(), value.c_str());
        // After an error nothing more is read from the connection: what follows might be the
        // rest of the bad request rather than a new one.
        if (response.status >= 400)
            MHD_add_response_header(answer, MHD_HTTP_HEADER_CONNECTION, "close");
        if (Connection *c = connectionOf(connection)) {
            std::lock_guard<std::mutex> guard(mutex);
            c->answering = true;
        }
        const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(response.status), answer);
        MHD_destroy_response(answer);
        if (logger)
            logger(request, response.status);
        return result;
    }

    static MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                                const char *, const char *data, size_t *dataSize, void **context)
    {
        auto *d = static_cast<Impl *>(cls);
        auto *x = static_cast<Exchange *>(*context);
        if (!x) {
            x = new Exchange;
            *context = x;
            Request &r = x->request;
            r.method = method ? method : "";
            r.path = url ? url : "";
            MHD_get_connection_values(connection, MHD_HEADER_KIND, collect, &r.headers);
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect, &r.query);
            if (Connection *c = connectionOf(connection))
                r.peer = c->peer;
            const std::vector<std::string> lengths = r.headerValues("Content-Length");
            if (lengths.size() > 1) {
                x->refusal = 400;
                x->reason = "more than one Content-Length";
            } else if (!r.headerValues("Transfer-Encoding").empty()) {
                x->refusal = 411;
                x->reason = "a request body needs a Content-Length";
            } else if (lengths.size() == 1) {
                const std::string &v = lengths.front();
                if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) {
                    x->refusal = 400;
                    x->reason = "malformed Content-Length";
                } else if (std::stoull(v) > d->limits.maxBody) {
                    x->refusal = 413;
                    x->reason = "request body too large";
                }
            }
            if (!x->refusal)
                return MHD_YES;
        }
        if (x->refusal) {
            Response refused = d->refuse(*x->refusal, x->reason);
            return d->queue(connection, x->request, refused);
        }
        if (*dataSize > 0) {
            if (x->request.body.size() + *dataSize > d->limits.maxBody)
                x->overflow = true;
            else
                x->request.body.append(data, *dataSize);
            *dataSize = 0;
            return MHD_YES;
        }
        Response response;
        if (x->overflow) {
            response = d->refuse(413, "request body too large");
        } else {
            try {
                response = d->handler(x->request);
            } catch (const std::exception &) {
                response = d->refuse(500, "internal error");
            }
        }
        return d->queue(connection, x->request, response);
    }

    // Closes the connections whose request has not come in whole by its deadline. shutdown()
    // leaves the descriptor to its owner: the server's thread sees the end and closes it.
    void watchDeadlines()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            wake.wait_for(lock, std::chrono::milliseconds(200));
            const Clock::time_point now = Clock::now();
            for (Connection *c : connections) {
                if (!c->answering && !c->cut && c->fd >= 0 && now - c->readySince > limits.requestDeadline) {
                    ::shutdown(c->fd, SHUT_RDWR);
                    c->cut = true;
                }
            }
        }
    }
};

bool Request::hasQuery(std::string_view name) const
{
    return std::any_of(query.begin(), query.end(), [&](const auto &p) { return p.first == name; });
}

std::string Request::queryValue(std::string_view name) const
{
    for (const auto &[k, v] : query) {
        if (k == name)
            return v;
    }
    return {};
}

std::string Request::header(std::string_view name) const
{
    for (const auto &[k, v] : headers) {
        if (equalsNoCase(k, name))
            return v;
    }
    return {};
}

std::vector<std::string> Request::headerValues(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto &[k, v] : headers) {
        if (equalsNoCase(k, name))
            values.push_back(v);
    }
    return values;
}

Response::Response(Response &&other) noexcept
    : status(other.status), headers(std::move(other.headers)), body(std::move(other.body)), m_fd(other.m_fd),
      m_offset(other.m_offset), m_length(other.m_length)
{
    other.m_fd = -1;
}

Response &Response::operator=(Response &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        status = other.status;
        headers = std::move(other.headers);
        body = std::move(other.body);
        m_fd = other.m_fd;
        m_offset = other.m_offset;
        m_length = other.m_length;
        other.m_fd = -1;
    }
    return *this;
}

Response::~Response()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void Response::setFile(int fd, std::uint64_t offset, std::uint64_t length)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_offset = offset;
    m_length = length;
}

int Response::releaseFile()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

Response Response::text(int status, std::string body, std::string contentType)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

Response Response::json(int status, std::string body)
{
    return text(status, std::move(body), "application/json; charset=utf-8");
}

std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size)
{
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit)
        return std::nullopt;
    std::string_view spec = header.substr(unit.size());
    while (!spec.empty() && spec.front() == ' ')
        spec.remove_prefix(1);
    while (!spec.empty() && spec.back() == ' ')
        spec.remove_suffix(1);
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
        return std::nullopt;
    const auto number = [](std::string_view text, std::uint64_t *out) {
        if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        *out = std::stoull(std::string(text));
        return true;
    };
    const std::string_view a = spec.substr(0, dash);
    const std::string_view b = spec.substr(dash + 1);
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (a.empty()) {
        // The last N bytes.
        std::uint64_t n = 0;
        if (!number(b, &n) || n == 0 || size == 0)
            return std::nullopt;
        n = std::min(n, size);
        return ByteRange{size - n, n};
    }
    if (!number(a, &first) || first >= size)
        return std::nullopt;
    if (b.empty())
        last = size - 1;
    else if (!number(b, &last) || last < first)
        return std::nullopt;
    last = std::min(last, size - 1);
    return ByteRange{first, last - first + 1};
}

Server::Server(Handler handler, Limits limits) : d(std::make_unique<Impl>())
{
    d->handler = std::move(handler);
    d->limits = limits;
}

Server::~Server()
{
    stop();
}

void Server::setLogger(Logger logger)
{
    d->logger = std::move(logger);
}

void Server::setRefusal(Refusal refusal)
{
    d->refusal = std::move(refusal);
}

bool Server::running() const
{
    return d->daemon != nullptr;
}

bool Server::startTcp(const std::string &host, int port, std::string *error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        *error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    int fd = -1;
    std::string why = "no address";
    for (addrinfo *a = list; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1024) == 0)
            break;
        why = std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        *error = "cannot listen on " + host + ":" + service + ": " + why;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len) == 0) {
        if (bound.ss_family == AF_INET)
            m_port = ntohs(reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
        else if (bound.ss_family == AF_INET6)
            m_port = ntohs(reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
    }
    return startOn(fd, error);
}

bool Server::startUnix(const std::string &path, std::string *error)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        *error = "the socket path is longer than " + std::to_string(sizeof addr.sun_path - 1) + " bytes: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st = {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = path + " exists and is not a socket";
            return false;
        }
        // A socket that still answers belongs to a running server; one that does not was left
        // behind by a server that ended without cleaning up.
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0)
            ::close(probe);
        if (alive) {
            *error = "another server is listening on " + path;
            return false;
        }
        ::unlink(path.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 1024) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_unixPath = path;
    if (!startOn(fd, error)) {
        ::unlink(path.c_str());
        m_unixPath.clear();
        return false;
    }
    return true;
}

bool Server::startOn(int fd, std::string *error)
{
    if (d->daemon) {
        ::close(fd);
        *error = "the server is already running";
        return false;
    }
    const Limits &l = d->limits;
    const unsigned threads = std::max(1u, l.threads);
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
    d->daemon =
        MHD_start_daemon(flags, 0, &Impl::accept, d.get(), &Impl::onRequest, d.get(), MHD_OPTION_LISTEN_SOCKET, fd,
                         MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT,
                         std::max(l.maxConnections, threads), MHD_OPTION_CONNECTION_MEMORY_LIMIT, l.connectionMemory,
                         MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(l.idleLimit.count()),
                         MHD_OPTION_NOTIFY_COMPLETED, &Impl::completed, d.get(), MHD_OPTION_NOTIFY_CONNECTION,
                         &Impl::notifyConnection, d.get(), MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
    if (!d->daemon) {
        ::close(fd);
        *error = "the HTTP server did not start";
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->stopping = false;
    }
    d->watch = std::thread([this] { d->watchDeadlines(); });
    return true;
}

void Server::stop()
{
    if (!d->daemon)
        return;
    {
        std::lock_guard<std::mutex> guard(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    if (d->watch.joinable())
        d->watch.join();
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    if (!m_unixPath.empty()) {
        ::unlink(m_unixPath.c_str());
        m_unixPath.clear();
    }
}

void raiseFileLimit(unsigned connections)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = static_cast<rlim_t>(connections) + 256;
    if (limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace httpd
