#include "net/http.h"

#include <cctype>

#include "crypto/codec.h"
#include "net/curl_session.h"
#include "net/header_fields.h"

namespace net {

namespace {

std::string decode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = crypto::hexDigitValue(text[i + 1]);
            const int lo = crypto::hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

} // namespace

std::string Response::header(std::string_view name) const
{
    return firstHeader(headers, name);
}

std::vector<std::string> Response::headerValues(std::string_view name) const
{
    std::vector<std::string> values;
    for (const auto &h : headers) {
        if (equalsNoCase(h.first, name))
            values.push_back(h.second);
    }
    return values;
}

std::string formEncode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) && c < 0x80) {
            out.push_back(ch);
        } else if (c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    return out;
}

std::string buildQuery(const Fields &params)
{
    std::string out;
    for (const auto &p : params) {
        if (!out.empty())
            out.push_back('&');
        out += formEncode(p.first);
        out.push_back('=');
        out += formEncode(p.second);
    }
    return out;
}

std::string percentDecode(std::string_view text)
{
    return decode(text, false);
}

std::string formDecode(std::string_view text)
{
    return decode(text, true);
}

Fields parseQuery(std::string_view query)
{
    Fields out;
    std::size_t pos = 0;
    while (pos <= query.size() && !query.empty()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string_view::npos)
            amp = query.size();
        const std::string_view part = query.substr(pos, amp - pos);
        if (!part.empty()) {
            const std::size_t eq = part.find('=');
            if (eq == std::string_view::npos)
                out.emplace_back(formDecode(part), std::string());
            else
                out.emplace_back(formDecode(part.substr(0, eq)), formDecode(part.substr(eq + 1)));
        }
        pos = amp + 1;
    }
    return out;
}

Session::Session() : d(std::make_unique<Impl>()) {}

Session::~Session() = default;

const Request &Session::withSessionAbort(const Request &request, Request &copy) const
{
    if (!m_abort || request.abort)
        return request;
    copy = request;
    copy.abort = m_abort;
    return copy;
}

Response Session::send(const Request &request)
{
    Request copy;
    Response response = d->send(withSessionAbort(request, copy));
    m_lastStatus = response.status;
    m_lastError = response.error;
    return response;
}

std::unique_ptr<StreamResponse> Session::openStream(const Request &request)
{
    Request copy;
    std::unique_ptr<StreamResponse> stream = d->openStream(withSessionAbort(request, copy));
    m_lastStatus = stream->status();
    m_lastError = stream->error();
    return stream;
}

void Session::setAbort(std::function<bool()> abort)
{
    m_abort = std::move(abort);
}

void Session::setGuard(GuardRules rules)
{
    d->rules = std::move(rules);
}

void Session::setCookie(const std::string &domain, const std::string &name, const std::string &value)
{
    d->jar->set(domain, name, value);
}

std::string Session::cookie(const std::string &domain, const std::string &name) const
{
    return d->jar->get(domain, name);
}

void Session::clearCookies()
{
    d->jar->clear();
}

Response fetch(const Request &request)
{
    Session session;
    return session.send(request);
}

} // namespace net
