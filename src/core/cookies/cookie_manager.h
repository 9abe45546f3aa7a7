#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/share_data.h"
#include "platform/platform_type.h"

// The cookie pool: ready-made Cookie header values per platform, downloaded enciphered from the
// maker's service once at start-up and read-only afterwards. Reads are safe from any thread.
class CookieManager final
{
public:
    CookieManager() = default;
    CookieManager(const CookieManager &) = delete;
    CookieManager &operator=(const CookieManager &) = delete;

    // What getCookie gives when the pool has nothing for a platform.
    static inline const QString web_cookie;

    // Downloads, deciphers and parses the pool. True only when the parsed top-level list has at
    // least one element; on any failure the pool keeps what it held and the reason goes to stderr.
    bool downloadCookie();
    // Why the last downloadCookie() failed, in the words printed to stdout; empty after a success.
    QString lastFailure() const;

    // A cookie drawn uniformly at random from the platform's list; web_cookie when there is none.
    QString getCookie(PlatformType platform) const;
    QString getCookie(int platform) const;

    // The number of platform lists (not of cookies); 0 until a download has succeeded.
    int getCookieCount() const;

    // A copy of the pool as it was parsed (a list of per-platform lists of {id, cookie}).
    nlohmann::json pool() const;

    // The deciphered pool text as a pool: a list of per-platform lists of entries, each an object
    // with an integer or text `id` and a text `cookie` (or an empty object). An entry without a
    // usable id or cookie, and a platform list that is not a list (it becomes an empty one, so the
    // others keep their places), is left out with one log line. Throws std::runtime_error, with a
    // reason that quotes no cookie text, when the text is not a JSON list, nests deeper than a pool
    // does, or had entries left out and no usable one.
    static nlohmann::json parsePool(const std::string &text);

    // The service request and the deciphering of its answer: the pool as JSON text, or nothing.
    std::optional<QString> down_cookie();

    // Deciphers the service's `data` (Base64) with the IV given as hex text: AES-256-CBC, padding
    // dropped, gunzipped, UTF-8. Throws std::runtime_error on any fault of the input.
    QString data_decrypt(const QString &enc_data, const QString &iv) const;

    // Lower-case hex of the RC4-enciphered disk serial (or MAC address), at most 190 characters.
    std::optional<QString> get_machine_code() const;
    std::optional<QString> get_disk_serial_number() const;
    std::optional<QString> get_mac_addresses() const;

    static QByteArray encrypt_rc4(const QByteArray &plaintext, const QByteArray &key);
    // The 12-byte RC4 key, assembled on each call from the three 4-byte groups of the key table.
    static QByteArray gen_key();

private:
    mutable std::mutex m_mutex; // guards the pointer only; the pool it points at never changes
    std::shared_ptr<const nlohmann::json> m_pool;
    std::string m_lastFailure; // guarded by m_mutex

    void fail(const std::string &text);

    std::shared_ptr<const nlohmann::json> snapshot() const;
};

inline CookieManager cookieManager;
