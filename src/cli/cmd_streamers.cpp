#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli_commands.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "platform/add_streamer.h"

namespace {

bool idArgument(const QString &text, std::int64_t *id)
{
    bool ok = false;
    *id = text.toLongLong(&ok);
    return ok && *id > 0;
}

// The sec_uid of every listed streamer, the tables made first; nothing (the reason on standard
// error) when the database cannot be had.
std::optional<QStringList> listedSecUids()
{
    QStringList listed;
    try {
        UserTable users;
        users.create_table();
        LogTable log;
        log.create_table();
        for (const QVariantList &row : users.select_all_data(UserTable::list_columns(), UserTable::list_condition))
            listed << row.value(4).toString();
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "korvane-cli: %s\n", e.what());
        return std::nullopt;
    }
    return listed;
}

// As the window's add: resolve, refuse a streamer already listed, store the row, and print the
// record with the id and sort it was stored with.
int runAdd(const QStringList &args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: korvane-cli add URL\n");
        return 2;
    }
    if (!prepareDataDir())
        return 1;
    std::optional<QStringList> known = listedSecUids();
    if (!known)
        return 1;
    QStringList &listed = *known;
    if (!downloadPool())
        return 1;

    StderrNotifier notifier;
    std::optional<UserInfo> info = get_userinfo(notifier, args.first(), listed);
    if (!info)
        return 1;
    info->sort = QDateTime::currentMSecsSinceEpoch();
    try {
        UserTable users;
        const std::optional<qint64> inserted = users.insertStreamer(*info);
        if (!inserted) {
            std::fprintf(stderr, "警告: 添加失败\n");
            return 1;
        }
        info->id = *inserted;
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "警告: %s\n", e.what());
        return 1;
    }
    try {
        if (const auto line = storedStreamerJson(info->id))
            printJsonLine(*line);
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "警告: %s\n", e.what());
        return 1;
    }
    return 0;
}

// As the window's removal: the row is marked deleted and its recording entries stay.
int runRemove(const QStringList &args)
{
    std::int64_t id = 0;
    if (args.size() != 1 || !idArgument(args.first(), &id)) {
        std::fprintf(stderr, "usage: korvane-cli remove ID\n");
        return 2;
    }
    try {
        // Looked up first: an unknown id makes no data folder, database or log.
        const std::optional<UserInfo> info = storedStreamer(id);
        if (!info) {
            std::fprintf(stderr, "korvane-cli: 没有 id 为 %lld 的主播\n", static_cast<long long>(id));
            return 1;
        }
        if (!prepareDataDir())
            return 1;
        const std::optional<nlohmann::ordered_json> line = storedStreamerJson(id);
        UserTable users;
        if (users.delete_data({QStringLiteral("id"), QVariant::fromValue<qint64>(id)}) != 1) {
            std::fprintf(stderr, "警告: 删除失败\n");
            return 1;
        }
        if (line)
            printJsonLine(*line);
    } catch (const DatabaseError &e) {
        std::fprintf(stderr, "警告: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The notices of one look-up, kept for the line's report instead of printed.
// Each line's message goes into its JSON line, not to standard error.
class QuietNotifier final : public ResolveNotifier
{
public:
    void notify(const QString &, const QString &, Icon) override {}
};

// As add for each address of a list (a file, or standard input for "-"): one JSON line per address
// with its line number, the address and its result: "stored" with the streamer, "exists" (already
// stored, nothing changed) or "refused" with the reason. Blank lines and lines starting with # are
// skipped.
int runImport(const QStringList &args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: korvane-cli import FILE|-\n");
        return 2;
    }
    QFile file;
    const bool fromStdin = args.first() == QLatin1String("-");
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly | QIODevice::Text)
                                  : (file.setFileName(args.first()), file.open(QIODevice::ReadOnly | QIODevice::Text));
    if (!opened) {
        std::fprintf(stderr, "korvane-cli: 无法读取 %s：%s\n", qPrintable(args.first()),
                     qPrintable(file.errorString()));
        return 1;
    }
    QStringList lines;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd())
        lines << in.readLine();
    if (!prepareDataDir())
        return 1;
    std::optional<QStringList> known = listedSecUids();
    if (!known)
        return 1;
    QStringList &listed = *known;
    if (!downloadPool())
        return 1;

    bool refusedAny = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString url = lines[i].trimmed();
        if (url.isEmpty() || url.startsWith(QLatin1Char('#')))
            continue;
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["line"] = i + 1;
        out["url"] = url.toStdString();
        QuietNotifier notifier;
        const AddLineResult added = add_streamer_line(notifier, url, listed, QDateTime::currentMSecsSinceEpoch());
        switch (added.outcome) {
        case AddLineResult::Outcome::Stored:
            out["result"] = "stored";
            if (const auto line = storedStreamerJson(added.info->id))
                out["streamer"] = *line;
            break;
        case AddLineResult::Outcome::AlreadyThere:
            out["result"] = "exists";
            out["reason"] = added.reason.toStdString();
            break;
        case AddLineResult::Outcome::Refused:
            out["result"] = "refused";
            out["reason"] = added.reason.toStdString();
            refusedAny = true;
            break;
        }
        printJsonLine(out);
    }
    return refusedAny ? 1 : 0;
}

CliRegistration import(QStringLiteral("import"),
                       QStringLiteral("import FILE|-     add each address of a list (one a line; - reads standard "
                                      "input) as add does; one JSON line per address: {\"line\", \"url\", "
                                      "\"result\": stored (with \"streamer\"), exists or refused (with \"reason\")}"),
                       runImport,
                       QStringLiteral("  0    every address stored or already there\n"
                                      "  1    an address was refused (see its line), or the list, the data folder or "
                                      "the cookie pool could not be had\n"
                                      "  2    usage error\n"));

CliRegistration add(QStringLiteral("add"),
                    QStringLiteral("add URL           resolve a streamer address and store the streamer as the "
                                   "window's add does; the stored record as JSON (its id is what record --id and "
                                   "remove take)"),
                    runAdd);
CliRegistration remove(QStringLiteral("remove"),
                       QStringLiteral("remove ID         mark the stored streamer deleted (its recordings stay in the "
                                      "history); the removed record as JSON"),
                       runRemove);

} // namespace
