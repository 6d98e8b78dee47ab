/*
 * Turns operator commands into changes to accounts, balances, operator rights and backups, and
 * each outcome into printable text with a status. Commands about a player resolve the typed name
 * through Accounts::Find and use the account's id from there on. State is stored first; closing
 * connections, logging and the answer follow, so a failed store returns before them. A credit goes
 * from CreditCommand to CreditAccount, which tries the running room and falls back to
 * CreditScoreFile under the player's lease. Log lines take the text as built, while the answers
 * pass names through EscapeControl.
 */
#include "room/operator/operator_commands.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>

#include "platform/platform.h"
#include "room/accounts/hash_pool.h"
#include "room/accounts/history_json.h"
#include "room/accounts/operator_records.h"
#include "room/accounts/spin_history.h"
#include "room/base/windows1252.h"
#include "room/operator/backup.h"
#include "room/play/room.h"

namespace slothost::room {

// Second 0 gives "1970-01-01 00:00:00Z". gmtime_r fills the local struct rather than a shared one,
// and the 20 characters of a four-digit year fit the buffer with room to spare.
std::string UtcTimeText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &utc);
  return text;
}

std::string AccountsText(const std::vector<AccountInfo>& accounts) {
  std::string text;
  // The first account of each look-alike key, by id: a later one that renders alike is
  // marked, as is a name made before the rule that breaks it.
  std::map<std::string, const Account*> firstLike;
  // The loop must bind by reference: firstLike keeps pointers to these accounts, and pointers into
  // a per-iteration copy would dangle on the next pass.
  for (const AccountInfo& a : accounts) {
    char id[16];
    // Pads the id to six places so that names line up. The longest int, 11 characters, still fits
    // with the space and the terminator.
    std::snprintf(id, sizeof id, "%6d ", a.account.id);
    std::string marks;
    if (const auto problem = Accounts::NameProblem(a.account.name)) {
      marks += "  name breaks the rule: " + *problem;
    }
    // emplace leaves an existing entry alone and returns it, so with three alike names the second
    // and the third are both marked as looking like the first.
    const auto [first, inserted] = firstLike.emplace(LookAlikeKey(a.account.name), &a.account);
    if (!inserted) marks += "  looks like " + EscapeControl(first->second->name);
    text += id + EscapeControl(a.account.name) + (a.account.disabled ? "  disabled" : "") +
            "  created " + UtcTimeText(a.created) + "  last login " +
            (a.lastLogin > 0 ? UtcTimeText(a.lastLogin) : std::string("never")) + marks + "\n";
  }
  text += std::to_string(accounts.size()) + (accounts.size() == 1 ? " account\n" : " accounts\n");
  return text;
}

// from_chars takes a minus but no plus, hence the skipped '+'. It must also consume the whole
// text: "+500" gives 500, while "12x" stops at the x and is refused, as is empty text. Parsing
// into 64 bits lets 2147483648 be read and then rejected by the range check. Zero is accepted.
std::optional<int64_t> ParseCreditAmount(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin != end && *begin == '+') ++begin;
  int64_t value = 0;
  const auto [at, error] = std::from_chars(begin, end, value);
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (begin == end || error != std::errc() || at != end || value > kMax || value < -kMax) {
    return std::nullopt;
  }
  return value;
}

CreditResult CreditScoreFile(const std::filesystem::path& scoreFile, int32_t id, int64_t amount,
                             CreditChange* change, std::string* error) {
  platform::OFSTRUCT of{};
  // Opened for reading and writing without denying others, so that a room which has the same file
  // open can go on using it.
  const platform::HFILE file = platform::OpenFile(
      scoreFile.c_str(), &of, platform::OF_READWRITE | platform::OF_SHARE_DENY_NONE);
  if (file == platform::HFILE_ERROR) {
    *error = "cannot open " + scoreFile.string() + ": " + platform::ErrorText(of.nErrCode);
    return CreditResult::kFailed;
  }
  const CreditResult result = CreditScoreRecord(file, id, amount, change);
  // The error text is built before the file is closed, because closing could replace the last
  // error. kNoRecord passes through with `error` untouched, so callers must word that case
  // themselves.
  if (result == CreditResult::kFailed) {
    *error = "cannot change " + scoreFile.string() + ": " +
             platform::ErrorText(platform::LastError());
  }
  platform::_lclose(file);
  return result;
}

namespace {

CommandAnswer NoPlayer(const std::string& name) {
  return {"There is no player " + EscapeControl(name) + "\n", kCommandFailed};
}

std::string Closed(size_t connections) {
  return std::to_string(connections) + (connections == 1 ? " connection" : " connections") +
         " closed";
}

}  // namespace

CommandAnswer PasswdCommand(OperatorTargets& t, const std::string& name,
                            const std::optional<std::string>& password) {
  const auto account = t.accounts.Find(name, nullptr);
  if (!account) return NoPlayer(name);
  if (!password || !Accounts::ValidPassword(*password)) {
    return {"The password is unchanged: a password has 6 to 1024 characters\n", kCommandBadInput};
  }
  // A missing hash short-circuits the test, so SetPassword is not called and lastError, which
  // would then describe something else, is not quoted.
  const auto hash = HashPool::HashNow(*password, t.settings.pwHash);
  if (!hash || !t.accounts.SetPassword(account->id, *hash)) {
    return {"Cannot change the password: " +
                (hash ? t.accounts.lastError() : std::string("out of memory")) + "\n",
            kCommandFailed};
  }
  // Connections are closed after the new hash is stored: a client that reconnects at once meets
  // the new password, and a failed store disconnects nobody.
  const size_t closed = t.room.operatorActions().CloseAccount(account->id, "Your password was changed");
  const std::string line =
      "Operator changed the password of " + account->name + ": sessions ended, " + Closed(closed);
  t.log.Room(line);
  return {EscapeControl(line) + "\n"};
}

CommandAnswer SetDisabledCommand(OperatorTargets& t, const std::string& name, bool disabled) {
  const auto account = t.accounts.Find(name, nullptr);
  if (!account) return NoPlayer(name);
  // The flag is stored before the connections are closed, so a player who is cut off finds the
  // account already disabled on returning. Enabling has nothing to close.
  if (!t.accounts.SetDisabled(account->id, disabled)) {
    return {"Cannot change the account: " + t.accounts.lastError() + "\n", kCommandFailed};
  }
  std::string line = "Operator enabled " + account->name;
  if (disabled) {
    const size_t closed = t.room.operatorActions().CloseAccount(account->id, "Your account is disabled");
    line = "Operator disabled " + account->name + ": sessions ended, " + Closed(closed);
  }
  t.log.Room(line);
  return {EscapeControl(line) + "\n"};
}

// An empty CreditInRoom answer means the balance is not held here, and the score file is tried
// instead. A balance held here but not stored ends the attempt: going on to the file could apply
// the amount twice.
std::optional<Credit> CreditAccount(OperatorTargets& t, const Account& account, int64_t amount,
                                    const std::string& how, std::string* line) {
  Credit done;
  if (const auto credited = t.room.operatorActions().CreditInRoom(account.id, amount)) {
    if (!credited->stored) {
      t.log.Room("Operator credit of " + account.name +
                 " failed: the score file did not take the balance");
      *line = "The credits are unchanged: the score file could not be written";
      return std::nullopt;
    }
    done = {credited->before, credited->after, true};
  } else {
    // A player in another room: that room holds the balance and would write it back.
    lease::PlayerLease held;
    // `held` is declared outside this block so that it lives until the score file has been
    // changed. Without a lease file the write goes ahead directly; with one, kTaken alone leads on
    // to it.
    if (lease::LeaseFile* leases = t.room.leases()) {
      std::string error;
      switch (leases->Take(account.id, &held, &error)) {
        case lease::LeaseFile::Result::kTaken:
          break;
        case lease::LeaseFile::Result::kHeld:
          *line = account.name + " is playing in a room: credit them from that room's console";
          return std::nullopt;
        case lease::LeaseFile::Result::kFailed:
          *line = "The credits are unchanged: " + error;
          return std::nullopt;
      }
    }
    CreditChange change;
    std::string error;
    switch (CreditScoreFile(t.scoreFile, account.id, amount, &change, &error)) {
      case CreditResult::kChanged:
        done = {change.before, change.after, false};
        break;
      case CreditResult::kNoRecord:
        *line = account.name + " has not played yet: no credits to change";
        return std::nullopt;
      case CreditResult::kFailed:
        t.log.Room("Operator credit of " + account.name + " failed: " + error);
        *line = "The credits are unchanged: " + error;
        return std::nullopt;
    }
  }
  *line = "Operator credit of " + account.name + ": " + std::to_string(done.before) + " -> " +
          std::to_string(done.after) + " credits (" + how +
          (done.inRoom ? ", in the room)" : ", in the score file)");
  // Logged before the history is touched, so the operator's log has the credit even when the
  // history cannot be flushed.
  t.log.Room(*line);
  if (t.history != nullptr) {
    HistoryEntry entry;
    entry.accountId = account.id;
    entry.kind = HistoryEntry::Kind::kCredit;
    // Taken from the two balances, not from the requested amount, so the entry matches what really
    // moved: 100 to 600 records 500. The widening matters because the difference of two 32-bit
    // values may not fit in 32 bits.
    entry.change = int64_t{done.after} - done.before;
    entry.credits = done.after;
    t.history->Record(entry);
    // The line is the credit's answer: it is given once the history holds the credit.
    if (!t.history->Flush()) {
      *line += "; the history could not record it yet: it is kept and written when it can";
    }
  }
  // A failed flush still returns the change, since the balance has already moved; the caller
  // learns of the delay from `line`.
  return done;
}

// The amount is checked before the name, so a malformed amount is answered as bad input even for
// an unknown player. The typed text is passed on as `how`: "+500" on a balance of 1000 logs "1000
// -> 1500 credits (+500, ...)".
CommandAnswer CreditCommand(OperatorTargets& t, const std::string& name,
                            const std::string& amountText) {
  const std::optional<int64_t> amount = ParseCreditAmount(amountText);
  if (!amount) {
    return {"An amount is a whole number of credits, such as 500 or -200\n", kCommandBadInput};
  }
  const auto account = t.accounts.Find(name, nullptr);
  if (!account) return NoPlayer(name);
  std::string line;
  const bool done = CreditAccount(t, *account, *amount, amountText, &line).has_value();
  return {EscapeControl(line) + "\n", done ? 0 : kCommandFailed};
}

CommandAnswer HistoryCommand(OperatorTargets& t, const std::string& name,
                             const std::string& countText) {
  int count = 20;
  if (!countText.empty()) {
    // The whole text must be a number: "20x" leaves `at` short of the end, and a value too large
    // for int sets `error`. A leading plus is refused too.
    const auto [at, error] =
        std::from_chars(countText.data(), countText.data() + countText.size(), count);
    if (error != std::errc() || at != countText.data() + countText.size() || count < 1 ||
        count > kMostHistory) {
      return {"A count of entries is a whole number from 1 to " + std::to_string(kMostHistory) +
                  "\n",
              kCommandBadInput};
    }
  }
  const auto account = t.accounts.Find(name, nullptr);
  if (!account) return NoPlayer(name);
  if (t.history == nullptr) return {"This room keeps no history\n", kCommandFailed};
  const std::vector<HistoryEntry> entries = t.history->Recent(account->id, count);
  const size_t n = entries.size();
  return {HistoryText(entries) + std::to_string(n) + (n == 1 ? " entry" : " entries") + " of " +
          EscapeControl(account->name) + ", the latest first\n"};
}

CommandAnswer OperatorCommand(Accounts& accounts, OperatorRecords& operators, OperatorLog* log,
                              const std::string& name, bool remove, const std::string& where) {
  const auto account = accounts.Find(name, nullptr);
  if (!account) return NoPlayer(name);
  // A lambda, so that lastError is read after the call that failed and not before it.
  const auto cannot = [&operators] {
    return CommandAnswer{"Cannot change the operators: " + operators.lastError() + "\n",
                         kCommandFailed};
  };
  bool changed = false;
  if (remove) {
    if (!operators.Revoke(account->id, &changed)) return cannot();
  } else {
    // Revoke reports whether anything changed but Grant does not, so this must be asked before
    // granting; afterwards the answer would be yes for everyone.
    changed = !operators.IsOperator(account->id);
    if (!operators.Grant(account->id)) return cannot();
  }
  // A request that changes nothing succeeds with status 0 and leaves no audit entry or log line.
  if (!changed) {
    return {EscapeControl(account->name) + (remove ? " is no operator\n" : " is an operator already\n")};
  }
  const std::string line = remove ? account->name + " is no longer an operator"
                                  : account->name + " is now an operator";
  AuditEntry entry;
  // No operator's account stands behind a command given here, so the place it came from fills both
  // the name and the address.
  entry.operatorName = where;
  entry.action = remove ? "operator removed" : "operator added";
  entry.target = account->name;
  entry.detail = line;
  entry.address = where;
  // The grant or removal is already stored and is not undone here, so the answer states both the
  // change and the audit failure.
  if (!operators.Audit(entry)) {
    return {EscapeControl(line) + ", but the audit log cannot be written: " +
                operators.lastError() + "\n",
            kCommandFailed};
  }
  if (log != nullptr) log->Room("Operator: " + line);
  return {EscapeControl(line) + "\n"};
}

CommandAnswer BackupCommand(OperatorTargets& t, const std::string& dir) {
  // Joining paths this way lets an absolute `dir` replace the data directory: with "/data", "b1"
  // becomes "/data/b1" but "/mnt/b1" stays as it is.
  const std::filesystem::path dest = t.settings.dataDir / dir;
  std::vector<BackupFile> files;
  std::string error;
  const auto downloads = DownloadDir(t.settings);
  // When no download directory is given, the data directory is passed in its place.
  if (!TakeBackup(t.settings.dataDir, downloads ? *downloads : t.settings.dataDir, t.scoreFile,
                  dest, &files, &error)) {
    t.log.Room("Operator backup to " + dest.string() + " failed: " + error);
    return {"Backup failed: " + EscapeControl(error) + "\n", kCommandFailed};
  }
  const std::string line = "Operator backup to " + dest.string() + ": " + DescribeBackup(files);
  t.log.Room(line);
  return {EscapeControl(line) + "\n"};
}

}  // namespace slothost::room
