#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "platform/live_platform.h"
#include "record/shared_user_info.h"
#include "record/task_codes.h"

// One of the shared recording places (the settings' concurrencyTask), held from a live result
// until the live period ends. Task thread only.
class RecordPlace final
{
public:
    RecordPlace() = default;
    ~RecordPlace() { release(); }
    RecordPlace(const RecordPlace &) = delete;
    RecordPlace &operator=(const RecordPlace &) = delete;

    // Takes a place when fewer than `limit` are taken; true when one is held afterwards.
    bool take(int limit);
    // Takes one whatever the limit (a live period that found the streamer live again).
    void force();
    void release();
    bool held() const { return m_held; }

private:
    bool m_held = false;
};

// How a monitoring pass begins: at the task's start, after a live period's stream ended (the
// platform says whether the broadcast goes on), or after a broadcast reached its segment limit
// (it is not recorded again until the platform has reported the room not live).
struct MonitorStart
{
    enum class After
    {
        Nothing,
        Stream,
        SplitLimit,
    };
    After after = After::Nothing;
    // The first check one checkSpan from now (as the setting then stands), not at once.
    bool wait_span = false;
};

// The monitoring half of a recording task: a live check every checkSpan seconds while fewer than
// concurrencyTask tasks record. Refusals by the platform are counted (three in a row end the
// task); a network fault says nothing about the streamer and is tried again after a growing pause.
class MonitorLoop final
{
public:
    MonitorLoop(std::shared_ptr<SharedUserInfo> userinfo, LivePlatform &platform, StopFlag &stop,
                const TaskSignals &events);

    void setClock(std::shared_ptr<const Clock> clock) { m_clock = std::move(clock); }

    // One monitoring pass; it ends live (with `place` held), stopped, or with REQUEST_FAST; after
    // a stream, with contMonitor off, a room no longer live ends it with CLOSE_LIVE. `continued`
    // says whether the live room found is the broadcast recorded before the pass.
    std::optional<ExitStatusCode> monitor(RecordPlace &place, const MonitorStart &start = {},
                                          bool *continued = nullptr);
    // What the card says while a broadcast that reached its segment limit goes on.
    static QString splitLimitText();
    // 1 live, 0 not live, 2 lookup failed, -1 platform without a check; and the lookup's text.
    std::pair<int, QString> checkUserLive();
    // Whether the last failed check was a network fault rather than the platform's answer.
    bool lastCheckWasNetworkFault() const { return m_networkFault; }
    std::optional<QString> getVideoUrl() const;

    // The pause before try `n` + 1 after `n` network faults in a row: 15 s, doubled each time, at
    // most 5 minutes.
    static Clock::Duration networkRetryDelay(int n);

private:
    std::shared_ptr<SharedUserInfo> m_userinfo;
    LivePlatform &m_platform;
    StopFlag &m_stop;
    const TaskSignals &m_signals;
    std::shared_ptr<const Clock> m_clock;
    bool m_networkFault = false;
};
