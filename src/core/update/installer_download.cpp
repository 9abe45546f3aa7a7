#include "installer_download.h"

#include <QFile>
#include <cctype>
#include <limits>

#include "base/clock.h"
#include "base/mylog.h"
#include "base/util.h"
#include "crypto/codec.h"
#include "korvane_version.h"
#include "net/http.h"
#include "update/release_signature.h"
#include "update/version_check.h"

namespace {

constexpr std::size_t kChunk = 1024;
constexpr std::chrono::milliseconds kProgressInterval{50};
constexpr std::chrono::seconds kStatusInterval{1};

std::optional<QString> textMember(const nlohmann::json &item, const char *name)
{
    if (!item.is_object())
        return std::nullopt;
    const auto it = item.find(name);
    if (it == item.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Content-Length as digits only, within the range of qint64.
std::optional<qint64> contentLength(const std::string &value)
{
    if (value.empty() || value.size() > 18)
        return std::nullopt;
    qint64 n = 0;
    for (const char c : value) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

DownloadResult failed(DownloadResult result, const QString &why)
{
    Logout("升级：下载失败：{}", why);
    result.success = false;
    return result;
}

} // namespace

std::optional<nlohmann::json> decode_update_params(const QString &text)
{
    try {
        const QByteArray bytes = crypto::base64Decode(text.toLatin1());
        if (!crypto::isValidUtf8(bytes))
            return std::nullopt;
        return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

DownloadResult downloadFile(const nlohmann::json &item, const DownloadReports &reports, const StopFlag *stop,
                            const ShareRequestLimits &limits)
{
    DownloadResult result;
    try {
        const auto fileurl = textMember(item, "fileurl");
        const auto filename = textMember(item, "filename");
        const auto sign = textMember(item, "sign");
        if (!fileurl || !filename || !sign)
            return failed(result, QStringLiteral("参数缺少fileurl、filename或sign"));
        const QString name = installerFileName(*filename);
        if (name.isEmpty())
            return failed(result, QStringLiteral("文件名不可用"));

        const std::optional<QString> link = parse_url(*fileurl, stop, limits);
        if (!link)
            return failed(result, QStringLiteral("没有下载地址"));

        net::Request request;
        request.url = link->toStdString();
        request.headers = installerDownloadHeaders();
        request.followRedirects = true;
        // Unlike the platforms' and the share site's requests, the download goes through the
        // proxy that the system or the environment names.
        request.proxyFromSystem = true;
        request.connectTimeout = limits.downloadConnect;
        request.idleTimeout = limits.downloadIdle;
        request.abort = [stop] { return stop && stop->isSet(); };
        net::Session session;
        // Only over https, never down to http on a redirect, only from the share site's hosts.
        session.setGuard(updateGuard());
        const std::unique_ptr<net::StreamResponse> stream = session.openStream(request);
        if (stream->status() != 200)
            return failed(result, stream->status() == 0 ? QString::fromStdString(stream->error())
                                                        : QStringLiteral("HTTP %1").arg(stream->status()));
        const std::optional<qint64> length = contentLength(stream->header("Content-Length"));
        if (!length)
            return failed(result, QStringLiteral("回答没有可用的Content-Length"));
        // Framed by chunks, an answer's Content-Length is only a claim: the body may go on for ever.
        if (!stream->header("Transfer-Encoding").empty())
            return failed(result, QStringLiteral("回答同时带有Content-Length和Transfer-Encoding"));

        if (reports.progress)
            reports.progress(0, *length);
        if (reports.status)
            reports.status(0, 0);

        auto installer = std::make_shared<InstallerFile>();
        InstallerFile &file = *installer;
        QString error;
        if (!file.create(name, &error))
            return failed(result, error);
        result.filePath = file.path();

        const auto clock = Clock::instance();
        const Clock::TimePoint start = clock->now();
        Clock::TimePoint lastProgress{};
        Clock::TimePoint lastStatus = start;
        bool reported = false;
        qint64 total = 0;
        qint64 recent = 0;
        char chunk[kChunk];
        for (;;) {
            if (stop && stop->isSet())
                return failed(result, QStringLiteral("已取消"));
            const net::StreamResponse::ReadResult r = stream->read(chunk, kChunk);
            if (r.status == net::StreamResponse::ReadStatus::End)
                break;
            if (r.status == net::StreamResponse::ReadStatus::Error)
                return failed(result, QString::fromStdString(stream->error()));
            if (r.size == 0)
                continue;
            // More than announced (a second, larger Content-Length, say) is never the installer.
            if (static_cast<qint64>(r.size) > *length - total)
                return failed(result, QStringLiteral("收到的数据超过宣布的 %1 字节").arg(*length));
            if (!file.write(chunk, r.size))
                return failed(result, QStringLiteral("写入文件失败：") + file.path());
            total += static_cast<qint64>(r.size);
            recent += static_cast<qint64>(r.size);
            const Clock::TimePoint now = clock->now();
            if (!reported || now - lastProgress >= kProgressInterval) {
                reported = true;
                lastProgress = now;
                if (reports.progress)
                    reports.progress(total, 0);
            }
            if (now - lastStatus >= kStatusInterval) {
                if (reports.status)
                    reports.status(recent, total);
                recent = 0;
                lastStatus = now;
            }
        }
        if (reports.progress)
            reports.progress(total, 0);
        if (reports.status)
            reports.status(0, total);

        if (total != *length)
            return failed(result, QStringLiteral("收到 %1 字节，应为 %2 字节").arg(total).arg(*length));
        if (file.md5Hex() != *sign)
            return failed(result, QStringLiteral("MD5不符"));
        // The MD5 comes with the version answer, from whoever answered it: only the maker's
        // signature says that this is the maker's installer.
        const auto version = textMember(item, "ver");
        const auto signature = textMember(item, "signature");
        if (!version || !signature)
            return failed(result, QStringLiteral("安装包没有发布签名"));
        if (!releaseSignatureValid(*version, name, file.sha256Hex(), *signature))
            return failed(result, QStringLiteral("安装包的发布签名无效"));
        // An old release keeps its valid signature for ever: never go back to one.
        if (!is_newer_version(*version, QStringLiteral(KORVANE_VERSION)))
            return failed(result, QStringLiteral("签名的版本 %1 不比本程序新")
                                      .arg(QString::fromStdString(escape_for_log(version->toStdString()))));
        result.installer = installer;
        result.success = true;
        Logout("升级：下载完成：{}", result.filePath);
        return result;
    } catch (const std::exception &e) {
        return failed(result, QString::fromUtf8(e.what()));
    }
}

QString get_file_md5(const QString &file_path)
{
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return md5HexOf(file);
}
