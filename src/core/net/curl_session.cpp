#include "net/curl_session.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

namespace net {
namespace curlx {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Easy newEasy()
{
    globalInit();
    return Easy(curl_easy_init());
}

Multi newMulti()
{
    globalInit();
    return Multi(curl_multi_init());
}

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string &systemCaText()
{
    static std::once_flag once;
    static std::string text;
    std::call_once(once, [] {
        std::string path;
        Easy probe = newEasy();
        char *builtIn = nullptr;
        if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn)
            path = builtIn;
        if (path.empty())
            path = "/etc/ssl/certs/ca-certificates.crt";
        text = readFile(path);
    });
    return text;
}

std::string envValue(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

Seam loadSeam()
{
    Seam seam;
    const std::string connectTo = envValue("KORVANE_CONNECT_TO");
    std::size_t pos = 0;
    while (pos < connectTo.size()) {
        std::size_t end = connectTo.find(';', pos);
        if (end == std::string::npos)
            end = connectTo.size();
        std::string entry = connectTo.substr(pos, end - pos);
        entry.erase(std::remove_if(entry.begin(), entry.end(), [](unsigned char c) { return std::isspace(c); }),
                    entry.end());
        if (!entry.empty())
            seam.connectTo.push_back(entry);
        pos = end + 1;
    }
    const std::string caPath = envValue("KORVANE_CA_BUNDLE");
    if (!caPath.empty()) {
        const std::string extra = readFile(caPath);
        if (!extra.empty()) {
            auto blob = std::make_shared<std::string>(systemCaText());
            blob->push_back('\n');
            blob->append(extra);
            seam.caBlob = std::move(blob);
        }
    }
    return seam;
}

} // namespace curlx

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A value with a line break in it would start a header of its own on the wire.
std::string withoutLineBreaks(const std::string &s)
{
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (c != '\r' && c != '\n' && c != '\0')
            out.push_back(c);
    }
    return out;
}

std::vector<std::string> toLines(curl_slist *list)
{
    std::vector<std::string> out;
    for (curl_slist *l = list; l; l = l->next)
        out.emplace_back(l->data);
    curl_slist_free_all(list);
    return out;
}

std::vector<std::string> splitTabs(const std::string &line)
{
    std::vector<std::string> parts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', pos);
        if (tab == std::string::npos) {
            parts.push_back(line.substr(pos));
            return parts;
        }
        parts.push_back(line.substr(pos, tab - pos));
        pos = tab + 1;
    }
}

std::string normalDomain(std::string d)
{
    const std::string httpOnly = "#HttpOnly_";
    if (d.compare(0, httpOnly.size(), httpOnly) == 0)
        d.erase(0, httpOnly.size());
    while (!d.empty() && d.front() == '.')
        d.erase(0, 1);
    return lower(d);
}

struct Origin
{
    std::string scheme, host, port;
    bool operator==(const Origin &o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

Origin originOf(const std::string &url)
{
    Origin o;
    CURLU *u = curl_url();
    if (!u)
        return o;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *part = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
            o.scheme = lower(part);
            curl_free(part);
        }
        if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
            o.host = lower(part);
            curl_free(part);
        }
        if (curl_url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            o.port = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(u);
    return o;
}

} // namespace

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string firstHeader(const Fields &fields, std::string_view name)
{
    for (const auto &f : fields) {
        if (equalsNoCase(f.first, name))
            return f.second;
    }
    return {};
}

bool hasHeader(const Fields &fields, std::string_view name)
{
    return std::any_of(fields.begin(), fields.end(), [&](const auto &f) { return equalsNoCase(f.first, name); });
}

std::chrono::milliseconds effectiveConnectTimeout(const Request &request)
{
    return request.connectTimeout.count() > 0 ? request.connectTimeout : Request().connectTimeout;
}

std::chrono::milliseconds effectiveIdleTimeout(const Request &request)
{
    return request.idleTimeout.count() > 0 ? request.idleTimeout : Request().idleTimeout;
}

std::chrono::milliseconds effectiveDeadline(const Request &request)
{
    return request.deadline.count() > 0 ? request.deadline : Request::kDefaultDeadline;
}

std::size_t effectiveMaxBodySize(const Request &request)
{
    return request.maxBodySize > 0 ? request.maxBodySize : Request::kDefaultMaxBodySize;
}

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Hop nextHop(const Hop &from, long status, const std::string &location, const std::string &firstUrl)
{
    Hop next;
    next.url = location;
    next.method = from.method;
    next.body = from.body;
    // As browsers do: 303 turns anything but HEAD into GET, 301 and 302 turn POST into GET.
    if ((status == 303 && from.method != "HEAD") || ((status == 301 || status == 302) && from.method == "POST")) {
        next.method = "GET";
        next.body.clear();
    }
    next.firstSite = from.firstSite && originOf(location) == originOf(firstUrl);
    return next;
}

// ---------------------------------------------------------------------------------------------

CookieJar::CookieJar() : m_handle(curlx::newEasy()) {}

std::vector<std::string> CookieJar::lines(std::uint64_t *version) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    curl_slist *list = nullptr;
    if (version)
        *version = m_version;
    if (curl_easy_getinfo(m_handle.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return {};
    return toLines(list);
}

void CookieJar::importLocked(const std::vector<std::string> &lines)
{
    for (const auto &line : lines)
        curl_easy_setopt(m_handle.get(), CURLOPT_COOKIELIST, line.c_str());
    ++m_version;
}

void CookieJar::replace(const std::vector<std::string> &lines, std::uint64_t basedOn)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (basedOn == m_version)
        curl_easy_setopt(m_handle.get(), CURLOPT_COOKIELIST, "ALL");
    importLocked(lines);
}

void CookieJar::merge(const std::vector<std::string> &lines)
{
    if (lines.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    importLocked(lines);
}

void CookieJar::set(const std::string &domain, const std::string &name, const std::string &value)
{
    const std::string host = normalDomain(withoutLineBreaks(domain));
    if (host.empty() || name.empty())
        return;
    // Netscape form: domain, subdomains too, path, secure only, expiry (0: session), name, value.
    const std::string line =
        "." + host + "\tTRUE\t/\tFALSE\t0\t" + withoutLineBreaks(name) + "\t" + withoutLineBreaks(value);
    std::lock_guard<std::mutex> lock(m_mutex);
    importLocked({line});
}

std::string CookieJar::get(const std::string &domain, const std::string &name) const
{
    const std::string host = normalDomain(domain);
    for (const auto &line : lines()) {
        const auto parts = splitTabs(line);
        if (parts.size() >= 7 && parts[5] == name && normalDomain(parts[0]) == host)
            return parts[6];
    }
    return {};
}

void CookieJar::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    curl_easy_setopt(m_handle.get(), CURLOPT_COOKIELIST, "ALL");
    ++m_version;
}

JarView jarViewFor(const CookieJar &jar, const Request &request, bool customCookie, bool firstSite)
{
    JarView view;
    if (customCookie)
        return view;
    view.lines = jar.lines(&view.version);
    // With the Cookie header written by us the transfer's own engine starts empty (it only
    // catches what the answer sets), so its cookies are merged in, never put in the jar's place.
    view.whole = !request.cookieHeaderLast;
    if (request.cookies.empty() || !firstSite)
        return view;
    const auto sentAlong = [&](const std::string &line) {
        const auto parts = splitTabs(line);
        return parts.size() >= 7 && std::any_of(request.cookies.begin(), request.cookies.end(),
                                                [&](const auto &c) { return c.first == parts[5]; });
    };
    const auto kept = std::remove_if(view.lines.begin(), view.lines.end(), sentAlong);
    if (kept != view.lines.end()) {
        view.lines.erase(kept, view.lines.end());
        view.whole = false;
    }
    return view;
}

void giveBack(CookieJar &jar, const JarView &view, const std::vector<std::string> &lines)
{
    if (view.whole)
        jar.replace(lines, view.version);
    else
        jar.merge(lines);
}

namespace {

struct Target
{
    std::string scheme, host, path;
};

Target targetOf(const std::string &url)
{
    Target t;
    CURLU *u = curl_url();
    if (!u)
        return t;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *part = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
            t.scheme = lower(part);
            curl_free(part);
        }
        if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
            t.host = lower(part);
            curl_free(part);
        }
        if (curl_url_get(u, CURLUPART_PATH, &part, 0) == CURLUE_OK) {
            t.path = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(u);
    if (t.path.empty())
        t.path = "/";
    return t;
}

bool pathMatches(const std::string &cookiePath, const std::string &path)
{
    if (cookiePath.empty() || cookiePath == "/")
        return true;
    if (path.compare(0, cookiePath.size(), cookiePath) != 0)
        return false;
    return path.size() == cookiePath.size() || cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

} // namespace

std::string cookieHeaderFor(const std::vector<std::string> &lines, const std::string &url, const Fields &extra)
{
    const Target target = targetOf(url);
    const auto now = static_cast<long long>(std::time(nullptr));
    struct Pick
    {
        std::size_t pathLength;
        std::string pair;
    };
    std::vector<Pick> picks;
    for (const auto &line : lines) {
        const auto parts = splitTabs(line);
        if (parts.size() < 7 || target.host.empty())
            continue;
        const std::string domain = normalDomain(parts[0]);
        const bool subdomains = parts[1] == "TRUE";
        const bool secure = parts[3] == "TRUE";
        const long long expires = std::strtoll(parts[4].c_str(), nullptr, 10);
        if (expires > 0 && expires < now)
            continue;
        if (secure && target.scheme != "https")
            continue;
        const bool hostMatches = target.host == domain ||
                                 (subdomains && target.host.size() > domain.size() &&
                                  target.host.compare(target.host.size() - domain.size(), domain.size(), domain) == 0 &&
                                  target.host[target.host.size() - domain.size() - 1] == '.');
        if (!hostMatches || !pathMatches(parts[2], target.path))
            continue;
        if (std::any_of(extra.begin(), extra.end(), [&](const auto &c) { return c.first == parts[5]; }))
            continue;
        picks.push_back({parts[2].size(), parts[5] + "=" + parts[6]});
    }
    // As libcurl orders them: the longer path first.
    std::stable_sort(picks.begin(), picks.end(),
                     [](const Pick &a, const Pick &b) { return a.pathLength > b.pathLength; });
    std::string header;
    const auto add = [&header](const std::string &pair) {
        if (!header.empty())
            header += "; ";
        header += pair;
    };
    for (const auto &p : picks)
        add(p.pair);
    for (const auto &c : extra)
        add(withoutLineBreaks(c.first) + "=" + withoutLineBreaks(c.second));
    return header;
}

void renewHandleIfNeeded(curlx::Easy &easy, Transfer &transfer)
{
    if (!transfer.needsFreshHandle())
        return;
    easy = curlx::newEasy();
    transfer.easy = easy.get();
    transfer.namedHost = false;
}

void Transfer::startDeadline(std::chrono::milliseconds limit)
{
    deadlineLimit = limit;
    deadline = std::chrono::steady_clock::now() + limit;
}

// ---------------------------------------------------------------------------------------------

Transfer::Transfer(CURL *e, const curlx::Seam &s) : easy(e), seam(s) {}

void Transfer::configure(const Request &request, const Hop &hop, bool customCookie,
                         const std::vector<std::string> &jarLines)
{
    // libcurl 7.88 loses its list of cookie file names on curl_easy_reset; clearing it first
    // (which also drops the handle's cookie engine, refilled below) frees it.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, nullptr);
    curl_easy_reset(easy);
    status = 0;
    headers.clear();
    headersDone = false;
    finished = false;
    timedOut = false;
    result = CURLE_OK;
    error.clear();
    body.clear();
    readPos = 0;
    paused = false;
    discardBody = false;
    connected = false;
    bodyTooLarge = false;
    m_errorBuffer[0] = '\0';
    connectTimeout = effectiveConnectTimeout(request);
    idleTimeout = effectiveIdleTimeout(request);
    abort = request.abort;
    lastActivity = std::chrono::steady_clock::now();

    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // Direct connection whatever the environment says.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
    if (seam.caBlob) {
        curl_blob blob{const_cast<char *>(seam.caBlob->data()), seam.caBlob->size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    m_connectTo.reset();
    for (const auto &entry : seam.connectTo) {
        curl_slist *l = curl_slist_append(m_connectTo.get(), entry.c_str());
        if (l) {
            m_connectTo.release();
            m_connectTo.reset(l);
        }
    }
    if (m_connectTo)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, m_connectTo.get());

    m_headerList.reset();
    auto appendHeader = [this](const std::string &line) {
        curl_slist *l = curl_slist_append(m_headerList.get(), line.c_str());
        if (l) {
            m_headerList.release();
            m_headerList.reset(l);
        }
    };
    for (const auto &h : request.headers) {
        // Past the first site the caller's credentials stay behind, and so does a Host header of
        // its own: libcurl then names the new host.
        if (!hop.firstSite && (equalsNoCase(h.first, "Cookie") || equalsNoCase(h.first, "Authorization") ||
                               equalsNoCase(h.first, "Host")))
            continue;
        if (equalsNoCase(h.first, "Host"))
            namedHost = true;
        const std::string name = withoutLineBreaks(h.first);
        const std::string value = withoutLineBreaks(h.second);
        // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
        appendHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    const bool ownCookieHeader = !customCookie && request.cookieHeaderLast;
    if (ownCookieHeader) {
        const std::string cookie = cookieHeaderFor(jarLines, hop.url, hop.firstSite ? request.cookies : Fields());
        if (!cookie.empty())
            appendHeader("Cookie: " + cookie);
    }
    if (!hasHeader(request.headers, "Expect"))
        appendHeader("Expect:");
    if (m_headerList)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headerList.get());
    // The caller asked for compressed answers: let libcurl undo the compression.
    if (hasHeader(request.headers, "Accept-Encoding"))
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");

    // A cookie engine of the handle's own, started from the jar (or empty: then it only catches
    // what the answer sets); the one of the previous hop was dropped before the reset.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    if (!ownCookieHeader) {
        for (const auto &line : jarLines)
            curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    }
    m_cookieArg.clear();
    // The request's own cookies belong to its first site, like its own Cookie header.
    if (!customCookie && !ownCookieHeader && hop.firstSite) {
        for (const auto &c : request.cookies) {
            if (!m_cookieArg.empty())
                m_cookieArg += "; ";
            m_cookieArg += withoutLineBreaks(c.first) + "=" + withoutLineBreaks(c.second);
        }
    }
    if (!m_cookieArg.empty())
        curl_easy_setopt(easy, CURLOPT_COOKIE, m_cookieArg.c_str());

    m_body = hop.body;
    if (hop.method == "GET" && m_body.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (hop.method == "POST" || !m_body.empty()) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
        }
        if (hop.method != "POST")
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
}

std::size_t Transfer::onHeader(char *data, std::size_t size, std::size_t count, void *p)
{
    auto *t = static_cast<Transfer *>(p);
    const std::size_t n = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    t->connected = true;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.compare(0, 5, "HTTP/") == 0) {
        // A new response begins (after a 1xx, or the first one).
        t->headers.clear();
        t->headersDone = false;
        const std::size_t sp = line.find(' ');
        t->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
        return n;
    }
    if (line.empty()) {
        if (t->status >= 200)
            t->headersDone = true;
        return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
        t->headers.back().second += " " + line.substr(line.find_first_not_of(" \t"));
        return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
        return n;
    std::string value = line.substr(colon + 1);
    const std::size_t start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? std::string() : value.substr(start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    t->headers.emplace_back(line.substr(0, colon), value);
    return n;
}

std::size_t Transfer::onBody(char *data, std::size_t size, std::size_t count, void *p)
{
    auto *t = static_cast<Transfer *>(p);
    const std::size_t n = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    if (t->discardBody)
        return n;
    if (t->maxBody > 0 && t->body.size() - t->readPos + n > t->maxBody) {
        // libcurl ends the transfer with a write error; the caller reports the cap.
        t->bodyTooLarge = true;
        return 0;
    }
    if (t->limit > 0 && t->body.size() - t->readPos >= t->limit) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (t->readPos > 0 && t->readPos >= t->body.size() / 2) {
        t->body.erase(0, t->readPos);
        t->readPos = 0;
    }
    t->body.append(data, n);
    return n;
}

template <typename Ready>
bool Transfer::drive(CURLM *multi, Ready ready)
{
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            finished = true;
            result = CURLE_RECV_ERROR;
            error = curl_multi_strerror(mc);
            return true;
        }
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                finished = true;
                result = msg->data.result;
                if (result != CURLE_OK)
                    error = m_errorBuffer[0] ? std::string(m_errorBuffer) : std::string(curl_easy_strerror(result));
            }
        }
        if (finished || ready())
            return true;

        const auto now = std::chrono::steady_clock::now();
        if (!connected) {
            curl_off_t pretransfer = 0;
            if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0) {
                connected = true;
                lastActivity = std::max(lastActivity, now);
            }
        }
        if (now >= deadline) {
            timedOut = true;
            error = "Timeout: no complete answer within " + std::to_string(deadlineLimit.count()) + " ms";
            return false;
        }
        // Before the connection stands, libcurl's connect limit applies; this is only a backstop.
        const auto limit = connected ? idleTimeout : connectTimeout + idleTimeout;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity);
        if (waited >= limit) {
            timedOut = true;
            error = "Timeout: no data for " + std::to_string(limit.count()) + " ms";
            return false;
        }
        if (abort && abort()) {
            error = "Aborted";
            return false;
        }
        auto left = limit - waited;
        if (deadline != std::chrono::steady_clock::time_point::max())
            left = std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                      std::chrono::milliseconds(1));
        // A request that can be aborted looks at its abort test often enough to end at once.
        const int waitMs = static_cast<int>(std::min<long long>(left.count(), abort ? 20 : pollCapMs));
        curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), nullptr);
    }
}

std::vector<std::string> Transfer::cookieLines() const
{
    curl_slist *list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return {};
    return toLines(list);
}

std::string Transfer::redirectUrl() const
{
    char *url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &url) == CURLE_OK && url)
        return url;
    return {};
}

std::string Transfer::effectiveUrl() const
{
    char *url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url)
        return url;
    return {};
}

// ---------------------------------------------------------------------------------------------

namespace {

std::string withQuery(const Request &request)
{
    if (request.params.empty())
        return request.url;
    std::string url = request.url;
    std::string fragment;
    const std::size_t hash = url.find('#');
    if (hash != std::string::npos) {
        fragment = url.substr(hash);
        url.erase(hash);
    }
    const std::size_t q = url.find('?');
    if (q == std::string::npos)
        url.push_back('?');
    else if (q + 1 < url.size() && url.back() != '&')
        url.push_back('&');
    return url + buildQuery(request.params) + fragment;
}

Hop firstHop(const Request &request)
{
    Hop hop;
    hop.url = withQuery(request);
    hop.method = request.method.empty() ? std::string("GET") : request.method;
    hop.body = request.body;
    return hop;
}

class CurlStream final : public StreamResponse
{
public:
    CurlStream(std::shared_ptr<CookieJar> jar, curlx::Seam seam)
        : m_jar(std::move(jar)), m_seam(std::move(seam)), m_multi(curlx::newMulti()), m_easy(curlx::newEasy()),
          m_transfer(m_easy.get(), m_seam)
    {}
    ~CurlStream() override { close(); }

    void open(const Request &request);

    long status() const override { return m_status; }
    const Fields &headers() const override { return m_headers; }
    std::string header(std::string_view name) const override { return firstHeader(m_headers, name); }
    std::string error() const override { return m_error; }
    ReadResult read(char *buffer, std::size_t max) override;
    void close() override;
    void setInterrupt(std::function<bool()> interrupted) override
    {
        m_interrupted = std::move(interrupted);
        m_transfer.pollCapMs = m_interrupted ? kInterruptPollMs : 1000;
    }

private:
    static constexpr int kInterruptPollMs = 200;
    std::function<bool()> m_interrupted;

    void fail(const std::string &why)
    {
        m_error = why.empty() ? std::string("Transfer failed") : why;
        m_failed = true;
        close();
    }

    // Read window: bounded, and larger than what one libcurl pass delivers, so that pausing (and
    // the copy libcurl keeps of a refused chunk) stays the exception.
    static constexpr std::size_t kWindow = 2 * 1024 * 1024;

    std::shared_ptr<CookieJar> m_jar;
    curlx::Seam m_seam;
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
    for (int redirects = 0;; ++redirects) {
        const JarView view = jarViewFor(*m_jar, request, customCookie, hop.firstSite);
        renewHandleIfNeeded(m_easy, m_transfer);
        if (!m_easy) {
            fail("libcurl could not start");
            return;
        }
        m_transfer.configure(request, hop, customCookie, view.lines);
        m_transfer.limit = kWindow;
        curl_multi_add_handle(m_multi.get(), m_easy.get());
        m_attached = true;
        const bool inTime = m_transfer.drive(m_multi.get(), [this] { return m_transfer.headersDone; });
        if (m_transfer.headersDone || m_transfer.finished)
            giveBack(*m_jar, view, m_transfer.cookieLines());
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
    Transfer &t = m_transfer;
    if (max == 0)
        return {ReadStatus::Data, 0};
    for (;;) {
        const std::size_t pending = t.body.size() - t.readPos;
        if (pending > 0) {
            const std::size_t n = std::min(pending, max);
            std::memcpy(buffer, t.body.data() + t.readPos, n);
            t.readPos += n;
            if (t.readPos == t.body.size()) {
                t.body.clear();
                t.readPos = 0;
            }
            return {ReadStatus::Data, n};
        }
        if (m_failed)
            return {ReadStatus::Error, 0};
        if (m_closed)
            return {ReadStatus::End, 0};
        if (t.finished) {
            if (t.result != CURLE_OK) {
                fail(t.error);
                return {ReadStatus::Error, 0};
            }
            close();
            return {ReadStatus::End, 0};
        }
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

} // namespace

Session::Impl::Impl()
    : seam(curlx::loadSeam()), jar(std::make_shared<CookieJar>()), multi(curlx::newMulti()), easy(curlx::newEasy()),
      transfer(easy.get(), seam)
{}

Session::Impl::~Impl()
{
    easy.reset();
    multi.reset();
}

Response Session::Impl::send(const Request &request)
{
    Response response;
    if (!multi || !easy) {
        response.error = "libcurl could not start";
        return response;
    }
    const bool customCookie = hasHeader(request.headers, "Cookie");
    Transfer &t = transfer;
    Hop hop = firstHop(request);
    const std::string firstUrl = hop.url;
    t.maxBody = effectiveMaxBodySize(request);
    t.startDeadline(effectiveDeadline(request));
    for (int redirects = 0;; ++redirects) {
        const JarView view = jarViewFor(*jar, request, customCookie, hop.firstSite);
        renewHandleIfNeeded(easy, t);
        if (!easy) {
            response.error = "libcurl could not start";
            return response;
        }
        t.configure(request, hop, customCookie, view.lines);
        curl_multi_add_handle(multi.get(), easy.get());
        const bool inTime = t.drive(multi.get(), [] { return false; });
        curl_multi_remove_handle(multi.get(), easy.get());
        if (t.headersDone)
            giveBack(*jar, view, t.cookieLines());
        response.url = t.effectiveUrl();
        if (t.bodyTooLarge) {
            response.status = t.status;
            response.headers = t.headers;
            response.error = "Response body larger than " + std::to_string(t.maxBody) + " bytes";
            t.body.clear();
            t.body.shrink_to_fit();
            return response;
        }
        if (!inTime || t.result != CURLE_OK) {
            response.status = t.headersDone ? t.status : 0;
            response.headers = t.headers;
            response.body = std::move(t.body);
            response.error = t.error.empty() ? std::string("Transfer failed") : t.error;
            return response;
        }
        const std::string location = t.redirectUrl();
        if (request.followRedirects && isRedirect(t.status) && !location.empty()) {
            if (redirects >= kMaxRedirects) {
                response.status = t.status;
                response.headers = t.headers;
                response.error = "Too many redirects";
                return response;
            }
            hop = nextHop(hop, t.status, location, firstUrl);
            continue;
        }
        response.status = t.status;
        response.headers = std::move(t.headers);
        response.body = std::move(t.body);
        return response;
    }
}

std::unique_ptr<StreamResponse> Session::Impl::openStream(const Request &request)
{
    auto stream = std::make_unique<CurlStream>(jar, seam);
    stream->open(request);
    return stream;
}

} // namespace net
