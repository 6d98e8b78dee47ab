/*
 * Carries out the operator's account, backup and restore commands on a data directory and turns
 * each outcome into an exit status. The two password commands settle the name and open the account
 * store before they prompt, and hash only a password that passed its check, so a mistyped name
 * costs neither typing nor hashing. Errors are printed through Fail, which hands its code back so
 * that a command can end with "return Fail(...)". Lookup by name, store opening and password
 * reading are helpers private to this file.
 */
#include "room/command_line.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "room/accounts/account_store.h"
#include "room/accounts/accounts.h"
#include "room/accounts/hash_pool.h"
#include "room/accounts/operator_records.h"
#include "room/base/oplog.h"
#include "room/operator/backup.h"
#include "room/operator/operator_commands.h"

namespace slothost::room {
namespace {

namespace fs = std::filesystem;

// Reads one line from standard input without echoing it on a terminal.
std::optional<std::string> ReadPassword() {
  // Piped input gets no prompt and no terminal calls, so a script can feed the password as a plain
  // line.
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    std::fprintf(stderr, "Password: ");
    tcgetattr(STDIN_FILENO, &saved);
    // The change is made on a copy, so `saved` still holds the old state for the restore below.
    // TCSAFLUSH also drops anything typed before the prompt.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    // Echo comes back before the newline is printed. The newline is needed because the user's
    // Enter was not echoed.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
  }
  // End of input with nothing read gives nullopt; a bare Enter gives an empty string, left to the
  // caller's password check.
  if (!got && line.empty()) return std::nullopt;
  // Input with CRLF line ends leaves "secret\r" after getline; one carriage return is dropped so
  // that it does not become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The account of `name`, or a line on standard error.
std::optional<Account> NamedAccount(Accounts& accounts, const std::string& name) {
  auto account = accounts.Find(name, nullptr);
  // Fail's code is dropped here: the message is already out, so callers return kExitFailure
  // without printing a second line.
  if (!account) Fail(kExitFailure, "there is no player " + name);
  return account;
}

// The accounts the settings name, for one command.
std::unique_ptr<Accounts> OpenAccounts(const Settings& settings, std::string* error) {
  AccountStore store;
  if (!OpenAccountStore(settings.accounts, settings.dataDir, &store, error)) return nullptr;
  // Only the accounts leave this function; the rest of the local store ends with it. SetOperator
  // also needs the operators, so it opens the store itself.
  return std::move(store.accounts);
}

}  // namespace

int Fail(int code, const std::string& line) {
  // The text goes in as an argument, not as the format, so a percent sign in a name or path prints
  // as itself.
  std::fprintf(stderr, "slotroom: %s\n", line.c_str());
  return code;
}

int AddUser(const Settings& settings, const std::string& name) {
  // Checked before the store is opened, so a bad name is a usage error (2) that leaves the data
  // directory untouched.
  if (const auto problem = Accounts::NameProblem(name)) {
    return Fail(kExitUsage, EscapeControl(std::string(Accounts::kNameRule) + ", not " + *problem));
  }
  std::string error;
  auto accounts = OpenAccounts(settings, &error);
  if (!accounts) return Fail(kExitFailure, error);
  // Spares the prompt and the hash for a name already in use. Add can still answer kTaken below,
  // when another process takes the name while the password is being typed.
  if (accounts->NameTaken(name)) {
    return Fail(kExitFailure, "the name " + EscapeControl(name) + " is taken");
  }
  const auto password = ReadPassword();
  if (!password || !Accounts::ValidPassword(*password)) {
    return Fail(kExitUsage, "a password of 6 to 1024 characters is needed on standard input");
  }
  const auto hash = HashPool::HashNow(*password, settings.pwHash);
  if (!hash) return Fail(kExitFailure, "not enough memory to hash the password");
  Account added;
  switch (accounts->Add(name, *hash, &added)) {
    case Accounts::AddResult::kAdded:
      std::printf("Added the player %s (id %d)\n", added.name.c_str(), added.id);
      return 0;
    case Accounts::AddResult::kTaken:
      return Fail(kExitFailure, "the name " + EscapeControl(name) + " is taken");
    case Accounts::AddResult::kFailed:
      break;
  }
  return Fail(kExitFailure, "cannot add the account: " + accounts->lastError());
}

int Passwd(const Settings& settings, const std::string& name) {
  std::string error;
  auto accounts = OpenAccounts(settings, &error);
  if (!accounts) return Fail(kExitFailure, error);
  const auto account = NamedAccount(*accounts, name);
  if (!account) return kExitFailure;
  const auto password = ReadPassword();
  if (!password || !Accounts::ValidPassword(*password)) {
    return Fail(kExitUsage, "a password of 6 to 1024 characters is needed on standard input");
  }
  const auto hash = HashPool::HashNow(*password, settings.pwHash);
  if (!hash) return Fail(kExitFailure, "not enough memory to hash the password");
  // The write goes by the id found before the prompt, not by the name as typed.
  if (!accounts->SetPassword(account->id, *hash)) {
    return Fail(kExitFailure, "cannot change the password: " + accounts->lastError());
  }
  std::printf("Changed the password of %s; every session of the account has ended\n",
              account->name.c_str());
  return 0;
}

int SetDisabled(const Settings& settings, const std::string& name, bool disabled) {
  std::string error;
  auto accounts = OpenAccounts(settings, &error);
  if (!accounts) return Fail(kExitFailure, error);
  const auto account = NamedAccount(*accounts, name);
  if (!account) return kExitFailure;
  if (!accounts->SetDisabled(account->id, disabled)) {
    return Fail(kExitFailure, "cannot change the account: " + accounts->lastError());
  }
  // Both formats take exactly one string, the name from the account record, so the single argument
  // serves either.
  std::printf(disabled ? "Disabled %s; every session of the account has ended\n"
                       : "Enabled %s\n",
              account->name.c_str());
  return 0;
}

int ListAccounts(const Settings& settings) {
  std::string error;
  auto accounts = OpenAccounts(settings, &error);
  if (!accounts) return Fail(kExitFailure, error);
  std::fputs(AccountsText(accounts->List()).c_str(), stdout);
  return 0;
}

int SetOperator(const Settings& settings, const std::string& name, bool remove) {
  std::string error;
  AccountStore store;
  if (!OpenAccountStore(settings.accounts, settings.dataDir, &store, &error)) {
    return Fail(kExitFailure, error);
  }
  if (!NamedAccount(*store.accounts, name)) return kExitFailure;
  CommandAnswer answer =
      OperatorCommand(*store.accounts, *store.operators, nullptr, name, remove, "command line");
  // Fail adds its own newline, so trailing ones are cut first: "text\n\n" is reported as one line
  // ending in one newline. The answer's status becomes the exit status as it is.
  if (answer.status != 0) {
    while (!answer.text.empty() && answer.text.back() == '\n') answer.text.pop_back();
    return Fail(answer.status, answer.text);
  }
  std::fputs(answer.text.c_str(), stdout);
  return 0;
}

int Backup(const Settings& settings, const fs::path& dest) {
  std::vector<BackupFile> files;
  std::string error;
  const auto screens = ResolveModulePath(settings.dataDir, settings.screenPath);
  if (!TakeBackup(settings.dataDir, *DownloadDir(settings), *screens / "SLOTS.DAT", dest, &files,
                  &error)) {
    return Fail(kExitFailure, "backup failed: " + error);
  }
  std::printf("Backed up %s to %s: %s\n", settings.dataDir.c_str(), dest.c_str(),
              DescribeBackup(files).c_str());
  return 0;
}

int Restore(const fs::path& source, const fs::path& dataDir,
            const std::set<std::string>& accepted) {
  RestoreReport report;
  std::string error;
  const bool restored = RestoreBackup(source, dataDir, accepted, &report, &error);
  // Printed before the result is looked at, so the operator sees the differing settings even when
  // the restore is refused.
  if (!report.settings.empty()) {
    std::printf("The settings of %s (here) beside the backup's (* where they differ):\n%s",
                dataDir.c_str(), DescribeSettings(report.settings).c_str());
  }
  if (!restored) return Fail(kExitFailure, "restore refused: " + EscapeControl(error));
  std::printf("Restored %s from %s: %s\n", dataDir.c_str(), source.c_str(),
              DescribeBackup(report.files).c_str());
  return 0;
}

}  // namespace slothost::room
