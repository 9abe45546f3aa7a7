#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "db/user_table.h"
#include "platform/main_helper.h"
#include "platform/user_info.h"

// Each command of korvane-cli takes its own arguments (after the command word) and returns
// the exit status. Commands register themselves from their own source file.
using CliCommand = std::function<int(const QStringList &args)>;

// usage: the command's synopsis and what it does, as the command list shows it. exitStatus: the
// command's own exit statuses, where they are not just the common ones (0 done, 1 refused or
// failed, 2 usage).
struct CliCommandInfo
{
    CliCommand run;
    QString usage;
    QString exitStatus;
};

std::map<QString, CliCommandInfo> &cliCommands();

struct CliRegistration
{
    CliRegistration(const QString &name, const QString &usage, CliCommand run, const QString &exitStatus = {});
};

// --help and --version of the program, and COMMAND --help: answered at once, before anything is
// set up or any file touched; nothing when the arguments ask for a command to run.
std::optional<int> answerCliHelp(const QStringList &args);

int runCliCommand(const QStringList &args);

// One JSON value as a line on standard output; invalid UTF-8 from a page or the database is
// replaced rather than failing the command.
void printJsonLine(const nlohmann::ordered_json &value);

// Downloads the cookie pool as the recorder does; false, with the reason and "启动失败！" on
// standard error, when it cannot be had.
bool downloadPool();

// A streamer record as the commands print it: the keys of to_dict, then id, create_time and
// avatar_bytes (0 without an avatar).
nlohmann::ordered_json recordJson(const UserInfo &info);

// A stored streamer as every command that names one prints it (add, import, monitor, remove, and
// each line of streamers, table_rows::streamers): its row's list columns in the table's order, then
// "monitor" (0 or 1); nothing when there is no active streamer of that id. Database errors are
// thrown as DatabaseError.
std::optional<nlohmann::ordered_json> storedStreamerJson(std::int64_t id);

// What the add dialog would show, as one line "title: text" on standard error.
class StderrNotifier : public ResolveNotifier
{
public:
    explicit StderrNotifier(bool storesAvatar = true) : m_storesAvatar(storesAvatar) {}
    void notify(const QString &title, const QString &text, Icon) override;
    bool storesAvatar() const override { return m_storesAvatar; }

private:
    bool m_storesAvatar;
};

// Makes the data folder for a command that writes; false, with the reason on standard error,
// when it cannot be made.
bool prepareDataDir();

// The active (not deleted) streamer row of that id as a record, filled as the streamer list fills
// its cards; nothing when there is none. Database errors are thrown as DatabaseError. A data folder
// without a database or its table has no streamer: nothing is created to find that out.
std::optional<UserInfo> storedStreamer(std::int64_t id);

// For the commands that only read: false, with the reason on standard error, when the data folder or
// its database is there but cannot be looked at (no permission); true when it is readable or
// simply absent.
bool dataFolderReadable();

// The hash watch --shard shares the streamers out by: of the platform and the first known of the
// streamer's platform ids (user, homepage, room), never of the row id, so that nodes that stored
// the same addresses in another order agree.
quint64 streamerShardHash(const UserInfo &info);
