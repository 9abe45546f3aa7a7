#pragma once

#include <QString>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "net/http.h"
#include "platform/live_platform.h"

// Pieces the three adapters share.
namespace adapter_support {

// The address is on exactly that host over https: requests that carry the pool's cookie must not
// go to a longer name ("live.douyin.com.example.net") or past a user part ("v.douyin.com@example.net").
inline bool onHost(const QString &url, const char *host)
{
    const QString origin = QStringLiteral("https://") + QLatin1String(host);
    return url.startsWith(origin) &&
           (url.size() == origin.size() || QStringLiteral("/?#").contains(url.at(origin.size())));
}

// Every occurrence of `from`, left to right, replaced by `to`.
inline std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Lookups never throw to their callers: a fault nobody expected (memory, the HTTP layer) is one
// more failure.
template <typename Fn>
LookupResult guarded(Fn &&fn)
{
    try {
        return fn();
    } catch (const std::exception &) {
        return {};
    }
}

template <typename Fn>
std::unique_ptr<net::StreamResponse> guardedStream(Fn &&fn)
{
    try {
        return fn();
    } catch (const std::exception &) {
        return nullptr;
    }
}

// A stream that keeps the session it was opened in, made for it alone, for as long as it lives.
class OwnedStream final : public net::StreamResponse
{
public:
    OwnedStream(std::unique_ptr<net::Session> session, std::unique_ptr<net::StreamResponse> stream)
        : m_session(std::move(session)), m_stream(std::move(stream))
    {}

    long status() const override { return m_stream->status(); }
    const net::Fields &headers() const override { return m_stream->headers(); }
    std::string header(std::string_view name) const override { return m_stream->header(name); }
    std::string error() const override { return m_stream->error(); }
    ReadResult read(char *buffer, std::size_t max) override { return m_stream->read(buffer, max); }
    void close() override { m_stream->close(); }

private:
    // In this order so that the stream goes before its session.
    std::unique_ptr<net::Session> m_session;
    std::unique_ptr<net::StreamResponse> m_stream;
};

} // namespace adapter_support
