#include "watch_board.h"

#include <QDateTime>

#include "record/task_codes.h"

WatchBoard &WatchBoard::instance()
{
    static WatchBoard board;
    return board;
}

void WatchBoard::started(qint64 id)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Entry &e = m_entries[id];
    e.running = true;
    e.recording = false;
    e.segmentSize.clear();
    e.segmentTime.clear();
    e.lastError.clear();
}

void WatchBoard::update(qint64 id, int kind, const QVariantList &values)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Entry &e = m_entries[id];
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (kind == code(UpdateType::BEGIN_RECORD)) {
        e.recording = true;
        e.lastError.clear();
        e.lastCheckMs = now;
    } else if (kind == code(UpdateType::END_RECORD)) {
        e.recording = false;
        e.segmentSize.clear();
        e.segmentTime.clear();
    } else if (kind == code(UpdateType::PROGRESS)) {
        e.recording = true;
        e.segmentSize = values.value(0).toString();
        e.segmentTime = values.value(1).toString();
    } else if (kind == code(UpdateType::STATUS)) {
        const QString text = values.value(0).toString();
        e.lastCheckMs = now;
        if (text == QStringLiteral("监控中..."))
            e.lastError.clear();
        else
            e.lastError = text;
    }
}

void WatchBoard::ended(qint64 id, int endCode)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    Entry &e = m_entries[id];
    e.running = false;
    e.recording = false;
    e.segmentSize.clear();
    e.segmentTime.clear();
    const int failures = code(ExitStatusCode::GETURL_FAILED) | code(ExitStatusCode::REQ_STREAM_FAILED) |
                         code(ExitStatusCode::REQUEST_FAST);
    if ((endCode & failures) != 0 && e.lastError.isEmpty())
        e.lastError = QStringLiteral("结束：%1").arg(endCode);
}

std::optional<WatchBoard::Entry> WatchBoard::entry(qint64 id) const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return std::nullopt;
    return it->second;
}

void WatchBoard::setLoaded()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_loaded = true;
}

bool WatchBoard::loaded() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_loaded;
}

void WatchBoard::setStopping()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stopping = true;
}

bool WatchBoard::stopping() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_stopping;
}
