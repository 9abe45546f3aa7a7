#include "timestamp_repair.h"

#include <algorithm>

namespace {

// Audio held for a break waits at most this many frames for the video frame it is placed by.
constexpr std::size_t kHeldAudio = 96;

} // namespace

void TimestampRepair::breakHere()
{
    if (m_started)
        m_rebase = true;
    m_restartSeen = true;
}

void TimestampRepair::push(FlvUnit &&unit)
{
    const int t = unit.track;
    if (t != kFlvVideo && t != kFlvAudio)
        return;
    if (t == kFlvVideo)
        m_hasVideo = true;
    const std::int64_t raw = unit.ts;
    const bool restart = unit.after_header || m_restartSeen;
    m_restartSeen = false;
    m_span[t].add(raw, restart || m_rebase);
    if (!m_started) {
        m_started = true;
        m_offset = -raw;
    } else if (restart) {
        m_rebase = true;
    } else if (!m_rebase && !m_afterBreak[t]) {
        const std::int64_t at = raw + m_offset;
        if ((m_last[t] >= 0 && at + kJitterMs < m_last[t]) || at > m_maxOut + kLeapMs)
            m_rebase = true;
    }
    if (m_rebase) {
        // Audio waits (a little) for the video frame that places the break.
        if (m_hasVideo && t == kFlvAudio && m_held.size() < kHeldAudio) {
            m_held.push_back(std::move(unit));
            return;
        }
        rebaseAt(t, raw);
        emitAt(unit);
        for (FlvUnit &held : m_held)
            emitAt(held);
        m_held.clear();
        return;
    }
    emitAt(unit);
}

void TimestampRepair::rebaseAt(int track, std::int64_t raw)
{
    const std::int64_t after = m_last[track] >= 0 ? m_last[track] : m_maxOut;
    m_offset = after + m_spacing[track] - raw;
    m_rebase = false;
    ++m_breaks;
    m_afterBreak[kFlvVideo] = m_afterBreak[kFlvAudio] = true;
}

void TimestampRepair::emitAt(FlvUnit &unit)
{
    const int t = unit.track;
    std::int64_t at = std::int64_t(unit.ts) + m_offset;
    if (m_last[t] >= 0) {
        if (at <= m_last[t] && m_afterBreak[t]) {
            ++m_dropped;
            return;
        }
        if (at <= m_last[t])
            at = m_last[t] + 1;
        else if (at - m_last[t] < 1000 && !m_afterBreak[t])
            m_spacing[t] = at - m_last[t];
    }
    m_afterBreak[t] = false;
    at = std::max<std::int64_t>(at, 0);
    m_last[t] = at;
    m_maxOut = std::max(m_maxOut, at);
    m_emit(unit, at);
}

void TimestampRepair::finish()
{
    if (m_held.empty())
        return;
    // No video came after the break: the audio places it itself.
    rebaseAt(kFlvAudio, m_held.front().ts);
    for (FlvUnit &held : m_held)
        emitAt(held);
    m_held.clear();
}
