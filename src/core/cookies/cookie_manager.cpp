#include "cookie_manager.h"

#include <QRandomGenerator>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/mylog.h"
#include "base/util.h"
#include "cookies/machine_id.h"
#include "cookies/service_client.h"
#include "cookies/service_settings.h"
#include "cookies/system_info.h"
#include "crypto/aes.h"
#include "crypto/codec.h"
#include "crypto/gzip.h"
#include "crypto/rc4.h"
#include "net/http.h"
#include "platform/json_text.h"

namespace {

// Start-up waits for this request, so it must fail in seconds when the service is away.
constexpr std::chrono::milliseconds kConnectTimeout{5000};
constexpr std::chrono::milliseconds kIdleTimeout{15000};
constexpr std::chrono::milliseconds kDeadline{15000};
// The answer is read into memory: a pool is far smaller than this.
constexpr std::size_t kMaxAnswer = 4 * 1024 * 1024;

void report(const std::string &text)
{
    // A reason, not output: standard output stays the programs' own (korvane-cli's JSON lines).
    // Escaped and without address queries, as a log line.
    std::fprintf(stderr, "获取Cookie失败：%s\n", logdetail::lineOf(text).c_str());
}

// nlohmann's parse errors quote the text around the fault, which would put cookie texts into the
// output: keep only the position.
// Nesting past the pages' limit, and more values than a pool can hold, are refused before parsing.
nlohmann::json parseQuietly(const std::string &text, const char *what)
{
    try {
        return json_text::parse(text);
    } catch (const nlohmann::json::parse_error &e) {
        throw std::runtime_error(std::string(what) + "不是有效的JSON（第 " + std::to_string(e.byte) + " 字节）");
    } catch (const json_text::Refused &e) {
        throw std::runtime_error(std::string(what) + "无法读取：" + e.what());
    }
}

std::string idText(const nlohmann::json &id)
{
    return id.is_string() ? id.get<std::string>() : id.dump();
}

} // namespace

std::shared_ptr<const nlohmann::json> CookieManager::snapshot() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pool;
}

namespace {

// Why an entry cannot be used, or nothing when it can. A cookie goes into a request header as it
// stands, so a control character (a line break, say) makes it unusable too.
std::optional<std::string> unusable(const nlohmann::json &entry)
{
    if (!entry.is_object())
        return std::string("不是对象");
    const auto id = entry.find("id");
    if (id == entry.end() || !(id->is_string() || id->is_number_integer()))
        return std::string("id不是整数或文本");
    const auto cookie = entry.find("cookie");
    if (cookie == entry.end() || !cookie->is_string())
        return std::string("cookie不是文本");
    for (const char c : cookie->get_ref<const std::string &>()) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::string("cookie含控制字符");
    }
    return std::nullopt;
}

} // namespace

nlohmann::json CookieManager::parsePool(const std::string &text)
{
    nlohmann::json parsed = parseQuietly(text, "Cookie池");
    if (!parsed.is_array())
        throw std::runtime_error("Cookie池不是列表");
    bool skipped = false;
    bool usable = false;
    for (std::size_t p = 0; p < parsed.size(); ++p) {
        nlohmann::json &list = parsed[p];
        const std::string where = "Cookie池第 " + std::to_string(p) + " 个平台";
        // The list keeps its place: the index is the platform.
        if (!list.is_array()) {
            Logout("{}不是列表，已跳过", where);
            list = nlohmann::json::array();
            skipped = true;
            continue;
        }
        nlohmann::json kept = nlohmann::json::array();
        for (std::size_t i = 0; i < list.size(); ++i) {
            nlohmann::json &entry = list[i];
            // An empty entry stands for "no cookie" and gives the default one.
            if (entry.is_object() && entry.empty()) {
                kept.push_back(std::move(entry));
                continue;
            }
            if (const std::optional<std::string> why = unusable(entry)) {
                Logout("{}第 {} 项{}，已跳过", where, std::to_string(i), *why);
                skipped = true;
                continue;
            }
            usable = true;
            kept.push_back(std::move(entry));
        }
        list = std::move(kept);
    }
    // Odd entries cost only themselves; a pool of nothing but odd entries is no pool.
    if (skipped && !usable)
        throw std::runtime_error("Cookie池没有可用的项");
    return parsed;
}

void CookieManager::fail(const std::string &text)
{
    report(text);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_lastFailure = text;
}

QString CookieManager::lastFailure() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return QString::fromStdString(m_lastFailure);
}

bool CookieManager::downloadCookie()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lastFailure.clear();
    }
    const std::optional<QString> text = down_cookie();
    if (!text)
        return false;
    nlohmann::json parsed;
    try {
        parsed = parsePool(text->toStdString());
    } catch (const std::exception &e) {
        fail(e.what());
        return false;
    }
    auto pool = std::make_shared<const nlohmann::json>(std::move(parsed));
    const bool filled = !pool->empty();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pool = std::move(pool);
    }
    if (!filled)
        fail("Cookie池为空");
    return filled;
}

QString CookieManager::getCookie(PlatformType platform) const
{
    return getCookie(static_cast<int>(platform));
}

QString CookieManager::getCookie(int platform) const
{
    const auto pool = snapshot();
    if (!pool || platform < 0 || static_cast<std::size_t>(platform) >= pool->size())
        return web_cookie;
    const nlohmann::json &list = (*pool)[static_cast<std::size_t>(platform)];
    if (!list.is_array() || list.empty())
        return web_cookie;
    // QRandomGenerator::global() is safe for concurrent callers.
    const auto index = QRandomGenerator::global()->bounded(static_cast<quint32>(list.size()));
    const nlohmann::json &entry = list[index];
    if (!entry.is_object() || entry.empty())
        return web_cookie;
    const auto cookie = entry.find("cookie");
    if (cookie == entry.end() || !cookie->is_string())
        return web_cookie;
    const auto id = entry.find("id");
    Logout("使用Cookie，id：{}", id == entry.end() ? std::string("null") : escape_for_log(idText(*id)));
    return QString::fromStdString(cookie->get<std::string>());
}

int CookieManager::getCookieCount() const
{
    const auto pool = snapshot();
    return pool ? static_cast<int>(pool->size()) : 0;
}

nlohmann::json CookieManager::pool() const
{
    const auto pool = snapshot();
    return pool ? *pool : nlohmann::json::array();
}

std::optional<QString> CookieManager::down_cookie()
{
    try {
        const std::optional<QString> keycode = get_machine_code();
        net::Request request;
        // Without an identifier the request still goes out, with an empty keycode.
        request.params = {{"keycode", keycode.value_or(QString()).toStdString()},
                          {"ver", shareData.version.toStdString()}};
        request.connectTimeout = kConnectTimeout;
        request.idleTimeout = kIdleTimeout;
        request.deadline = kDeadline;
        request.maxBodySize = kMaxAnswer;
        const net::Response response = service_client::fetch("/api/recordapp/getCookies2", request);
        if (!response.ok())
            throw std::runtime_error((response.status == 0 ? "无法连接Cookie服务：" : "Cookie服务的应答读取失败：") +
                                     response.error);
        if (response.status != 200)
            throw std::runtime_error("Cookie服务返回HTTP状态 " + std::to_string(response.status));
        const nlohmann::json body = parseQuietly(response.body, "Cookie服务的应答");
        if (!body.is_object())
            throw std::runtime_error("Cookie服务的应答不是JSON对象");
        const auto code = body.find("code");
        if (code == body.end() || !code->is_number())
            throw std::runtime_error("Cookie服务的应答缺少code");
        if (*code != 200)
            throw std::runtime_error("Cookie服务返回code " + code->dump());
        const auto data = body.find("data");
        const auto key = body.find("key");
        if (data == body.end() || !data->is_string())
            throw std::runtime_error("Cookie服务的应答缺少data");
        if (key == body.end() || !key->is_string())
            throw std::runtime_error("Cookie服务的应答缺少key");
        return data_decrypt(QString::fromStdString(data->get<std::string>()),
                            QString::fromStdString(key->get<std::string>()));
    } catch (const std::exception &e) {
        fail(e.what());
        return std::nullopt;
    }
}

QString CookieManager::data_decrypt(const QString &enc_data, const QString &iv) const
{
    const QByteArray ivBytes = crypto::hexDecode(iv.toLatin1());
    const QByteArray cipher = crypto::base64Decode(enc_data.toLatin1());
    const QByteArray plain =
        crypto::dropPadding(crypto::aes256CbcDecryptRaw(cipher, service_settings::cookieAesKey(), ivBytes));
    return crypto::decodeUtf8(crypto::gunzip(plain, static_cast<int>(kMaxAnswer)));
}

std::optional<QString> CookieManager::get_machine_code() const
{
    const std::optional<QString> disk = get_disk_serial_number();
    std::optional<QString> mac;
    if (!disk || disk->isEmpty())
        mac = get_mac_addresses();
    return machine_id::machineCode(disk, mac, gen_key());
}

std::optional<QString> CookieManager::get_disk_serial_number() const
{
    return machine_id::pickDiskSerial(system_info::diskSerialNumbers());
}

std::optional<QString> CookieManager::get_mac_addresses() const
{
    return machine_id::pickMacAddress(system_info::macAddresses());
}

QByteArray CookieManager::encrypt_rc4(const QByteArray &plaintext, const QByteArray &key)
{
    return crypto::rc4(plaintext, key);
}

QByteArray CookieManager::gen_key()
{
    const auto table = service_settings::rc4KeyTable();
    return table[0] + table[1] + table[2];
}
