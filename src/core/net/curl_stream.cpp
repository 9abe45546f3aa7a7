#include "net/curl_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "net/header_fields.h"
#include "net/redirects.h"

namespace net {

CurlStream::CurlStream(std::shared_ptr<CookieJar> jar, curlx::Seam seam, GuardRules rules)
    : m_jar(std::move(jar)), m_seam(std::move(seam)), m_rules(std::move(rules)), m_multi(curlx::newMulti()),
      m_easy(curlx::newEasy()), m_transfer(m_easy.get(), m_seam)
{}

CurlStream::~CurlStream()
{
    close();
}

std::string CurlStream::header(std::string_view name) const
{
    return firstHeader(m_headers, name);
}

void CurlStream::setInterrupt(std::function<bool()> interrupted)
{
    m_interrupted = std::move(interrupted);
    m_transfer.pollCapMs = m_interrupted ? kInterruptPollMs : 1000;
}

void CurlStream::fail(const std::string &why)
{
    m_error = why.empty() ? std::string("Transfer failed") : why;
    m_failed = true;
    close();
}

void CurlStream::open(const Request &request)
{
    if (!m_multi || !m_easy) {
        m_error = "libcurl could not start";
        m_closed = true;
        return;
    }
    const bool customCookie = hasHeader(request.headers, "Cookie");
    Hop hop = firstHop(request);
    const std::string firstUrl = hop.url;
    const bool guarded = request.guardRedirects && (m_rules.everyHop || !m_rules.hosts.empty());
    HopCheck check;
    if (guarded)
        check = checkFirstHop(m_rules, hop.url, m_seam);
    for (int redirects = 0;; ++redirects) {
        if (!check.refusal.empty()) {
            fail(check.refusal);
            return;
        }
        const JarView view = jarViewFor(*m_jar, request, customCookie, hop.firstSite);
        renewHandleIfNeeded(m_easy, m_transfer);
        if (!m_easy) {
            fail("libcurl could not start");
            return;
        }
        m_transfer.configure(request, hop, customCookie, view.lines);
        m_transfer.limit = kWindow;
        // Larger chunks from each pass over the socket: fewer calls down to the file per byte.
        curl_easy_setopt(m_easy.get(), CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBuffer));
        if (check.checkPeer)
            m_transfer.guardPeer(check.allowedPeers, redirects > 0);
        curl_multi_add_handle(m_multi.get(), m_easy.get());
        m_attached = true;
        const bool inTime = m_transfer.drive(m_multi.get(), [this] { return m_transfer.headersDone; });
        if (m_transfer.headersDone || m_transfer.finished)
            giveBack(*m_jar, view, m_transfer.cookieLines());
        if (!m_transfer.peerRefused.empty()) {
            m_status = 0;
            m_headers.clear();
            fail(peerRefusal(m_transfer.peerRefused, m_transfer.peerRefusedOnRedirect));
            return;
        }
        if (!inTime || (m_transfer.finished && m_transfer.result != CURLE_OK && !m_transfer.headersDone)) {
            m_status = 0;
            m_headers.clear();
            fail(m_transfer.error);
            return;
        }
        const std::string location = m_transfer.redirectUrl();
        if (request.followRedirects && isRedirect(m_transfer.status) && !location.empty()) {
            if (redirects >= kMaxRedirects) {
                fail("Too many redirects");
                return;
            }
            if (guarded) {
                check = checkRedirect(m_rules, hop.url, hop.method, m_transfer.status, location, m_seam);
                if (!check.refusal.empty()) {
                    fail(check.refusal);
                    return;
                }
            }
            curl_multi_remove_handle(m_multi.get(), m_easy.get());
            m_attached = false;
            hop = nextHop(hop, m_transfer.status, location, firstUrl);
            continue;
        }
        m_status = m_transfer.status;
        m_headers = m_transfer.headers;
        return;
    }
}

StreamResponse::ReadResult CurlStream::read(char *buffer, std::size_t max)
{
    const char *data = nullptr;
    const ReadResult result = readView(&data, max);
    if (result.status == ReadStatus::Data && result.size > 0)
        std::memcpy(buffer, data, result.size);
    return result;
}

StreamResponse::ReadResult CurlStream::readView(const char **data, std::size_t max)
{
    Transfer &t = m_transfer;
    if (max == 0)
        return {ReadStatus::Data, 0};
    dropConsumed();
    for (;;) {
        const std::size_t pending = t.body.size() - t.readPos;
        if (pending > 0) {
            const std::size_t n = std::min(pending, max);
            *data = t.body.data() + t.readPos;
            t.readPos += n;
            return {ReadStatus::Data, n};
        }
        if (const std::optional<ReadResult> end = ended())
            return *end;
        if (t.paused) {
            t.paused = false;
            curl_easy_pause(m_easy.get(), CURLPAUSE_CONT);
            if (t.body.size() > t.readPos)
                continue;
        }
        if (m_interrupted && m_interrupted()) {
            fail(kInterrupted);
            return {ReadStatus::Error, 0};
        }
        t.restartIdleClock();
        bool interrupted = false;
        const bool inTime = t.drive(m_multi.get(), [&] {
            if (t.body.size() > t.readPos || t.paused)
                return true;
            interrupted = m_interrupted && m_interrupted();
            return interrupted;
        });
        if (!inTime) {
            fail(t.error);
            return {ReadStatus::Error, 0};
        }
        if (interrupted && t.body.size() <= t.readPos && !t.finished) {
            fail(kInterrupted);
            return {ReadStatus::Error, 0};
        }
    }
}

StreamResponse::ReadResult CurlStream::receive(const ChunkSink &sink)
{
    Transfer &t = m_transfer;
    dropConsumed();
    // From here on the bytes go from libcurl's buffer to `sink` inside the transfer's callback.
    struct Attached
    {
        Transfer &t;
        ~Attached() { t.sink = nullptr; }
    } attached{t};
    t.sink = &sink;
    t.sinkStopped = false;
    t.sunk = 0;
    const auto rethrow = [&t] {
        if (t.sinkFailure)
            std::rethrow_exception(std::exchange(t.sinkFailure, nullptr));
    };
    for (;;) {
        // What an earlier read left, or what came after the consumer said stop, goes first.
        if (t.body.size() > t.readPos) {
            const std::size_t n = std::min(t.body.size() - t.readPos, kReceiveMax);
            const char *data = t.body.data() + t.readPos;
            t.readPos += n;
            sink(data, n);
            return {ReadStatus::Data, n};
        }
        if (const std::optional<ReadResult> end = ended())
            return *end;
        if (t.paused) {
            // A chunk libcurl kept while the window was full may be handed over right here.
            t.paused = false;
            curl_easy_pause(m_easy.get(), CURLPAUSE_CONT);
            rethrow();
            if (t.sunk > 0)
                return {ReadStatus::Data, t.sunk};
            continue;
        }
        if (m_interrupted && m_interrupted()) {
            fail(kInterrupted);
            return {ReadStatus::Error, 0};
        }
        t.restartIdleClock();
        bool interrupted = false;
        const bool inTime = t.drive(m_multi.get(), [&] {
            if (t.sunk > 0 || t.paused)
                return true;
            interrupted = m_interrupted && m_interrupted();
            return interrupted;
        });
        rethrow();
        if (t.sunk > 0)
            return {ReadStatus::Data, t.sunk};
        if (!inTime) {
            fail(t.error);
            return {ReadStatus::Error, 0};
        }
        if (interrupted && !t.finished) {
            fail(kInterrupted);
            return {ReadStatus::Error, 0};
        }
    }
}

void CurlStream::dropConsumed()
{
    Transfer &t = m_transfer;
    if (t.readPos > 0 && t.readPos == t.body.size()) {
        t.body.clear();
        t.readPos = 0;
    }
}

std::optional<StreamResponse::ReadResult> CurlStream::ended()
{
    Transfer &t = m_transfer;
    if (m_failed)
        return ReadResult{ReadStatus::Error, 0};
    if (m_closed)
        return ReadResult{ReadStatus::End, 0};
    if (!t.finished)
        return std::nullopt;
    if (t.result != CURLE_OK) {
        fail(t.error);
        return ReadResult{ReadStatus::Error, 0};
    }
    close();
    return ReadResult{ReadStatus::End, 0};
}

void CurlStream::close()
{
    if (m_attached) {
        curl_multi_remove_handle(m_multi.get(), m_easy.get());
        m_attached = false;
    }
    if (!m_closed) {
        m_closed = true;
        // Dropping the handles closes the connection; nothing of it is kept for reuse.
        m_easy.reset();
        m_multi.reset();
        m_transfer.easy = nullptr;
        m_transfer.body.clear();
        m_transfer.body.shrink_to_fit();
        m_transfer.readPos = 0;
    }
}

} // namespace net
