#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>

// The HTTP server of korvane-service: cpp-httplib's routing and answers, with limits that keep a
// few slow or idle clients from holding everyone else's answers. A request's head must arrive
// within kHeadDeadline of its first byte (its body too, up to the first byte of the answer); a
// body over kMaxBody is refused with 413 before it is read (one in chunks with 411, as its length
// cannot be known beforehand); a connection waiting for its next
// request is closed after kIdleLimit; and the pool has threads enough for many such waits.
class ServiceServer final : public httplib::Server
{
public:
    static constexpr std::size_t kMaxBody = 64 * 1024;
    static constexpr std::chrono::seconds kHeadDeadline{5};
    static constexpr std::chrono::seconds kIdleLimit{2};
    static constexpr std::size_t kThreads = 64;
    // Connections the kernel holds for accepting (cpp-httplib itself asks for 5).
    static constexpr int kBacklog = 1024;

    ServiceServer();

    // bind_to_port / bind_to_any_port with the larger backlog; the bound port, or -1.
    int bindTo(const std::string &host, int port);

private:
    bool process_and_close_socket(socket_t sock) override;
};
