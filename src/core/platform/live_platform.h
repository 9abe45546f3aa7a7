#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http.h"
#include "platform/platform_type.h"
#include "platform/user_info.h"

// What every lookup gives: (record or nothing, error message or empty). Both empty is the plain
// failure; a record with an empty message is a success (the record may still be not live). A
// message without a record is a text from the platform meant for the streamer's card.
using LookupResult = std::pair<std::optional<UserInfo>, QString>;

// Why the last lookup gave no record. A network fault (no connection, DNS, TLS, a timeout, a reset,
// an empty reply, HTTP 5xx) says nothing about the streamer and must never end monitoring; a
// refusal is the platform's own answer (the page parsed and said no, HTTP 403/429, a cookie turned
// down) and counts toward the failures that end a task.
enum class LookupFault
{
    None,
    Network,
    Refusal,
};

// One adapter per platform. An adapter object is used by one thread at a time. Lookups never
// throw: every network, status and parsing fault ends in the empty pair.
class LivePlatform
{
public:
    LivePlatform();
    virtual ~LivePlatform();
    LivePlatform(const LivePlatform &) = delete;
    LivePlatform &operator=(const LivePlatform &) = delete;

    // A live-room address: the streamer and, when live, the pull addresses.
    virtual LookupResult getVideoInfo(const QString &video_url) = 0;
    // By the full homepage address when given, else by sec_uid; both may be empty.
    virtual LookupResult getUserInfoByUserHomepage(const QString &sec_uid = QString(),
                                                   const QString &full_url = QString()) = 0;
    // 0 unknown address, 1 app share link, 2 user homepage, 3 live-room page.
    virtual int checkUrlValid(const QString &url) = 0;
    virtual LookupResult getVideoInfoBySharelink(const QString &share_url) = 0;
    // Replaces web_cookie by another draw from the cookie pool.
    virtual void changeCookie() = 0;
    // A streamed GET of a pull address, whatever its status; null when the request could not be
    // made. The caller reads the status and pulls the body.
    virtual std::unique_ptr<net::StreamResponse> requestVideoStream(const QString &video_url) = 0;
    // The streamer's public number, or empty text.
    virtual QString get_unique_id(const QString &sec_uid) = 0;
    // The live room by its web_rid. Does nothing by default.
    virtual LookupResult getVideoInfoById(const QString &id);

    // The JSON object after the last occurrence of `key`: from the first "{" at or after the key to
    // the brace that balances it, counting braces without regard to strings, cut short at the end
    // of the text. Nothing (and a log line with the page) only when the key is missing.
    static std::optional<std::string> extractJsonStr(std::string_view html, std::string_view key);
    static std::optional<QString> extractJsonStr(const QString &html, const QString &key);

    // A plain GET of the address with this adapter's session (so guarded like a page: https only,
    // no local or special address); the body on status 200, else nothing; nothing without a
    // request for an empty address. Transport errors and refusals throw std::runtime_error (the
    // caller reports them).
    std::optional<QByteArray> down_avatar(const QString &avatar_url);

    // What the last lookup on this adapter failed on; None after a lookup that gave a record. A
    // failed lookup that set nothing counts as a refusal. requestVideoStream sets it too: Network
    // when no answer came or the server failed (5xx), Refusal on 403 and 429, else None.
    LookupFault lastFault() const { return m_lastFault; }
    void setLastFault(LookupFault fault) { m_lastFault = fault; }

    // How an answer that is not the one wanted failed: Network when no whole answer came (no
    // connection, DNS, TLS, a time limit, a reset, an empty reply, a body cut off) or the server
    // failed (5xx); Refusal for any other status.
    static LookupFault faultOf(const net::Response &response);
    // How an opened stream stands: Network without an answer or on 5xx, Refusal on 403 and 429,
    // None for anything else (the caller reads the status).
    static LookupFault streamFault(const net::StreamResponse *response);

    // Direct connections, kept open between requests, with a cookie jar; used for all of this
    // adapter's page and API requests. Every hop of them is guarded (https only, no local or
    // special-purpose address, judged before connecting).
    net::Session session;
    QString web_cookie;

protected:
    // Runs one lookup: nothing it throws reaches the caller, and lastFault tells how it ended:
    // None with a record, else what the lookup recorded on the way, Refusal when that was nothing.
    // The record's outside texts are cut to their limits (text_limits).
    template <typename Fn>
    LookupResult lookup(Fn &&fn)
    {
        m_lastFault = LookupFault::Refusal;
        LookupResult result;
        try {
            result = fn();
        } catch (const std::exception &) {
            result = {};
        }
        if (result.first) {
            m_lastFault = LookupFault::None;
            text_limits::capTexts(*result.first);
        } else if (m_lastFault == LookupFault::None)
            m_lastFault = LookupFault::Refusal;
        return result;
    }
    // Records the fault of an answer that is not the one wanted; for use inside lookup().
    void failedOn(const net::Response &response) { m_lastFault = faultOf(response); }

private:
    LookupFault m_lastFault = LookupFault::None;
};

// The lookup of one live check of a monitored streamer: Douyin by web_rid when it is known, else
// by sec_uid; Kuaishou by one of the two at random; Huya (and any other) by web_rid.
LookupResult lookUpForCheck(LivePlatform &platform, int type, const QString &web_rid, const QString &sec_uid);

// The adapter for a PlatformType value, with its cookie drawn; null for any other value.
std::unique_ptr<LivePlatform> createPlatform(int platform);
inline std::unique_ptr<LivePlatform> createPlatform(PlatformType platform)
{
    return createPlatform(static_cast<int>(platform));
}
