#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/live_platform.h"
#include "platform/main_helper.h"
#include "platform/user_info.h"

// Why a resolution failed, for the second line of its message: from the message, what the
// address was taken for, the lookup's answer and how the adapter's last request ended. Empty
// when nothing is known beyond the message.
struct ResolveFacts
{
    int urlKind = -1; // checkUrlValid, -1 before the adapter looked
    bool gotRecord = false;
    QString refusal; // the platform's own text that came with no record
    LookupFault fault = LookupFault::None;
    long lastStatus = 0;
    QString lastError;
};
QString resolveReason(const QString &message, const ResolveFacts &facts);

// Passes what resolution tells the user on to `inner`, each message with its reason on a second
// line (resolveReason); the transport's own words go to the log only.
class ReasonNotifier final : public ResolveNotifier
{
public:
    explicit ReasonNotifier(ResolveNotifier &inner) : m_inner(inner) {}

    void adapterReady(LivePlatform &platform) override;
    void lookupDone(int urlKind, const LookupResult &result) override;
    void notify(const QString &title, const QString &text, Icon icon) override;

    // The last message as told (with its reason), and whether it said the streamer is listed already.
    const QString &lastMessage() const { return m_last; }
    bool saidAlreadyThere() const { return m_alreadyThere; }

private:
    ResolveNotifier &m_inner;
    LivePlatform *m_platform = nullptr;
    ResolveFacts m_facts;
    QString m_last;
    bool m_alreadyThere = false;
};

// What adding one line of pasted text came to.
struct AddLineResult
{
    enum class Outcome
    {
        Stored,
        AlreadyThere,
        Refused,
    };
    Outcome outcome = Outcome::Refused;
    QString line;
    // Already there or refused: the message with its reason.
    QString reason;
    // Stored: the record as stored, with its id and sort.
    std::optional<UserInfo> info;
};

// The lines of a pasted text that hold something, each trimmed.
QStringList address_lines(const QString &text);

// Adds one line as the window's add does: resolves its first supported address (get_userinfo, each
// message told through `parent` with its reason), refuses a streamer whose sec_uid is in `known`,
// stores the row in the streamer table with `sort` and appends its sec_uid to `known`. Run on any
// one thread; the table is opened there.
AddLineResult add_streamer_line(ResolveNotifier &parent, const QString &line, QStringList &known, qint64 sort);

// One summary of several lines: how many were added, were there already and were refused, each
// refusal with its line and reason.
QString add_summary(const QList<AddLineResult> &results);
