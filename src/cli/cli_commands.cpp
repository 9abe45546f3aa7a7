#include "cli_commands.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "base/share_data.h"
#include "cookies/cookie_manager.h"
#include "db/user_table.h"
#include "korvane_version.h"
#include "table_rows.h"

std::map<QString, CliCommandInfo> &cliCommands()
{
    static std::map<QString, CliCommandInfo> commands;
    return commands;
}

CliRegistration::CliRegistration(const QString &name, const QString &usage, CliCommand run, const QString &exitStatus)
{
    cliCommands()[name] = CliCommandInfo{std::move(run), usage, exitStatus};
}

namespace {

const char kCommonExitStatus[] = "exit status:\n"
                                 "  0    done\n"
                                 "  1    refused or failed; the reason is on standard error\n"
                                 "  2    usage error\n";

void printUtf8(FILE *to, const QString &text)
{
    std::fputs(text.toUtf8().constData(), to);
}

void printUsage(FILE *to)
{
    std::fprintf(to, "usage: korvane-cli COMMAND [ARGS...]\n"
                     "       korvane-cli COMMAND --help    the command's usage and exit statuses\n"
                     "       korvane-cli --version | -V | version\n"
                     "       korvane-cli --data-dir DIR COMMAND [ARGS...]    on the data folder DIR\n\n"
                     "Headless commands of Korvane, on the recorder's data folder. Standard output holds the\n"
                     "command's output only (JSON lines, progress lines); errors and their reasons go to standard\n"
                     "error.\n\ncommands:\n");
    for (const auto &[name, info] : cliCommands())
        printUtf8(to, QStringLiteral("  %1\n").arg(info.usage));
    std::fprintf(to, "\n%s", kCommonExitStatus);
    for (const auto &[name, info] : cliCommands()) {
        if (!info.exitStatus.isEmpty())
            printUtf8(to, QStringLiteral("%1 ends otherwise:\n%2").arg(name, info.exitStatus));
    }
}

void printCommandHelp(FILE *to, const CliCommandInfo &info)
{
    printUtf8(to, QStringLiteral("usage: korvane-cli %1\n\n").arg(info.usage));
    if (info.exitStatus.isEmpty())
        std::fputs(kCommonExitStatus, to);
    else
        printUtf8(to, QStringLiteral("exit status:\n") + info.exitStatus);
}

bool isHelp(const QString &arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

} // namespace

std::optional<int> answerCliHelp(const QStringList &args)
{
    if (args.isEmpty()) {
        printUsage(stderr);
        return 2;
    }
    if (isHelp(args.first())) {
        printUsage(stdout);
        return 0;
    }
    if (args.first() == QLatin1String("--version") || args.first() == QLatin1String("-V") ||
        args.first() == QLatin1String("version")) {
        std::printf("korvane-cli %s\n", KORVANE_VERSION);
        return 0;
    }
    const auto it = cliCommands().find(args.first());
    if (it == cliCommands().end()) {
        std::fprintf(stderr, "korvane-cli: unknown command '%s'\n", qPrintable(args.first()));
        printUsage(stderr);
        return 2;
    }
    // A --help anywhere among a command's arguments asks for its usage: no address, name or path is
    // spelt that way.
    if (std::any_of(args.begin() + 1, args.end(), isHelp)) {
        printCommandHelp(stdout, it->second);
        return 0;
    }
    return std::nullopt;
}

int runCliCommand(const QStringList &args)
{
    if (const std::optional<int> answered = answerCliHelp(args))
        return *answered;
    return cliCommands().find(args.first())->second.run(args.mid(1));
}

void printJsonLine(const nlohmann::ordered_json &value)
{
    std::printf("%s\n", value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

bool downloadPool()
{
    if (cookieManager.downloadCookie())
        return true;
    std::fprintf(stderr, "启动失败！\n");
    return false;
}

nlohmann::ordered_json recordJson(const UserInfo &info)
{
    nlohmann::ordered_json out = info.to_dict();
    out["id"] = info.id;
    out["create_time"] = info.create_time.toStdString();
    out["avatar_bytes"] = info.avatar ? info.avatar->size() : 0;
    return out;
}

std::optional<nlohmann::ordered_json> storedStreamerJson(std::int64_t id)
{
    for (const nlohmann::ordered_json &line : table_rows::streamers()) {
        if (line.value("id", std::int64_t(0)) == id)
            return line;
    }
    return std::nullopt;
}

void StderrNotifier::notify(const QString &title, const QString &text, Icon)
{
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
}

bool prepareDataDir()
{
    if (shareData.prepareDataDir())
        return true;
    std::fprintf(stderr, "korvane-cli: %s\n", qPrintable(shareData.dataDirError()));
    return false;
}

std::optional<UserInfo> storedStreamer(std::int64_t id)
{
    if (!QFileInfo::exists(shareData.db_name))
        return std::nullopt;
    UserTable users;
    if (!users.table_exists(shareData.user_table_name))
        return std::nullopt;
    for (const QVariantList &row : users.select_all_data(users.record_columns(), UserTable::list_condition)) {
        if (row.value(0).toLongLong() == id)
            return UserTable::recordOfListRow(row);
    }
    return std::nullopt;
}

bool dataFolderReadable()
{
    for (const QString &path : {shareData.data_dir, shareData.db_name}) {
        struct stat st
        {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            if (::access(QFile::encodeName(path).constData(), path == shareData.db_name ? R_OK : R_OK | X_OK) == 0)
                continue;
            errno = EACCES;
        } else if (errno == ENOENT) {
            return true;
        }
        std::fprintf(stderr, "korvane-cli: 无法读取数据文件夹 %s：%s\n", qPrintable(path), std::strerror(errno));
        return false;
    }
    return true;
}
