#include "monitor_loop.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include "base/mylog.h"
#include "base/share_data.h"
#include "config/config_manager.h"
#include "db/user_table.h"
#include "platform/quality_choice.h"
#include "record/segment_naming.h"

namespace {

constexpr auto kOneSecond = std::chrono::seconds(1);
constexpr std::chrono::seconds kFirstNetworkRetry{15};
constexpr std::chrono::seconds kLongestNetworkRetry{300};

} // namespace

bool RecordPlace::take(int limit)
{
    if (!m_held)
        m_held = shareData.tryAddRecordCount(limit);
    return m_held;
}

void RecordPlace::force()
{
    if (!m_held)
        shareData.addRecordCount();
    m_held = true;
}

void RecordPlace::release()
{
    if (!m_held)
        return;
    m_held = false;
    shareData.decRecordCount();
}

MonitorLoop::MonitorLoop(std::shared_ptr<SharedUserInfo> userinfo, LivePlatform &platform, StopFlag &stop,
                         const TaskSignals &events)
    : m_userinfo(std::move(userinfo)), m_platform(platform), m_stop(stop), m_signals(events), m_clock(Clock::instance())
{}

Clock::Duration MonitorLoop::networkRetryDelay(int n)
{
    std::chrono::seconds delay = kFirstNetworkRetry;
    for (int i = 1; i < n && delay < kLongestNetworkRetry; ++i)
        delay *= 2;
    return std::min(delay, kLongestNetworkRetry);
}

QString MonitorLoop::splitLimitText()
{
    return QStringLiteral("已达到最大分段数，等待下次开播");
}

std::optional<ExitStatusCode> MonitorLoop::monitor(RecordPlace &place, const MonitorStart &start, bool *continued)
{
    using After = MonitorStart::After;
    After after = start.after;
    if (continued)
        *continued = false;
    // After a stream the card keeps what it showed until the platform has answered.
    if (after == After::SplitLimit)
        m_signals.status(splitLimitText());
    else if (after == After::Nothing)
        m_signals.status(QStringLiteral("监控中..."));
    std::optional<ExitStatusCode> ended;
    long long tick = 0;
    // Ticks since the last check (or the last tick a check was due): a check is due once it reaches
    // the current checkSpan, so that a changed setting counts from the last check, not from a
    // value the pass began with.
    long long since_check = start.wait_span ? 0 : std::numeric_limits<int>::max();
    int failures = 0;
    int last_result = 0;
    int not_live = 0;
    // Network faults in a row, and while there are any, the tick of the next try.
    int network_faults = 0;
    long long retry_tick = -1;
    while (!m_stop.isSet()) {
        const BasicSetting basic = config.basic();
        const long long span = basic.checkSpan > 0 ? basic.checkSpan : 1;
        const bool due = retry_tick >= 0 ? tick >= retry_tick : since_check >= span;
        // The broadcast being recorded keeps its place: its check is not held back by the limit.
        const bool room = place.held() || shareData.currentRecordCount() < basic.concurrencyTask;
        if (due)
            since_check = 0;
        if (due && room) {
            const auto [result, error] = checkUserLive();
            last_result = result;
            const bool after_outage = network_faults > 0;
            if (result == 2 && m_networkFault) {
                // Says nothing about the streamer: neither counted nor answered by another cookie.
                ++network_faults;
                const auto seconds =
                    std::chrono::duration_cast<std::chrono::seconds>(networkRetryDelay(network_faults));
                retry_tick = tick + seconds.count();
                Logout("网络异常 {} {}秒后重试", m_userinfo->get().nickname, seconds.count());
                m_signals.status(QStringLiteral("网络异常，%1 秒后重试").arg(seconds.count()));
            } else {
                if (after_outage) {
                    // Back to the usual cadence: the next check one checkSpan from this one.
                    network_faults = 0;
                    retry_tick = -1;
                }
                if (result == 2) {
                    ++failures;
                    m_signals.status(!error.isEmpty() ? error
                                                      : QStringLiteral("获取用户信息失败") + QString::number(failures));
                    m_platform.changeCookie();
                    if (failures == 3) {
                        const UserInfo info = m_userinfo->get();
                        Logout("{}  连续3次获取失败 {} {}", m_clock->currentTimeText(), info.nickname, info.sec_uid);
                        m_stop.set();
                        break;
                    }
                } else if (result == 1) {
                    if (after == After::Stream) {
                        // The broadcast goes on: recording resumes in the place it holds.
                        place.force();
                        if (continued)
                            *continued = true;
                        break;
                    }
                    if (after == After::Nothing && place.take(config.basic().concurrencyTask))
                        break;
                } else if (result == 0) {
                    ++not_live;
                    // The broadcast is over.
                    place.release();
                    if (after == After::Stream && !basic.contMonitor) {
                        ended = ExitStatusCode::CLOSE_LIVE;
                        break;
                    }
                    const bool was_waiting = after != After::Nothing;
                    after = After::Nothing;
                    // A not-live check after failures resets them silently; after an outage the card
                    // shows the network's text, which goes in any case.
                    const bool silent = failures > 0 && !after_outage && !was_waiting;
                    failures = 0;
                    if (!silent)
                        m_signals.status(QStringLiteral("监控中..."));
                }
            }
        }
        ++tick;
        ++since_check;
        m_clock->sleep(kOneSecond, &m_stop);
    }
    if (m_stop.isSet())
        place.release();
    if (last_result == 1 && not_live > 3 && m_signals.openLive)
        m_signals.openLive();
    if (last_result == 2 && failures == 3)
        return ExitStatusCode::REQUEST_FAST;
    return ended;
}

std::pair<int, QString> MonitorLoop::checkUserLive()
{
    m_networkFault = false;
    const UserInfo info = m_userinfo->get();
    if (platformFolderName(info.platform).isEmpty())
        return {-1, QString()};
    const LookupResult lookup = lookUpForCheck(m_platform, info.platform, info.web_rid, info.sec_uid);
    // Named references, not a structured binding: the lambda below captures them.
    const std::optional<UserInfo> &fresh = lookup.first;
    const QString &error = lookup.second;
    if (!fresh) {
        m_networkFault = m_platform.lastFault() == LookupFault::Network;
        return {2, error};
    }

    ColumnValues changes;
    QString new_nickname;
    bool live = false;
    QString user_id;
    m_userinfo->update([&](UserInfo &record) {
        record.flv_pull_url = fresh->flv_pull_url;
        record.room_title = fresh->room_title;
        record.room_cover = fresh->room_cover;
        if (!fresh->unique_id.isEmpty() && fresh->unique_id != record.unique_id) {
            record.unique_id = fresh->unique_id;
            changes.append({QStringLiteral("unique_id"), fresh->unique_id});
        }
        if (!fresh->web_rid.isEmpty() && fresh->web_rid != record.web_rid) {
            record.web_rid = fresh->web_rid;
            changes.append({QStringLiteral("web_rid"), fresh->web_rid});
        }
        if (!fresh->nickname.isEmpty() && fresh->nickname != record.nickname) {
            record.nickname = fresh->nickname;
            changes.append({QStringLiteral("nickname"), fresh->nickname});
            new_nickname = fresh->nickname;
        }
        live = record.isLive();
        user_id = record.user_id;
    });
    if (!new_nickname.isEmpty()) {
        Logout("更新昵称");
        m_signals.updateItem(code(UpdateType::NICKNAME), {new_nickname});
    }
    // Without a user id there is no stored row to refresh (and an empty key would match others).
    if (!changes.isEmpty() && !user_id.isEmpty()) {
        try {
            UserTable table;
            table.update_data(changes, {QStringLiteral("userid"), user_id});
            table.close();
        } catch (const std::exception &e) {
            Logout("更新主播信息失败 {}", e.what());
        }
    }
    return {live ? 1 : 0, error};
}

std::optional<QString> MonitorLoop::getVideoUrl() const
{
    const UserInfo info = m_userinfo->get();
    if (!info.isLive())
        return std::nullopt;
    return pickQualityUrl(*info.flv_pull_url, config.basic().resolution);
}
