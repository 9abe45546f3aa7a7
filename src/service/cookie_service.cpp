#include "cookie_service.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "crypto/aes.h"
#include "crypto/codec.h"
#include "crypto/gzip.h"

namespace {

CookieService::Answer badRequest(const char *msg)
{
    return {400, nlohmann::json{{"code", 400}, {"msg", msg}}.dump()};
}

bool validVersion(const std::string &ver)
{
    static const QRegularExpression re(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return ver.size() <= 32 && re.match(QString::fromStdString(ver)).hasMatch();
}

// The client's machine identifier: lower-case hex pairs, at most 190 characters, or nothing.
bool validKeycode(const std::string &keycode)
{
    static const QRegularExpression re(QStringLiteral("^([0-9a-f]{2}){0,95}$"));
    return re.match(QString::fromStdString(keycode)).hasMatch();
}

// Reading a document into a tree copes with any nesting, but copying or writing one out recurses
// once per level: a file nested deeper than this is handed out as the file holds it instead.
constexpr int kMaxRewrittenDepth = 256;

// How deeply the lists and objects of a valid JSON text nest.
int nestingDepth(const QByteArray &text)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

bool readFile(const QString &path, QByteArray *out, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    *out = f.readAll();
    return true;
}

} // namespace

CookieService::CookieService(QString poolFile, QString versionFile, QByteArray aesKey)
    : m_poolFile(std::move(poolFile)), m_versionFile(std::move(versionFile)), m_aesKey(std::move(aesKey))
{}

bool CookieService::validPool(const nlohmann::ordered_json &pool, QString *error)
{
    if (!pool.is_array()) {
        *error = QStringLiteral("the pool is not a list");
        return false;
    }
    for (std::size_t p = 0; p < pool.size(); ++p) {
        if (!pool[p].is_array()) {
            *error = QStringLiteral("element %1 of the pool is not a list").arg(p);
            return false;
        }
        for (std::size_t i = 0; i < pool[p].size(); ++i) {
            const nlohmann::ordered_json &entry = pool[p][i];
            const bool ok = entry.is_object() && entry.contains("id") &&
                            (entry["id"].is_number() || entry["id"].is_string()) && entry.contains("cookie") &&
                            entry["cookie"].is_string();
            if (!ok) {
                *error = QStringLiteral("entry %1 of list %2 is not {\"id\": number or text, \"cookie\": text}")
                             .arg(i)
                             .arg(p);
                return false;
            }
        }
    }
    return true;
}

bool CookieService::reloadPool(QString *error)
{
    QString why;
    QByteArray bytes;
    if (!readFile(m_poolFile, &bytes, &why)) {
        if (error)
            *error = why;
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_poolText && bytes == m_poolBytes)
            return true;
    }
    nlohmann::ordered_json pool;
    try {
        pool = nlohmann::ordered_json::parse(bytes.toStdString());
    } catch (const nlohmann::json::parse_error &e) {
        why = QStringLiteral("%1 is not valid JSON (at byte %2)").arg(m_poolFile).arg(e.byte);
    }
    if (why.isEmpty())
        validPool(pool, &why);
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    auto text = std::make_shared<const std::string>(nestingDepth(bytes) <= kMaxRewrittenDepth ? pool.dump()
                                                                                              : bytes.toStdString());
    std::lock_guard<std::mutex> guard(m_mutex);
    m_poolBytes = bytes;
    m_poolText = std::move(text);
    m_listCount = static_cast<int>(pool.size());
    return true;
}

int CookieService::poolListCount() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_listCount;
}

CookieService::Answer CookieService::getCookies(bool hasKeycode, const std::string &keycode, bool hasVer,
                                                const std::string &ver)
{
    if (!hasKeycode || !validKeycode(keycode))
        return badRequest("keycode must be lower-case hex, at most 190 characters");
    if (!hasVer || !validVersion(ver))
        return badRequest("ver must be a version such as 1.2");

    reloadPool(); // a broken file keeps the last good pool; the caller logs the reason at start-up
    std::shared_ptr<const std::string> text;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        text = m_poolText;
    }
    if (!text)
        return {503, nlohmann::json{{"code", 503}, {"msg", "no pool loaded"}}.dump()};

    const QByteArray iv = crypto::randomBytes(16);
    const QByteArray packed = crypto::gzipCompress(QByteArray::fromStdString(*text));
    const QByteArray cipher = crypto::aes256CbcEncrypt(packed, m_aesKey, iv);
    nlohmann::ordered_json answer;
    answer["code"] = 200;
    answer["data"] = crypto::base64Encode(cipher).toStdString();
    answer["key"] = crypto::hexLower(iv).toStdString();
    return {200, answer.dump()};
}

CookieService::Answer CookieService::checkVersion(bool hasVer, const std::string &ver)
{
    if (!hasVer || !validVersion(ver))
        return badRequest("ver must be a version such as 1.2");
    nlohmann::ordered_json answer;
    if (m_versionFile.isEmpty()) {
        answer["code"] = 404;
        answer["msg"] = "当前没有新版本";
        return {200, answer.dump()};
    }
    QByteArray bytes;
    QString why;
    if (!readFile(m_versionFile, &bytes, &why))
        return {500, nlohmann::json{{"code", 500}, {"msg", why.toStdString()}}.dump()};
    try {
        const nlohmann::ordered_json settings = nlohmann::ordered_json::parse(bytes.toStdString());
        if (!settings.is_object())
            throw std::runtime_error("not an object");
        if (nestingDepth(bytes) > kMaxRewrittenDepth) {
            // As the file holds it, with the code put in front when it has none.
            std::string text = bytes.toStdString();
            if (!settings.contains("code"))
                text.insert(text.find('{') + 1, "\"code\":200,");
            return {200, text};
        }
        answer["code"] = settings.value("code", 200);
        for (const auto &[name, value] : settings.items()) {
            if (name != "code")
                answer[name] = value;
        }
    } catch (const std::exception &) {
        return {500, nlohmann::json{{"code", 500}, {"msg", "the version file is not a JSON object"}}.dump()};
    }
    return {200, answer.dump()};
}
