#include "mylog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "data_dir.h"
#include "util.h"

namespace logdetail {

std::string text(const std::string &v)
{
    return v;
}
std::string text(std::string_view v)
{
    return std::string(v);
}
std::string text(const char *v)
{
    return v ? std::string(v) : std::string("(null)");
}
std::string text(const QString &v)
{
    return v.toStdString();
}
std::string text(const QByteArray &v)
{
    return v.toStdString();
}
std::string text(const QStringList &v)
{
    return (QLatin1Char('[') + v.join(QStringLiteral(", ")) + QLatin1Char(']')).toStdString();
}
std::string text(const QVariant &v)
{
    if (v.canConvert<QString>() && v.type() != QVariant::List && v.type() != QVariant::Map)
        return v.toString().toStdString();
    return QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact).toStdString();
}
std::string text(const QVariantMap &v)
{
    return text(QVariant(v));
}
std::string text(const QVariantList &v)
{
    return text(QVariant(v));
}
std::string text(const std::exception &e)
{
    return e.what();
}
std::string text(bool v)
{
    return v ? "true" : "false";
}
std::string text(char v)
{
    return std::string(1, v);
}

std::string fill(std::string_view message, const std::vector<std::string> &args)
{
    std::string out;
    out.reserve(message.size() + 16 * args.size());
    size_t next = 0;
    size_t pos = 0;
    while (pos < message.size()) {
        if (next < args.size() && message.compare(pos, 2, "{}") == 0) {
            out += args[next++];
            pos += 2;
        } else {
            out += message[pos++];
        }
    }
    return out;
}

namespace {

constexpr const char *kPattern = "%Y-%m-%d %H:%M:%S.%e | %l | %t | %v";
constexpr std::size_t kHeldRecords = 1000;
constexpr std::size_t kMaxRecord = 64 * 1024;

int journalPriority(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
        return static_cast<int>(Severity::Error);
    case spdlog::level::warn:
        return static_cast<int>(Severity::Warning);
    default:
        return static_cast<int>(Severity::Info);
    }
}

// Standard error, from the moment the program's application object exists.
class EchoSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    EchoSink() : m_stderr(std::make_shared<spdlog::sinks::stderr_sink_st>()), m_journal(isJournalStream(2)) {}

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override
    {
        if (!QCoreApplication::instance())
            return;
        if (m_journal) {
            std::string line = "<" + std::to_string(journalPriority(msg.level)) + ">";
            line.append(msg.payload.data(), msg.payload.size());
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            return;
        }
        m_stderr->log(msg);
    }
    void flush_() override { m_stderr->flush(); }
    void set_pattern_(const std::string &pattern) override { m_stderr->set_pattern(pattern); }
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override
    {
        m_stderr->set_formatter(std::move(formatter));
    }

private:
    std::shared_ptr<spdlog::sinks::stderr_sink_st> m_stderr;
    bool m_journal;
};

// A log file that cannot take a record (a full disk) costs the record, never the program; the first
// failure is said once on standard error.
void reportFileError(const std::string &what)
{
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        std::fprintf(stderr, "log file unavailable: %s\n", what.c_str());
}

struct Log
{
    std::mutex lock; // opening the file against writing records
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> held =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(kHeldRecords);
    std::shared_ptr<spdlog::sinks::dist_sink_mt> file = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::shared_ptr<spdlog::logger> logger;
    bool open = false;

    Log()
    {
        file->add_sink(held);
        std::vector<spdlog::sink_ptr> sinks{std::make_shared<EchoSink>(), file};
        logger = std::make_shared<spdlog::logger>("korvane", sinks.begin(), sinks.end());
        logger->set_pattern(kPattern);
        logger->set_level(spdlog::level::info);
        logger->flush_on(spdlog::level::info);
        logger->set_error_handler(reportFileError);
    }
};

Log &state()
{
    static Log instance;
    return instance;
}

} // namespace

bool openLogFile(bool create)
{
    Log &l = state();
    std::lock_guard<std::mutex> guard(l.lock);
    if (l.open)
        return true;
    const QString dataDir = korvaneDataDir();
    const QString logDir = dataDir + QStringLiteral("/logs");
    if (!QFileInfo(logDir).isDir() && !(create && QFileInfo(dataDir).isDir() && makePrivateDir(logDir)))
        return false;
    keepPrivate(logDir);
    spdlog::file_event_handlers handlers;
#ifndef _WIN32
    // Every file the sink opens (the first and each after a rotation) is the user's alone.
    handlers.after_open = [](const spdlog::filename_t &, std::FILE *file) { ::fchmod(::fileno(file), 0600); };
#endif
    std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> sink;
    try {
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            QDir(logDir).filePath(QStringLiteral("korvane.log")).toStdString(), 5 * 1024 * 1024, 3, false, handlers);
    } catch (const spdlog::spdlog_ex &e) {
        std::fprintf(stderr, "log file unavailable: %s\n", e.what());
        return false;
    }
    sink->set_pattern(kPattern);
    try {
        for (const auto &held : l.held->last_raw())
            sink->log(held);
        sink->flush();
    } catch (const spdlog::spdlog_ex &e) {
        reportFileError(e.what());
    }
    l.file->set_sinks({sink});
    l.held.reset();
    l.open = true;
    return true;
}

bool isJournalStream(int fd)
{
#ifdef _WIN32
    Q_UNUSED(fd)
    return false;
#else
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const int colon = stream.indexOf(':');
    struct stat st
    {};
    if (colon <= 0 || ::fstat(fd, &st) != 0)
        return false;
    bool devOk = false;
    bool inoOk = false;
    const qulonglong dev = stream.left(colon).toULongLong(&devOk);
    const qulonglong ino = stream.mid(colon + 1).toULongLong(&inoOk);
    return devOk && inoOk && dev == static_cast<qulonglong>(st.st_dev) && ino == static_cast<qulonglong>(st.st_ino);
#endif
}

std::string lineOf(std::string_view record)
{
    std::string_view kept = record;
    if (record.size() > kMaxRecord) {
        std::size_t cut = kMaxRecord;
        while (cut > kMaxRecord - 3 && (static_cast<unsigned char>(record[cut]) & 0xC0) == 0x80)
            --cut;
        kept = record.substr(0, cut);
    }
    std::string line = escape_for_log(without_address_queries(kept));
    if (kept.size() < record.size())
        line += "…（共 " + std::to_string(record.size()) + " 字节）";
    return line;
}

void write(const std::string &record, Severity severity)
{
    const std::string line = lineOf(record);
    Log &l = state();
    std::lock_guard<std::mutex> guard(l.lock);
    const spdlog::level::level_enum level = severity == Severity::Error     ? spdlog::level::err
                                            : severity == Severity::Warning ? spdlog::level::warn
                                                                            : spdlog::level::info;
    // The record is passed as an argument so that braces in it are never read as a format.
    l.logger->log(level, "{}", line);
}

} // namespace logdetail
