#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/live_platform.h"
#include "platform/user_info.h"

// How address resolution tells the user something: the GUI shows a modal message box (OK only)
// owned by its main window, the CLI prints. `notify` returns once the user has seen the message.
class ResolveNotifier
{
public:
    enum class Icon
    {
        Information, // title "提示"
        Warning,     // title "警告": an error's own text
    };

    virtual ~ResolveNotifier() = default;
    virtual void notify(const QString &title, const QString &text, Icon icon) = 0;
    // Whether the downloaded avatar is written into the data folder's avatar/ (for a streamer about
    // to be stored); a lookup that stores nothing still reports its size in the record.
    virtual bool storesAvatar() const { return true; }

    // The adapter exists and has made no request yet: a caller that resolves off its window's
    // thread may give the adapter's session an abort test here, and keep the adapter to ask it
    // later why a lookup failed. Called on the resolving thread.
    virtual void adapterReady(LivePlatform &platform) { (void)platform; }
    // What the lookup of an address of kind `urlKind` (checkUrlValid) answered, before it is judged:
    // a refusal's own text, or a record that names nobody.
    virtual void lookupDone(int urlKind, const LookupResult &result)
    {
        (void)urlKind;
        (void)result;
    }
};

// Turns an address exactly as the user entered it into a streamer record: picks the platform by
// its domain, classifies and looks the address up, refuses streamers whose sec_uid is already in
// `sec_uid_list`, and stores the avatar as <user_id>.jpg in the avatar folder. Every refusal and
// failure is told through `parent` and gives nothing.
std::optional<UserInfo> get_userinfo(ResolveNotifier &parent, const QString &url, const QStringList &sec_uid_list);
