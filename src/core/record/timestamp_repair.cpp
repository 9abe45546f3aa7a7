#include "timestamp_repair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Audio held for a break waits at most this many frames for the video frame it is placed by.
constexpr std::size_t kHeldAudio = 96;
// The start looked at for negative composition offsets: this many video frames (a few GOPs of
// B-frames), or this many frames in all (a stream with little or no video).
constexpr int kWindowVideo = 16;
constexpr std::size_t kWindowFrames = 96;
// ...or this much media time (a stream of few frames a second).
constexpr std::int64_t kWindowMs = 1000;

// An AMF0 number after the key `key` in a script tag, or 0.
double amfNumber(const std::string &tag, const char *key)
{
    const std::string pattern = std::string(1, '\0') + char(std::strlen(key)) + key + std::string(1, '\0');
    const std::size_t at = tag.find(pattern);
    if (at == std::string::npos || at + pattern.size() + 8 > tag.size())
        return 0;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | static_cast<unsigned char>(tag[at + pattern.size() + i]);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return std::isfinite(v) ? v : 0;
}

} // namespace

void TimestampRepair::config(const FlvUnit &unit)
{
    if (unit.kind == FlvUnit::Kind::Meta) {
        const double fps = amfNumber(unit.tag, "framerate");
        if (fps >= 1 && fps <= 240)
            m_videoFrameMs = 1000.0 / fps;
        return;
    }
    if (unit.kind == FlvUnit::Kind::Config && unit.track == kFlvAudio && unit.codec == FlvCodec::Aac) {
        int rate = 0, channels = 0;
        if (parseAudioSpecificConfig(std::string(unit.payload(), unit.payload_size()), rate, channels)) {
            m_audioRate = rate;
            m_audioSamples = 1024;
        }
    }
}

double TimestampRepair::frameMs(int track) const
{
    if (track == kFlvAudio && m_audioRate > 0 && m_audioSamples > 0)
        return 1000.0 * m_audioSamples / m_audioRate;
    if (track == kFlvVideo && m_videoFrameMs > 0)
        return m_videoFrameMs;
    return double(m_spacing[track]);
}

void TimestampRepair::breakHere()
{
    if (m_windowOpen) {
        m_windowBreak = true;
        return;
    }
    if (m_started)
        m_rebase = true;
    m_restartSeen = true;
}

void TimestampRepair::push(FlvUnit &&unit)
{
    const int t = unit.track;
    if (t != kFlvVideo && t != kFlvAudio)
        return;
    if (!m_windowOpen) {
        process(std::move(unit));
        return;
    }
    if (m_windowBreak) {
        unit.after_header = true;
        m_windowBreak = false;
    }
    if (t == kFlvVideo)
        ++m_windowVideo;
    const std::int64_t ts = unit.ts;
    m_window.push_back(std::move(unit));
    const std::int64_t span = std::abs(ts - std::int64_t(m_window.front().ts));
    if (m_windowVideo >= kWindowVideo || m_window.size() >= kWindowFrames || span >= kWindowMs)
        closeWindow();
}

void TimestampRepair::closeWindow()
{
    m_windowOpen = false;
    std::int32_t least = 0;
    for (const FlvUnit &u : m_window) {
        if (u.after_header)
            break;
        if (u.track == kFlvVideo)
            least = std::min(least, u.cts);
        // The output starts at the earliest frame of the start, whichever track comes first.
        m_startRaw = m_startRaw < 0 ? u.ts : std::min<std::int64_t>(m_startRaw, u.ts);
    }
    m_ctsShift = -std::int64_t(least);
    std::vector<FlvUnit> window;
    window.swap(m_window);
    for (FlvUnit &u : window)
        process(std::move(u));
    if (m_windowBreak) {
        m_windowBreak = false;
        breakHere();
    }
}

void TimestampRepair::process(FlvUnit &&unit)
{
    const int t = unit.track;
    if (t == kFlvVideo)
        m_hasVideo = true;
    if (unit.codec == FlvCodec::Mp3 && m_audioSamples == 0) {
        int rate = 0, channels = 0, samples = 0;
        if (parseMp3Header(unit.payload(), unit.payload_size(), rate, channels, samples)) {
            m_audioRate = rate;
            m_audioSamples = samples;
        }
    }
    const std::int64_t raw = unit.ts;
    const bool restart = unit.after_header || m_restartSeen;
    m_restartSeen = false;
    m_span[t].add(raw, restart || m_rebase);
    if (!m_started) {
        m_started = true;
        // The first decode time is 0 after the move for composition offsets.
        m_offset[0] = m_offset[1] = m_ctsShift - (m_startRaw >= 0 ? std::min(m_startRaw, raw) : raw);
    } else if (restart) {
        m_rebase = true;
    } else if (!m_rebase && !m_afterBreak[t] && m_last[t] >= 0 && raw != m_lastRaw[t]) {
        const std::int64_t at = raw + m_offset[t];
        const int other = 1 - t;
        // A leap is judged against the time of both tracks: a track that only had a gap comes
        // back at the other's time.
        const std::int64_t now = std::max(m_last[t], m_last[other]);
        if (at + kJitterMs < m_last[t] || at > now + kLeapMs) {
            m_offset[t] = m_last[t] + std::llround(frameMs(t)) - raw;
            ++m_breaks;
        }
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
    m_offset[0] = m_offset[1] = after + m_spacing[track] - raw;
    m_rebase = false;
    ++m_breaks;
    m_afterBreak[kFlvVideo] = m_afterBreak[kFlvAudio] = true;
}

void TimestampRepair::emitAt(FlvUnit &unit)
{
    const int t = unit.track;
    const std::int64_t raw = unit.ts;
    std::int64_t at = raw + m_offset[t];
    if (m_last[t] >= 0) {
        if (at <= m_last[t] && m_afterBreak[t]) {
            ++m_dropped;
            ++m_droppedTrack[t];
            return;
        }
        if (raw == m_lastRaw[t] && !m_afterBreak[t]) {
            // No usable timestamp: the frame lasts what its predecessor did.
            if (m_synthAt[t] < 0)
                m_synthAt[t] = double(m_last[t]);
            m_synthAt[t] += frameMs(t);
            at = std::max<std::int64_t>(m_last[t] + 1, std::llround(m_synthAt[t]));
            ++m_synthesized;
        } else {
            m_synthAt[t] = -1;
            if (at <= m_last[t]) {
                at = m_last[t] + 1;
                ++m_squeezed;
            } else if (at - m_last[t] < 1000 && !m_afterBreak[t]) {
                m_spacing[t] = at - m_last[t];
            }
        }
    }
    m_afterBreak[t] = false;
    at = std::max<std::int64_t>(at, 0);
    m_last[t] = at;
    m_lastRaw[t] = raw;
    m_maxOut = std::max(m_maxOut, at);
    std::int64_t dts = at;
    if (t == kFlvVideo) {
        // Presentation stays at decode time plus the stream's offset; decode time moves earlier.
        const std::int64_t cts = std::int64_t(unit.cts) + m_ctsShift;
        dts = at - m_ctsShift;
        unit.cts = static_cast<std::int32_t>(std::max<std::int64_t>(cts, 0));
        if (cts < 0)
            ++m_squeezed; // an offset more negative than the start's: presentation is moved up
    }
    m_emit(unit, dts);
}

void TimestampRepair::finish()
{
    if (m_windowOpen)
        closeWindow();
    if (m_held.empty())
        return;
    // No video came after the break: the audio places it itself.
    rebaseAt(kFlvAudio, m_held.front().ts);
    for (FlvUnit &held : m_held)
        emitAt(held);
    m_held.clear();
}
