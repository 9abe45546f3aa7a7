#include "service_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The connection as cpp-httplib reads and writes it, with the time limits of the server.
class LimitedStream final : public httplib::Stream
{
public:
    LimitedStream(int fd, std::chrono::milliseconds readLimit, std::chrono::milliseconds writeLimit)
        : m_fd(fd), m_readLimit(readLimit), m_writeLimit(writeLimit)
    {}

    // Waits up to `limit` for the first byte of the next request.
    bool waitForRequest(std::chrono::milliseconds limit) const { return waitFor(POLLIN, limit); }
    // From now on, until the answer begins, reading must be done by `deadline`.
    void startRequest(Clock::time_point deadline)
    {
        m_deadline = deadline;
        m_reading = true;
        closeAfter = false;
    }

    bool is_readable() const override { return waitFor(POLLIN, readWait()); }
    bool is_writable() const override { return waitFor(POLLOUT, m_writeLimit); }

    ssize_t read(char *ptr, size_t size) override
    {
        // Past the deadline nothing more is read, however fast it comes.
        if ((m_reading && Clock::now() >= m_deadline) || !waitFor(POLLIN, readWait()))
            return -1;
        for (;;) {
            const ssize_t n = ::recv(m_fd, ptr, size, 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n;
        }
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        m_reading = false;
        std::size_t done = 0;
        while (done < size) {
            if (!waitFor(POLLOUT, m_writeLimit))
                return -1;
            const ssize_t n = ::send(m_fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                return -1;
            }
            done += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { address(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { address(::getsockname, ip, port); }
    socket_t socket() const override { return m_fd; }

    // Set while handling a request whose connection must not carry another one (a body left unread).
    bool closeAfter = false;

private:
    std::chrono::milliseconds readWait() const
    {
        if (!m_reading)
            return m_readLimit;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        return std::max(std::chrono::milliseconds(0), std::min(left, m_readLimit));
    }

    bool waitFor(short events, std::chrono::milliseconds limit) const
    {
        const Clock::time_point until = Clock::now() + limit;
        for (;;) {
            pollfd p{m_fd, events, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
            if (r < 0 && errno == EINTR)
                continue;
            return r > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }

    template <typename Get>
    void address(Get get, std::string &ip, int &port) const
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        ip.clear();
        port = 0;
        if (get(m_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto *in = reinterpret_cast<const sockaddr_in6 *>(&addr);
            inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
            port = ntohs(in->sin6_port);
        }
        ip = text;
    }

    const int m_fd;
    const std::chrono::milliseconds m_readLimit;
    const std::chrono::milliseconds m_writeLimit;
    Clock::time_point m_deadline{};
    bool m_reading = false;
};

thread_local LimitedStream *t_stream = nullptr;

std::uint64_t declaredLength(const httplib::Request &req)
{
    const std::string value = req.get_header_value("Content-Length");
    if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoull(value);
}

} // namespace

ServiceServer::ServiceServer()
{
    set_payload_max_length(kMaxBody);
    new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    // A body announced too long is refused before a byte of it is read, and so is one in chunks,
    // whose length nobody knows beforehand (cpp-httplib would read it whole, without a limit). The
    // connection ends with the answer: the body would otherwise be taken for the next request.
    set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        const bool chunked = req.has_header("Transfer-Encoding");
        if (!chunked && declaredLength(req) <= kMaxBody)
            return HandlerResponse::Unhandled;
        if (t_stream)
            t_stream->closeAfter = true;
        res.status = chunked ? 411 : 413;
        res.set_header("Connection", "close");
        res.set_content(chunked ? R"({"code": 411, "msg": "a request body needs a Content-Length"})"
                                : R"({"code": 413, "msg": "request body too large"})",
                        "application/json; charset=utf-8");
        return HandlerResponse::Handled;
    });
}

int ServiceServer::bindTo(const std::string &host, int port)
{
    int bound = port;
    if (port == 0)
        bound = bind_to_any_port(host);
    else if (!bind_to_port(host, port))
        bound = -1;
    // Asking again only raises the listening socket's backlog.
    if (bound >= 0)
        ::listen(svr_sock_, kBacklog);
    return bound;
}

bool ServiceServer::process_and_close_socket(socket_t sock)
{
    const auto limit = [](time_t sec, time_t usec) {
        return std::chrono::milliseconds(static_cast<long long>(sec) * 1000 + static_cast<long long>(usec) / 1000);
    };
    LimitedStream stream(sock, limit(read_timeout_sec_, read_timeout_usec_),
                         limit(write_timeout_sec_, write_timeout_usec_));
    t_stream = &stream;
    bool ok = true;
    for (std::size_t left = std::max<std::size_t>(keep_alive_max_count_, 1); left > 0; --left) {
        if (svr_sock_ == INVALID_SOCKET || !stream.waitForRequest(kIdleLimit))
            break;
        stream.startRequest(Clock::now() + kHeadDeadline);
        bool closed = false;
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!ok || closed || stream.closeAfter)
            break;
    }
    t_stream = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}
