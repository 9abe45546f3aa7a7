#include "mylog.h"

#include <QDir>
#include <QJsonDocument>
#include <cstdio>
#include <memory>
#include <mutex>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "data_dir.h"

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

std::shared_ptr<spdlog::logger> makeLogger()
{
    std::vector<spdlog::sink_ptr> sinks;
    sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    const QString logDir = korvaneDataDir() + QStringLiteral("/logs");
    if (QDir().mkpath(logDir)) {
        try {
            sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                QDir(logDir).filePath(QStringLiteral("korvane.log")).toStdString(), 5 * 1024 * 1024, 3));
        } catch (const spdlog::spdlog_ex &e) {
            std::fprintf(stderr, "log file unavailable: %s\n", e.what());
        }
    }
    auto logger = std::make_shared<spdlog::logger>("korvane", sinks.begin(), sinks.end());
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e | %l | %t | %v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    return logger;
}

spdlog::logger &logger()
{
    static std::shared_ptr<spdlog::logger> instance = makeLogger();
    return *instance;
}

} // namespace

void write(const std::string &record)
{
    // The record is passed as an argument so that braces in it are never read as a format.
    logger().info("{}", record);
}

} // namespace logdetail
