#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/user_info.h"

// The streamer record shared by the list entry, the card and the recording task. The task writes
// the live fields and refreshed identifiers on its thread while the user interface reads: every
// access goes through the lock, and readers take a copy.
class SharedUserInfo final
{
public:
    explicit SharedUserInfo(UserInfo info = UserInfo()) : m_info(std::move(info)) {}
    SharedUserInfo(const SharedUserInfo &) = delete;
    SharedUserInfo &operator=(const SharedUserInfo &) = delete;

    UserInfo get() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_info;
    }
    void set(const UserInfo &info)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_info = info;
    }
    // Runs `change` on the record under the lock; keep it short and do not call back into this object.
    void update(const std::function<void(UserInfo &)> &change)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        change(m_info);
    }

private:
    mutable std::mutex m_lock;
    UserInfo m_info;
};
