// The operator's commands of slotroom's command line that run instead of the room: adduser,
// passwd, disable, enable, accounts, operator, backup and restore. Each prints what it did on standard
// output, or one line "slotroom: ..." on standard error, and returns the exit status.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "room/base/settings.h"

namespace slothost::room {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;  // a bad flag or setting, or a module that cannot be used

// Writes "slotroom: " and `line` to standard error; returns `code`.
int Fail(int code, const std::string& line);

// The password is read from standard input, unechoed on a terminal.
int AddUser(const Settings& settings, const std::string& name);
int Passwd(const Settings& settings, const std::string& name);
int SetDisabled(const Settings& settings, const std::string& name, bool disabled);
int ListAccounts(const Settings& settings);
// Lets the account `name` use the operator's page, or (`remove`) no longer.
int SetOperator(const Settings& settings, const std::string& name, bool remove);
int Backup(const Settings& settings, const std::filesystem::path& dest);
// `accepted`: the settings (upper case) whose risky values the operator named with --accept.
int Restore(const std::filesystem::path& source, const std::filesystem::path& dataDir,
            const std::set<std::string>& accepted);

}  // namespace slothost::room
