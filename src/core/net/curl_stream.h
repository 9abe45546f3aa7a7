#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/cookie_jar.h"
#include "net/curl_handles.h"
#include "net/http.h"
#include "net/redirect_guard.h"
#include "net/transfer.h"

namespace net {

// A streamed response on handles of its own (so it may outlive its session), sharing the
// session's jar. open() follows the redirects up to the final answer's headers; read() then
// drains a bounded window that libcurl fills, and receive() hands libcurl's chunks on as they come.
class CurlStream final : public StreamResponse
{
public:
    // Judged by the guard only when `rules` ask for anything (the platforms' streams: streamGuard()).
    CurlStream(std::shared_ptr<CookieJar> jar, curlx::Seam seam, GuardRules rules = {});
    ~CurlStream() override;

    void open(const Request &request);

    long status() const override { return m_status; }
    const Fields &headers() const override { return m_headers; }
    std::string header(std::string_view name) const override;
    std::string error() const override { return m_error; }
    ReadResult read(char *buffer, std::size_t max) override;
    ReadResult readView(const char **data, std::size_t max) override;
    ReadResult receive(const ChunkSink &sink) override;
    void close() override;
    void setInterrupt(std::function<bool()> interrupted) override;

private:
    static constexpr int kInterruptPollMs = 200;
    // Read window: bounded, and larger than what one libcurl pass delivers, so that pausing (and
    // the copy libcurl keeps of a refused chunk) stays the exception.
    static constexpr std::size_t kWindow = 2 * 1024 * 1024;
    // libcurl's receive buffer of the stream's handle: the most one chunk holds.
    static constexpr std::size_t kReceiveBuffer = 256 * 1024;

    void fail(const std::string &why);
    // Forgets the window's bytes once every one of them has been handed out.
    void dropConsumed();
    // The transfer's end once it has come (an error or the body's end), else nothing.
    std::optional<ReadResult> ended();

    std::function<bool()> m_interrupted;
    std::shared_ptr<CookieJar> m_jar;
    curlx::Seam m_seam;
    GuardRules m_rules;
    curlx::Multi m_multi;
    curlx::Easy m_easy;
    Transfer m_transfer;
    bool m_attached = false;
    bool m_closed = false;
    bool m_failed = false;
    long m_status = 0;
    Fields m_headers;
    std::string m_error;
};

} // namespace net
