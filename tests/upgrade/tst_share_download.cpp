#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.h"
#include "crypto/codec.h"
#include "fake_server.h"
#include "release_key.h"
#include "share_site.h"
#include "test_wait.h"
#include "update/installer_download.h"
#include "update/installer_store.h"
#include "update/share_link.h"

namespace {

const char kAcceptPage[] = "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
                           "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.7";
const char kUa[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/123.0.0.0 Safari/537.36";
const char kChUa[] = "\"Google Chrome\";v=\"123\", \"Not:A-Brand\";v=\"8\", \"Chromium\";v=\"123\"";

// The headers a request carried, without those the HTTP client adds itself.
net::Fields ownHeaders(const fake::RecordedRequest &r)
{
    net::Fields out;
    for (const auto &h : r.headers) {
        if (h.first == "Host" || h.first == "Cookie" || h.first == "Content-Length")
            continue;
        out.push_back(h);
    }
    return out;
}

std::string installerBytes(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = fake::StreamBody::patternByte(i);
    return s;
}

nlohmann::json itemOf(const ShareSite &site, const QString &filename, const QString &sign)
{
    nlohmann::json item = {{"fileurl", ShareSite::fileUrl().toStdString()},
                           {"filename", filename.toStdString()},
                           // Never read: the installer goes to the updater's own folder whatever it says.
                           {"filepath", "/tmp/elsewhere"},
                           {"sign", sign.toStdString()},
                           {"ver", ShareSite::kVersion}};
    if (!installerFileName(filename).isEmpty())
        item["signature"] = site.signatureFor(filename).toStdString();
    return item;
}

struct Reports
{
    std::vector<std::pair<qint64, qint64>> progress;
    std::vector<std::pair<qint64, qint64>> status;
    DownloadReports callbacks()
    {
        DownloadReports r;
        r.progress = [this](qint64 v, qint64 m) { progress.emplace_back(v, m); };
        r.status = [this](qint64 a, qint64 b) { status.emplace_back(a, b); };
        return r;
    }
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A proxy for https as browsers use it: "CONNECT host:port", then the bytes both ways. Whatever
// host it is asked for, it opens the tunnel to `targetPort` on 127.0.0.1 (the fake server), and it
// keeps the request lines it got.
class TunnelProxy
{
public:
    explicit TunnelProxy(int targetPort) : m_targetPort(targetPort)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listen >= 0 && ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::listen(m_listen, 16) == 0 && ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    TunnelProxy(const TunnelProxy &) = delete;
    TunnelProxy &operator=(const TunnelProxy &) = delete;
    ~TunnelProxy()
    {
        m_stop = true;
        m_acceptor.join();
        for (auto &t : m_tunnels)
            t.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    int port() const { return m_port; }
    std::vector<std::string> requestLines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                m_tunnels.emplace_back([this, client] { tunnel(client); });
        }
    }

    void tunnel(int client)
    {
        std::string head;
        char buf[16384];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            pollfd p{client, POLLIN, 0};
            if (m_stop || ::poll(&p, 1, 50) < 0)
                break;
            if (p.revents == 0)
                continue;
            const ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0)
                break;
            head.append(buf, std::size_t(n));
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(head.substr(0, head.find("\r\n")));
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(std::uint16_t(m_targetPort));
        const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (head.compare(0, 8, "CONNECT ") == 0 && server >= 0 &&
            ::connect(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
            ::write(client, established, sizeof established - 1) == ssize_t(sizeof established - 1)) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            while (!m_stop) {
                if (::poll(ends, 2, 50) < 0)
                    break;
                bool closed = false;
                for (int i = 0; i < 2 && !closed; ++i) {
                    if (ends[i].revents == 0)
                        continue;
                    const ssize_t n = ::read(ends[i].fd, buf, sizeof buf);
                    closed = n <= 0 || ::write(ends[1 - i].fd, buf, std::size_t(n)) != n;
                }
                if (closed)
                    break;
            }
        }
        if (server >= 0)
            ::close(server);
        ::close(client);
    }

    int m_targetPort;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_tunnels;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The proxy variables of the environment, set for one test and put back as they were.
class ProxyEnvironment
{
public:
    ProxyEnvironment()
    {
        for (const char *name : kNames) {
            if (const char *v = std::getenv(name))
                m_saved.emplace_back(name, v);
            ::unsetenv(name);
        }
    }
    ~ProxyEnvironment()
    {
        for (const char *name : kNames)
            ::unsetenv(name);
        for (const auto &v : m_saved)
            ::setenv(v.first.c_str(), v.second.c_str(), 1);
    }
    void set(const char *name, const std::string &value) { ::setenv(name, value.c_str(), 1); }

private:
    static constexpr const char *kNames[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                             "all_proxy",  "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
    std::vector<std::pair<std::string, std::string>> m_saved;
};

} // namespace

class TestShareDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;
    std::unique_ptr<ShareSite> m_site;
    ShareRequestLimits m_limits;

private slots:
    void init()
    {
        m_server = std::make_unique<fake::FakeServer>(ShareSite::serverOptions());
        m_site = std::make_unique<ShareSite>(*m_server, installerBytes(300 * 1024 + 17));
        m_site->install();
        QDir(installerFolderPath()).removeRecursively();
        m_limits = ShareRequestLimits();
    }
    void cleanup()
    {
        m_site.reset();
        m_server.reset();
        fake::FakeServer::clearEnvironment();
        qunsetenv("KORVANE_SHARE_SITE_HOST");
        qunsetenv("KORVANE_INSTALLER_HOST");
        qunsetenv("KORVANE_RELEASE_PUBLIC_KEY");
    }

    void successfulDownload()
    {
        Reports reports;
        const DownloadResult result =
            downloadFile(itemOf(*m_site, QStringLiteral("Korvane-1.3.exe"), m_site->digest()), reports.callbacks());
        QVERIFY(result.success);
        const QString expectedPath = QDir(installerFolderPath()).filePath(QStringLiteral("Korvane-1.3.exe"));
        QCOMPARE(result.filePath, expectedPath);
        QCOMPARE(readAll(expectedPath), QByteArray::fromStdString(m_site->installer));
        QCOMPARE(get_file_md5(expectedPath), m_site->digest());

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), std::size_t(4));
        const auto &a = requests[0];
        const auto &b = requests[1];
        const auto &c = requests[2];
        const auto &d = requests[3];
        QCOMPARE(QString::fromStdString(a.method + " " + a.host + a.target),
                 QStringLiteral("GET share.korvane.test/s/iKx9a0"));
        QCOMPARE(QString::fromStdString(b.method + " " + b.host + b.target),
                 QStringLiteral("GET share.korvane.test/fn?UDQGaws9BzdXOFc"));
        QCOMPARE(QString::fromStdString(c.method + " " + c.host + c.target),
                 QStringLiteral("POST share.korvane.test/ajaxm.php?file=4321987"));
        QCOMPARE(QString::fromStdString(d.method + " " + d.host + d.target),
                 QStringLiteral("GET dl.korvane.test/file/?BmBVOlw8"));
        QVERIFY(a.tls && b.tls && c.tls && d.tls);

        const net::Fields setA = {{"Accept", kAcceptPage},
                                  {"Accept-Language", "zh-CN,zh;q=0.9"},
                                  {"Cache-Control", "no-cache"},
                                  {"Connection", "keep-alive"},
                                  {"Pragma", "no-cache"},
                                  {"Sec-Fetch-Dest", "document"},
                                  {"Sec-Fetch-Mode", "navigate"},
                                  {"Sec-Fetch-Site", "none"},
                                  {"Sec-Fetch-User", "?1"},
                                  {"Upgrade-Insecure-Requests", "1"},
                                  {"User-Agent", kUa},
                                  {"sec-ch-ua", kChUa},
                                  {"sec-ch-ua-mobile", "?0"},
                                  {"sec-ch-ua-platform", "\"Windows\""}};
        const net::Fields setB = {{"Accept", kAcceptPage},
                                  {"Accept-Language", "zh-CN,zh;q=0.9"},
                                  {"Cache-Control", "no-cache"},
                                  {"Connection", "keep-alive"},
                                  {"Pragma", "no-cache"},
                                  {"Sec-Fetch-Dest", "iframe"},
                                  {"Sec-Fetch-Mode", "navigate"},
                                  {"Sec-Fetch-Site", "same-origin"},
                                  {"Upgrade-Insecure-Requests", "1"},
                                  {"User-Agent", kUa},
                                  {"sec-ch-ua", kChUa},
                                  {"sec-ch-ua-mobile", "?0"},
                                  {"sec-ch-ua-platform", "\"Windows\""}};
        const net::Fields setC = {{"Accept", "application/json, text/javascript, */*"},
                                  {"Accept-Language", "zh-CN,zh;q=0.9"},
                                  {"Cache-Control", "no-cache"},
                                  {"Connection", "keep-alive"},
                                  {"Content-Type", "application/x-www-form-urlencoded"},
                                  {"Origin", "https://share.korvane.test"},
                                  {"Pragma", "no-cache"},
                                  {"Referer", "https://share.korvane.test/fn?UDQGaws9BzdXOFc"},
                                  {"Sec-Fetch-Dest", "empty"},
                                  {"Sec-Fetch-Mode", "cors"},
                                  {"Sec-Fetch-Site", "same-origin"},
                                  {"User-Agent", kUa},
                                  {"X-Requested-With", "XMLHttpRequest"},
                                  {"sec-ch-ua", kChUa},
                                  {"sec-ch-ua-mobile", "?0"},
                                  {"sec-ch-ua-platform", "\"Windows\""}};
        const net::Fields setD = {{"accept", kAcceptPage},
                                  {"accept-language", "zh-CN,zh;q=0.9"},
                                  {"cache-control", "no-cache"},
                                  {"pragma", "no-cache"},
                                  {"sec-ch-ua", kChUa},
                                  {"sec-ch-ua-mobile", "?0"},
                                  {"sec-ch-ua-platform", "\"Windows\""},
                                  {"sec-fetch-dest", "document"},
                                  {"sec-fetch-mode", "navigate"},
                                  {"sec-fetch-site", "none"},
                                  {"sec-fetch-user", "?1"},
                                  {"upgrade-insecure-requests", "1"},
                                  {"user-agent", kUa}};
        QVERIFY(ownHeaders(a) == setA);
        QVERIFY(ownHeaders(b) == setB);
        QVERIFY(ownHeaders(c) == setC);
        QVERIFY(ownHeaders(d) == setD);

        // The share page goes out without cookies; the iframe page and the post carry the two of the
        // site's script and whatever the site has set so far; the download carries none.
        QCOMPARE(a.headerCount("Cookie"), 0);
        QCOMPARE(b.headerCount("Cookie"), 1);
        QCOMPARE(c.headerCount("Cookie"), 1);
        QCOMPARE(d.headerCount("Cookie"), 0);
        auto cookieSet = [](const fake::RecordedRequest &r) {
            QStringList parts = QString::fromStdString(r.header("Cookie")).split(QStringLiteral("; "));
            parts.sort();
            return parts.join(QLatin1Char(','));
        };
        QCOMPARE(cookieSet(b), QStringLiteral("PHPSESSID=share77,codelen=1,pc_ad1=1"));
        QCOMPARE(cookieSet(c), QStringLiteral("PHPSESSID=share77,codelen=1,pc_ad1=1,uz_distinctid=18c9"));

        QCOMPARE(
            QByteArray::fromStdString(c.body),
            QByteArray("action=downprocess&signs=b'azk/fj7kuIvovb0='&sign=VWcAPgswUTMGDVE_aVU8&websign=&websignkey="
                       "Gx7a&ves=1"));

        // First the announcement, then byte counts; the last reports are the total.
        const qint64 total = static_cast<qint64>(m_site->installer.size());
        QVERIFY(!reports.progress.empty() && !reports.status.empty());
        QCOMPARE(reports.progress.front(), std::make_pair(qint64(0), total));
        QCOMPARE(reports.progress.back(), std::make_pair(total, qint64(0)));
        QCOMPARE(reports.status.front(), std::make_pair(qint64(0), qint64(0)));
        QCOMPARE(reports.status.back(), std::make_pair(qint64(0), total));
        // Far fewer progress reports than 1024-byte chunks: they are spaced in time.
        QVERIFY2(reports.progress.size() < 40, qPrintable(QString::number(reports.progress.size())));
    }

    void reportsDuringASlowDownload()
    {
        // 64 KB at 32 KB/s: about two seconds, so status reports come once a second with the bytes of
        // that second, and progress reports at most twenty times a second.
        m_site->installer = installerBytes(64 * 1024);
        m_site->install();
        fake::StreamBody body = m_site->installerStream();
        body.bytesPerSecond = 32 * 1024;
        m_site->serveFileStream(body);
        Reports reports;
        const DownloadResult result =
            downloadFile(itemOf(*m_site, QStringLiteral("a.exe"), m_site->digest()), reports.callbacks());
        QVERIFY(result.success);
        // The announcement (0, 0), one or two in between, the final (0, total).
        QVERIFY2(reports.status.size() >= 3 && reports.status.size() <= 5,
                 qPrintable(QString::number(reports.status.size())));
        qint64 sum = 0;
        for (std::size_t i = 1; i + 1 < reports.status.size(); ++i) {
            QVERIFY(reports.status[i].first > 0);
            sum += reports.status[i].first;
            QCOMPARE(reports.status[i].second, sum);
        }
        QVERIFY(reports.progress.size() >= 5);
        QVERIFY2(reports.progress.size() <= 2 + 3 * 20, qPrintable(QString::number(reports.progress.size())));
        for (std::size_t i = 1; i + 1 < reports.progress.size(); ++i)
            QVERIFY(reports.progress[i].first <= reports.progress[i + 1].first);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("requests"); // how far the updater got
        QTest::newRow("share page without &report") << QStringLiteral("noReport") << 1;
        QTest::newRow("share page without the ifr2 iframe") << QStringLiteral("noIframe") << 1;
        QTest::newRow("iframe page 404") << QStringLiteral("iframe404") << 2;
        QTest::newRow("post path without =") << QStringLiteral("postPathNoEquals") << 2;
        QTest::newRow("iframe page without the page sign") << QStringLiteral("noPageSign") << 2;
        QTest::newRow("iframe path naming another host") << QStringLiteral("iframeElsewhere") << 1;
        QTest::newRow("JSON without dom") << QStringLiteral("noDom") << 3;
        QTest::newRow("post answered 500") << QStringLiteral("post500") << 3;
        QTest::newRow("download 404") << QStringLiteral("download404") << 4;
        QTest::newRow("download without Content-Length") << QStringLiteral("noLength") << 4;
        QTest::newRow("999 of 1000 bytes") << QStringLiteral("short") << 4;
        QTest::newRow("wrong digest") << QStringLiteral("wrongDigest") << 4;
        QTest::newRow("right digest in capitals") << QStringLiteral("capitalDigest") << 4;
        QTest::newRow("stalled download") << QStringLiteral("stall") << 4;
        QTest::newRow("parameters without sign") << QStringLiteral("noSign") << 0;
        QTest::newRow("share site host malformed") << QStringLiteral("badHost") << 0;
        // Whoever answers the version check chooses the file and its MD5, not the signature.
        QTest::newRow("tampered file with its own MD5") << QStringLiteral("tampered") << 4;
        // Over https only, from the share site's hosts only, never down to http.
        QTest::newRow("direct link over plain http") << QStringLiteral("plainDom") << 3;
        QTest::newRow("direct link on another host") << QStringLiteral("foreignDom") << 3;
        QTest::newRow("download redirected to plain http") << QStringLiteral("downloadToHttp") << 4;
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(int, requests);
        m_site->installer = installerBytes(1000);
        m_site->install();
        QString sign = m_site->digest();
        nlohmann::json item;
        if (fault == QLatin1String("badHost"))
            qputenv("KORVANE_SHARE_SITE_HOST", "share.korvane.test/evil?");
        else if (fault != QLatin1String("noSign"))
            QVERIFY(m_site->applyFault(fault.toStdString(), sign, m_limits.downloadIdle));
        item = itemOf(*m_site, QStringLiteral("Korvane-1.3.exe"), sign);
        if (fault == QLatin1String("noSign"))
            item.erase("sign");

        Reports reports;
        const DownloadResult result = downloadFile(item, reports.callbacks(), nullptr, m_limits);
        QVERIFY(!result.success);
        QCOMPARE(int(m_server->requestCount()), requests);

        const QString stored = QDir(installerFolderPath()).filePath(QStringLiteral("Korvane-1.3.exe"));
        if (fault == QLatin1String("short")) {
            // The partly downloaded file stays.
            QCOMPARE(QFileInfo(stored).size(), qint64(999));
            QCOMPARE(readAll(stored), QByteArray::fromStdString(m_site->installer.substr(0, 999)));
        }
        if (fault == QLatin1String("wrongDigest") || fault == QLatin1String("capitalDigest") ||
            fault == QLatin1String("tampered"))
            QCOMPARE(QFileInfo(stored).size(), qint64(1000));
        QVERIFY(!result.installer);
        QVERIFY(m_server->requestsTo(std::string("/plain") + ShareSite::kFilePath).empty());
        if (requests < 4)
            QVERIFY(!QFileInfo::exists(stored));
    }

    void releaseSignature_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("success");
        QTest::newRow("signed by the maker") << QString() << true;
        QTest::newRow("no signature") << QStringLiteral("none") << false;
        QTest::newRow("no version") << QStringLiteral("noVersion") << false;
        QTest::newRow("signed by another key") << QStringLiteral("otherKey") << false;
        QTest::newRow("signature of another version") << QStringLiteral("otherVersion") << false;
        QTest::newRow("signature for another name") << QStringLiteral("otherName") << false;
        QTest::newRow("signature of another file") << QStringLiteral("otherFile") << false;
        QTest::newRow("an older release, signed") << QStringLiteral("older") << false;
        QTest::newRow("signature not Base64") << QStringLiteral("garbage") << false;
        QTest::newRow("no key built in or given") << QStringLiteral("noKey") << false;
    }

    void releaseSignature()
    {
        QFETCH(QString, change);
        QFETCH(bool, success);
        m_site->installer = installerBytes(4096);
        m_site->install();
        const QString name = QStringLiteral("Korvane-1.3.exe");
        nlohmann::json item = itemOf(*m_site, name, m_site->digest());
        if (change == QLatin1String("none")) {
            item.erase("signature");
        } else if (change == QLatin1String("noVersion")) {
            item.erase("ver");
        } else if (change == QLatin1String("otherKey")) {
            const ReleaseKey other;
            item["signature"] = other.signRelease(QStringLiteral("1.3"), name, m_site->installer).toStdString();
        } else if (change == QLatin1String("otherVersion")) {
            item["ver"] = "1.4";
        } else if (change == QLatin1String("otherName")) {
            item["signature"] =
                m_site->key.signRelease(QStringLiteral("1.3"), QStringLiteral("other.exe"), m_site->installer)
                    .toStdString();
        } else if (change == QLatin1String("otherFile")) {
            item["signature"] =
                m_site->key.signRelease(QStringLiteral("1.3"), name, m_site->installer + "x").toStdString();
        } else if (change == QLatin1String("older")) {
            item["ver"] = "1.1";
            item["signature"] = m_site->key.signRelease(QStringLiteral("1.1"), name, m_site->installer).toStdString();
        } else if (change == QLatin1String("garbage")) {
            item["signature"] = "not base64!";
        } else if (change == QLatin1String("noKey")) {
            qputenv("KORVANE_RELEASE_PUBLIC_KEY", "bm90IGEga2V5");
        }
        const DownloadResult result = downloadFile(item, {});
        QCOMPARE(result.success, success);
        QCOMPARE(bool(result.installer), success);
        // The file came whole either way: only the signature told them apart.
        QCOMPARE(readAll(QDir(installerFolderPath()).filePath(name)), QByteArray::fromStdString(m_site->installer));
    }

    void addressesFromTheVersionAnswer_data()
    {
        QTest::addColumn<QString>("fileurl"); // PLAIN stands for the fake server's plain port
        QTest::newRow("share page over plain http") << QStringLiteral("http://share.korvane.test/s/iKx9a0");
        QTest::newRow("share page on loopback") << QStringLiteral("http://127.0.0.1:PLAIN/s/iKx9a0");
        QTest::newRow("share page on another host") << QStringLiteral("https://www.douyin.com/s/iKx9a0");
    }

    void addressesFromTheVersionAnswer()
    {
        QFETCH(QString, fileurl);
        fileurl.replace(QStringLiteral("PLAIN"), QString::number(m_server->plainPort()));
        m_server->route("GET", ShareSite::kSharePath, fake::Reply::html(ShareSite::sharePageHtml()));
        nlohmann::json item = itemOf(*m_site, QStringLiteral("Korvane-1.3.exe"), m_site->digest());
        item["fileurl"] = fileurl.toStdString();
        const DownloadResult result = downloadFile(item, {});
        QVERIFY(!result.success);
        QCOMPARE(int(m_server->requestCount()), 0);
    }

    void slowPageWithinItsWholeRequestLimit()
    {
        // A share page that takes about 17 s in all at a slow but steady 1.6 KB/s (above the HTTP
        // layer's low-speed floor of 1 KB/s): inside the page requests' own 30 s limit, so it must
        // not be cut off.
        QVERIFY(kSharePageRequestLimit > std::chrono::seconds(17) + std::chrono::seconds(5));
        const auto html = std::make_shared<const std::string>(ShareSite::sharePageHtml() + std::string(27000, ' '));
        fake::Reply page;
        page.contentType = "text/html";
        fake::StreamBody body;
        body.generator = [html](std::uint64_t offset, char *buffer, std::size_t max) -> std::size_t {
            if (offset >= html->size())
                return 0;
            const std::size_t n = std::min<std::size_t>(max, html->size() - offset);
            std::memcpy(buffer, html->data() + offset, n);
            return n;
        };
        body.length = html->size();
        body.framing = fake::StreamBody::Framing::Length;
        body.bytesPerSecond = html->size() / 17;
        page.stream = body;
        m_server->route("GET", ShareSite::kSharePath, page, ShareSite::kHost);
        const DownloadResult result = downloadFile(itemOf(*m_site, QStringLiteral("a.exe"), m_site->digest()), {});
        QVERIFY(result.success);
        QCOMPARE(int(m_server->requestCount()), 4);
    }

    void answerPastItsLengthFailsAtOnce()
    {
        // Two Content-Length headers: the first announces 1000 bytes, libcurl reads by the second
        // (100 MB). The download stops at the first byte past the announced length.
        fake::StreamBody body = fake::StreamBody();
        body.generator = fake::StreamBody::pattern();
        body.length = 100'000'000;
        body.framing = fake::StreamBody::Framing::Length;
        fake::Reply file;
        file.contentType = "application/octet-stream";
        file.headers = {{"Content-Length", "1000"}, {"Content-Length", "100000000"}};
        file.stream = body;
        m_server->route("GET", ShareSite::kFilePath, file, ShareSite::kFileHost);
        const DownloadResult result = downloadFile(itemOf(*m_site, QStringLiteral("a.exe"), m_site->digest()), {});
        QVERIFY(!result.success);
        QVERIFY(!result.filePath.isEmpty());
        QVERIFY(QFileInfo(result.filePath).size() <= 1000);
    }

    void lengthTogetherWithChunksIsRefused_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::newRow("chunked") << QStringLiteral("chunked");
        QTest::newRow("gzip, chunked") << QStringLiteral("gzip, chunked");
    }

    void lengthTogetherWithChunksIsRefused()
    {
        // Content-Length and Transfer-Encoding together: the chunks decide the end, so the length
        // promises nothing. Refused before a byte is written (the body here goes on for 50 MB).
        QFETCH(QString, encoding);
        fake::StreamBody body;
        body.generator = fake::StreamBody::pattern();
        body.length = 50'000'000;
        body.framing = fake::StreamBody::Framing::Chunked;
        fake::Reply file;
        file.contentType = "application/octet-stream";
        file.headers = {{"Content-Length", std::to_string(m_site->installer.size())},
                        {"Transfer-Encoding", encoding.toStdString()}};
        file.stream = body;
        m_server->route("GET", ShareSite::kFilePath, file, ShareSite::kFileHost);
        const DownloadResult result = downloadFile(itemOf(*m_site, QStringLiteral("a.exe"), m_site->digest()), {});
        QVERIFY(!result.success);
        QVERIFY(!QFileInfo::exists(QDir(installerFolderPath()).filePath(QStringLiteral("a.exe"))));
    }

    void downloadGoesThroughTheEnvironmentsProxy_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("bypassed"); // no_proxy names the download host
        QTest::newRow("https_proxy") << QStringLiteral("https_proxy") << false;
        QTest::newRow("HTTPS_PROXY") << QStringLiteral("HTTPS_PROXY") << false;
        QTest::newRow("https_proxy, host in no_proxy") << QStringLiteral("https_proxy") << true;
    }

    void downloadGoesThroughTheEnvironmentsProxy()
    {
        QFETCH(QString, variable);
        QFETCH(bool, bypassed);
        TunnelProxy proxy(m_server->tlsPort());
        QVERIFY(proxy.port() > 0);
        ProxyEnvironment env;
        const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
        env.set(variable.toLatin1().constData(), address);
        // A plain-http variable too: it must not pull the share site's pages in either.
        env.set("http_proxy", address);
        if (bypassed)
            env.set("no_proxy", std::string("example.invalid,") + ShareSite::kFileHost);

        const DownloadResult result = downloadFile(itemOf(*m_site, QStringLiteral("a.exe"), m_site->digest()), {});
        QVERIFY(result.success);
        const std::vector<std::string> lines = proxy.requestLines();
        // The share site's three requests went directly; the download alone through the proxy.
        QCOMPARE(int(m_server->requestCount()), 4);
        if (bypassed) {
            QVERIFY(lines.empty());
            return;
        }
        QCOMPARE(int(lines.size()), 1);
        QVERIFY2(lines[0].compare(0, 8, "CONNECT ") == 0, lines[0].c_str());
        QVERIFY(m_server->requests().back().tls);
        QCOMPARE(QString::fromStdString(m_server->requests().back().path), QLatin1String(ShareSite::kFilePath));
    }

    void storedUnderTheLastComponent_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << QStringLiteral("Korvane-1.3.exe") << QStringLiteral("Korvane-1.3.exe");
        QTest::newRow("posix folders") << QStringLiteral("../../etc/Korvane.exe") << QStringLiteral("Korvane.exe");
        QTest::newRow("windows folders") << QStringLiteral("C:\\Users\\x\\新版 1.3.exe")
                                         << QStringLiteral("新版 1.3.exe");
        QTest::newRow("mixed") << QStringLiteral("a/b\\c/setup.exe") << QStringLiteral("setup.exe");
        QTest::newRow("drive only") << QStringLiteral("D:setup.exe") << QStringLiteral("setup.exe");
    }

    void storedUnderTheLastComponent()
    {
        QFETCH(QString, filename);
        QFETCH(QString, stored);
        QCOMPARE(installerFileName(filename), stored);
        const DownloadResult result = downloadFile(itemOf(*m_site, filename, m_site->digest()), {});
        QVERIFY(result.success);
        QCOMPARE(result.filePath, QDir(installerFolderPath()).filePath(stored));
        QCOMPARE(QDir(installerFolderPath()).entryList(QDir::Files), QStringList{stored});
    }

    void unusableNames_data()
    {
        QTest::addColumn<QString>("filename");
        QTest::newRow("empty") << QString();
        QTest::newRow("folder only") << QStringLiteral("dir/");
        QTest::newRow("dot dot") << QStringLiteral("a/..");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    }

    void unusableNames()
    {
        QFETCH(QString, filename);
        QCOMPARE(installerFileName(filename), QString());
        QVERIFY(!downloadFile(itemOf(*m_site, filename, m_site->digest()), {}).success);
        QCOMPARE(int(m_server->requestCount()), 0);
    }

    void folderIsTheUsersOwn()
    {
        QVERIFY(downloadFile(itemOf(*m_site, QStringLiteral("a.exe"), m_site->digest()), {}).success);
        struct stat st
        {};
        QCOMPARE(::lstat(QFile::encodeName(installerFolderPath()).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0700);
        QCOMPARE(st.st_uid, ::geteuid());
        // Not the shared temp folder.
        QVERIFY(!installerFolderPath().startsWith(QDir::tempPath()));
        QVERIFY(installerFolderPath().startsWith(QDir::homePath()));

        // Opened up meanwhile: closed again before the next file goes in.
        QVERIFY(::chmod(QFile::encodeName(installerFolderPath()).constData(), 0777) == 0);
        QVERIFY(downloadFile(itemOf(*m_site, QStringLiteral("a.exe"), m_site->digest()), {}).success);
        QCOMPARE(::lstat(QFile::encodeName(installerFolderPath()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }

    void folderThatIsALinkIsRefused()
    {
        QTemporaryDir elsewhere;
        QVERIFY(QDir().mkpath(QFileInfo(installerFolderPath()).path()));
        QVERIFY(QFile::link(elsewhere.path(), installerFolderPath()));
        QVERIFY(!downloadFile(itemOf(*m_site, QStringLiteral("a.exe"), m_site->digest()), {}).success);
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).isEmpty());
        QFile::remove(installerFolderPath());
    }

    void plantedLinkIsNotFollowed()
    {
        // A link left under the installer's name: the new file replaces the link, the file it
        // pointed to stays untouched.
        QTemporaryDir elsewhere;
        const QString victim = QDir(elsewhere.path()).filePath(QStringLiteral("victim"));
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("keep me");
        }
        QVERIFY(QDir().mkpath(installerFolderPath()));
        const QString stored = QDir(installerFolderPath()).filePath(QStringLiteral("a.exe"));
        QVERIFY(QFile::link(victim, stored));
        const DownloadResult result = downloadFile(itemOf(*m_site, QStringLiteral("a.exe"), m_site->digest()), {});
        QVERIFY(result.success);
        QCOMPARE(readAll(victim), QByteArray("keep me"));
        QVERIFY(!QFileInfo(stored).isSymLink());
        QCOMPARE(readAll(stored), QByteArray::fromStdString(m_site->installer));
        QVERIFY(result.installer && result.installer->isStillAtItsPath());

        // Swapped after the check: no longer the verified file.
        QVERIFY(QFile::remove(stored));
        QVERIFY(QFile::copy(victim, stored));
        QVERIFY(!result.installer->isStillAtItsPath());
        QVERIFY(QFile::remove(stored));
        QVERIFY(QFile::link(victim, stored));
        QVERIFY(!result.installer->isStillAtItsPath());
    }

    void stopEndsABlockedRequestAtOnce_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("share page never answers") << QStringLiteral("page");
        QTest::newRow("download body stalls") << QStringLiteral("body");
    }

    void stopEndsABlockedRequestAtOnce()
    {
        QFETCH(QString, where);
        std::size_t expected = 1;
        if (where == QLatin1String("page")) {
            fake::Reply hang = fake::Reply::html("");
            hang.hang = true;
            m_server->route("GET", ShareSite::kSharePath, hang, ShareSite::kHost);
        } else {
            fake::StreamBody body = m_site->installerStream();
            body.stallAfter = 100;
            m_site->serveFileStream(body);
            expected = 4;
        }
        // Shared with the worker, which is left to end by itself when a check fails (by the
        // requests' own limits), so a failing case fails at once.
        struct Exchange
        {
            StopFlag stop;
            std::promise<bool> success;
        };
        auto x = std::make_shared<Exchange>();
        std::future<bool> done = x->success.get_future();
        std::thread([x, item = itemOf(*m_site, QStringLiteral("a.exe"), m_site->digest())] {
            x->success.set_value(downloadFile(item, {}, &x->stop).success);
        }).detach();
        QVERIFY(m_server->waitForRequests(expected));
        // Well inside every time limit of the requests (10 s and more).
        QCOMPARE(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        x->stop.set();
        QCOMPARE(done.wait_for(std::chrono::milliseconds(testwait::scaled(3000))), std::future_status::ready);
        QVERIFY(!done.get());
    }

    void decodeParams_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decoded");
        QTest::newRow("not Base64") << QStringLiteral("not base64!") << false;
        QTest::newRow("Base64 without padding") << QStringLiteral("e30") << false;
        QTest::newRow("not UTF-8") << QString::fromLatin1(crypto::base64Encode("{\"a\": \"\xff\"}")) << false;
        QTest::newRow("not JSON") << QString::fromLatin1(crypto::base64Encode("fileurl=x")) << false;
        QTest::newRow("object lacking members")
            << QString::fromLatin1(crypto::base64Encode("{\"fileurl\": \"x\"}")) << true;
        UpdateParams full;
        full.fileurl = ShareSite::fileUrl();
        full.filename = QStringLiteral("新版.exe");
        full.sign = QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("full") << make_update_params(full) << true;
    }

    void decodeParams()
    {
        QFETCH(QString, text);
        QFETCH(bool, decoded);
        QCOMPARE(decode_update_params(text).has_value(), decoded);
    }

    void fileMd5_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("md5");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("three blocks and a bit")
            << QByteArray(3 * 4096 + 5, 'a') << crypto::md5Hex(QByteArray(3 * 4096 + 5, 'a'));
    }

    void fileMd5()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, md5);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QCOMPARE(get_file_md5(path), md5);
        QCOMPARE(get_file_md5(dir.filePath(QStringLiteral("missing"))), QString());
    }

    void shareSiteHostSetting()
    {
        qputenv("KORVANE_SHARE_SITE_HOST", "files.example.org");
        QCOMPARE(shareSiteHost(), QStringLiteral("files.example.org"));
        for (const char *bad : {"a.b/evil", "a.b:444", "user@a.b", "a b"}) {
            qputenv("KORVANE_SHARE_SITE_HOST", bad);
            QVERIFY_EXCEPTION_THROWN(shareSiteHost(), std::runtime_error);
        }
    }
};

QTEST_GUILESS_MAIN(TestShareDownload)
#include "tst_share_download.moc"
