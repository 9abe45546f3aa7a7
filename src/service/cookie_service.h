#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

// The answers of korvane-service, apart from the HTTP server around them.
class CookieService final
{
public:
    struct Answer
    {
        int status = 200;
        std::string body; // JSON
    };

    // poolFile: the pool to hand out; versionFile: the version-check answer, or empty for none.
    CookieService(QString poolFile, QString versionFile, QByteArray aesKey);

    // Reads the pool file when its contents changed since the last read. A file that cannot be
    // read or is not a valid pool keeps the pool held before; the reason goes to `error`.
    bool reloadPool(QString *error = nullptr);
    int poolListCount() const;

    // A query value is absent when `has…` is false.
    Answer getCookies(bool hasKeycode, const std::string &keycode, bool hasVer, const std::string &ver);
    Answer checkVersion(bool hasVer, const std::string &ver);

    // Checks that a parsed document is a pool: a list of lists of {"id": number or text, "cookie": text}.
    static bool validPool(const nlohmann::ordered_json &pool, QString *error);

private:
    const QString m_poolFile;
    const QString m_versionFile;
    const QByteArray m_aesKey;
    mutable std::mutex m_mutex;
    QByteArray m_poolBytes;                        // the file as last read
    std::shared_ptr<const std::string> m_poolText; // the pool as sent, compact JSON
    int m_listCount = 0;
};
