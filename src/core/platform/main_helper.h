#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/live_platform.h"
#include "platform/platform_type.h"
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

// The first address of a supported platform (Douyin, Kuaishou, Huya) in a text as the user pasted it:
// a bare address, or the share text an app's share button copies, with words around the address.
// A Huya mobile room ("https://m.huya.com/ROOM", what its share button gives) becomes its web room,
// and a Huya room loses its query. Empty when the text holds no address of these platforms.
QString accept_address(const QString &text);

// The platform whose registrable domain an address's host belongs to.
std::optional<PlatformType> platform_of_address(const QString &address);

// Turns a text the user entered into a streamer record: takes its first supported address
// (accept_address), picks the platform by the address's host, classifies and looks it up, refuses streamers whose
// sec_uid is already in `sec_uid_list`, and stores the avatar as <user_id>.jpg in the avatar folder. Every refusal and
// failure is told through `parent` and gives nothing.
std::optional<UserInfo> get_userinfo(ResolveNotifier &parent, const QString &url, const QStringList &sec_uid_list);
