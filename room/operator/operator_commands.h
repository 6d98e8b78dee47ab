// The operator's account, credit and backup commands, shared by the command line and the
// console. Each console command returns the text the console prints and how it went; every
// change is also a line in the operator's log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "room/accounts/accounts.h"
#include "room/base/oplog.h"
#include "room/base/settings.h"
#include "scorestore/score_copy.h"

namespace slothost::room {

class OperatorRecords;
class Room;
class SpinHistory;

// One line per account: id, name, "disabled" when it is, the creation and last login times
// (UTC, "never" before the first login); a closing count.
std::string AccountsText(const std::vector<AccountInfo>& accounts);

// Unix seconds as "2024-05-01 12:00:00Z".
std::string UtcTimeText(int64_t seconds);

// Parses an amount of credits: an optional sign and decimal digits, within ±2^31 - 1.
std::optional<int64_t> ParseCreditAmount(const std::string& text);

// Changes the credits of player `id` in the score file at `scoreFile` by `amount`, under
// the file's append lock (CreditScoreRecord). kFailed carries a reason in `error`.
CreditResult CreditScoreFile(const std::filesystem::path& scoreFile, int32_t id, int64_t amount,
                             CreditChange* change, std::string* error);

// What a console command prints, and its status: 0 done, kCommandFailed when it could not be
// done (no such player, a failed write), kCommandBadInput for a bad argument. The statuses
// are those of slotroom's command line.
inline constexpr int kCommandFailed = 1;
inline constexpr int kCommandBadInput = 2;
struct CommandAnswer {
  std::string text;
  int status = 0;
};

// What the console's commands work on; all of it outlives the commands.
struct OperatorTargets {
  Room& room;
  Accounts& accounts;
  OperatorLog& log;
  const Settings& settings;
  std::filesystem::path scoreFile;
  SpinHistory* history = nullptr;  // where credits by hand are recorded; none: not recorded
  OperatorRecords* operators = nullptr;  // who may use the operator's page; none: no page
};

// Makes `name` an operator, who may use the operator's page, or (`remove`) no longer one;
// the change goes to the audit log as done from `where` ("console", "command line") and,
// when `log` is given, to the operator's log. Done also when `name` already was (or was not)
// an operator; not done when the change or its audit could not be written.
CommandAnswer OperatorCommand(Accounts& accounts, OperatorRecords& operators, OperatorLog* log,
                            const std::string& name, bool remove, const std::string& where);

// Sets the password of `name` to `password` (nullopt: none was typed), ends the account's
// sessions and closes its connections.
CommandAnswer PasswdCommand(OperatorTargets& t, const std::string& name,
                            const std::optional<std::string>& password);
// Disables (ending the sessions and closing the connections) or enables `name`.
CommandAnswer SetDisabledCommand(OperatorTargets& t, const std::string& name, bool disabled);
// Changes the balance of `account` by `amount`: in the room when the player's game runs here,
// else in the score file; logs it with `how` (the amount as given, and why) and records it
// in the history. The change, with the log's line in `*line`; nullopt with the reason there.
struct Credit {
  int32_t before = 0;
  int32_t after = 0;
  bool inRoom = false;
};
std::optional<Credit> CreditAccount(OperatorTargets& t, const Account& account, int64_t amount,
                                    const std::string& how, std::string* line);
// Changes the balance of `name` by the amount in `amountText`, as CreditAccount.
CommandAnswer CreditCommand(OperatorTargets& t, const std::string& name,
                            const std::string& amountText);
// The last entries of `name`'s history, the latest first: `countText` of them (1 to 500),
// 20 when it is empty.
CommandAnswer HistoryCommand(OperatorTargets& t, const std::string& name,
                             const std::string& countText);
// A backup into `dir` (relative to the data directory).
CommandAnswer BackupCommand(OperatorTargets& t, const std::string& dir);

}  // namespace slothost::room
