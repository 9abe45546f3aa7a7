#pragma once

#include <QString>
#include <QStringList>
#include <optional>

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
};

// Turns an address exactly as the user entered it into a streamer record: picks the platform by
// its domain, classifies and looks the address up, refuses streamers whose sec_uid is already in
// `sec_uid_list`, and stores the avatar as <user_id>.jpg in the avatar folder. Every refusal and
// failure is told through `parent` and gives nothing.
std::optional<UserInfo> get_userinfo(ResolveNotifier &parent, const QString &url, const QStringList &sec_uid_list);
