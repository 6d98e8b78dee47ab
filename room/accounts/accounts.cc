#include "room/accounts/sqlite_accounts.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "room/accounts/sqlite_statement.h"
#include "room/accounts/store_rows.h"
#include "room/accounts/wal_checkpointer.h"
#include "room/base/windows1252.h"

namespace slothost::room {
using store::Now;
using store::RandomToken;
using store::TokenDigest;
using store::kSessionSeconds;

std::unique_ptr<Accounts> Accounts::Open(const std::filesystem::path& path, std::string* error) {
  return SqliteAccounts::Open(path, error);
}

std::unique_ptr<SqliteAccounts> SqliteAccounts::Open(const std::filesystem::path& path,
                                                     std::string* error) {
  // The file and its journals (which SQLite makes with the file's mode) are their owner's
  // alone: they hold the password hashes and the unrevealed server seeds.
  if (const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
    fchmod(fd, 0600);
    close(fd);
  }
  for (const char* journal : {"-wal", "-shm", "-journal"}) {
    chmod((path.string() + journal).c_str(), 0600);
  }
  std::unique_ptr<SqliteAccounts> a(new SqliteAccounts);
  a->path_ = path;
  if (sqlite3_open_v2(path.c_str(), &a->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    *error = "cannot open " + path.string() + ": " +
             (a->db_ ? sqlite3_errmsg(a->db_) : "out of memory");
    return nullptr;
  }
  SetBusyWait(a->db_, kBusyTimeoutMs);
  // A page cache of 16 MiB (SQLite's default is 2): a room of thousands of players reads
  // their seed pairs on every spin.
  if (!a->Exec("PRAGMA journal_mode=WAL") || !a->Exec("PRAGMA synchronous=NORMAL") ||
      !a->Exec("PRAGMA cache_size=-16384") ||
      !a->Exec(("PRAGMA journal_size_limit=" + std::to_string(WalCheckpointer::kLogLimitBytes))
                   .c_str()) ||
      !a->Exec("CREATE TABLE IF NOT EXISTS accounts ("
               " id INTEGER PRIMARY KEY,"
               " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
               " hash TEXT NOT NULL,"
               " created INTEGER NOT NULL,"
               " folded TEXT)") ||
      !a->AddNameKeys() || !a->AddLookAlikeKeys() ||
      !a->Exec("CREATE TABLE IF NOT EXISTS sessions ("
               " digest TEXT PRIMARY KEY,"
               " account INTEGER NOT NULL REFERENCES accounts(id),"
               " expires INTEGER NOT NULL)") ||
      // Each login keeps only the account's newest sessions: found by account, not by a walk
      // of every account's sessions.
      !a->Exec("CREATE INDEX IF NOT EXISTS sessions_account ON sessions (account)") ||
      !a->Exec("CREATE TABLE IF NOT EXISTS devices ("
               " digest TEXT PRIMARY KEY,"
               " account INTEGER NOT NULL REFERENCES accounts(id),"
               " expires INTEGER NOT NULL)") ||
      !a->Exec("CREATE INDEX IF NOT EXISTS devices_account ON devices (account)") ||
      !a->Exec("CREATE TABLE IF NOT EXISTS refills ("
               " account INTEGER PRIMARY KEY REFERENCES accounts(id),"
               " at INTEGER NOT NULL)") ||
      // A pair's server seed stays here, as hex, until the pair is revealed; it must be
      // readable to derive the spins, so it is kept as the balances are.
      !a->Exec("CREATE TABLE IF NOT EXISTS seed_pairs ("
               " account INTEGER NOT NULL REFERENCES accounts(id),"
               " number INTEGER NOT NULL,"
               " server_seed TEXT NOT NULL,"
               " client_seed TEXT NOT NULL,"
               " nonce INTEGER NOT NULL,"
               " revealed INTEGER,"
               " PRIMARY KEY (account, number))") ||
      // The server seed committed for an account's next pair, with the client seed drawn
      // with it (the next pair's until the player sets one); secret until that pair ends.
      !a->Exec("CREATE TABLE IF NOT EXISTS next_seeds ("
               " account INTEGER PRIMARY KEY REFERENCES accounts(id),"
               " server_seed TEXT NOT NULL,"
               " client_seed TEXT NOT NULL)") ||
      // The carry of the meter that rooms before the slots kept, one for the file.
      !a->Exec("CREATE TABLE IF NOT EXISTS jackpot_carry ("
               " id INTEGER PRIMARY KEY CHECK (id = 0),"
               " carry INTEGER NOT NULL)") ||
      // The carries of the meter, in hundredths of a credit (game/economy.h): one for each
      // slot a room holds while it runs (SqliteAccounts::TakeCarrySlot).
      !a->Exec("CREATE TABLE IF NOT EXISTS jackpot_carries ("
               " slot INTEGER PRIMARY KEY,"
               " carry INTEGER NOT NULL)") ||
      // The history: spins, refills and credits by hand, in the order they were written.
      // `stops` is "s0,s1,s2" for a spin; `nonce` is null where a spin took none.
      !a->Exec("CREATE TABLE IF NOT EXISTS history ("
               " id INTEGER PRIMARY KEY,"
               " time INTEGER NOT NULL,"
               " account INTEGER NOT NULL,"
               " kind INTEGER NOT NULL,"
               " bet INTEGER NOT NULL,"
               " stops TEXT NOT NULL,"
               " win INTEGER NOT NULL,"
               " jackpot INTEGER NOT NULL,"
               " change INTEGER NOT NULL,"
               " credits INTEGER NOT NULL,"
               " nonce INTEGER)") ||
      !a->Exec("CREATE INDEX IF NOT EXISTS history_account ON history (account, id)") ||
      !a->Exec("CREATE INDEX IF NOT EXISTS history_time ON history (time)") ||
      !a->Exec("CREATE INDEX IF NOT EXISTS seed_pairs_revealed ON seed_pairs (revealed)")) {
    *error = "cannot set up " + path.string() + ": " + a->lastError_;
    return nullptr;
  }
  // Columns that later versions added, in one transaction so that two rooms opening one
  // file do not both add them.
  const bool added =
      a->Exec("BEGIN IMMEDIATE") &&
      (a->HasColumn("accounts", "disabled") ||
       a->Exec("ALTER TABLE accounts ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0")) &&
      (a->HasColumn("accounts", "last_login") ||
       a->Exec("ALTER TABLE accounts ADD COLUMN last_login INTEGER NOT NULL DEFAULT 0")) &&
      (a->HasColumn("seed_pairs", "share") ||
       a->Exec("ALTER TABLE seed_pairs ADD COLUMN share INTEGER")) &&
      (a->HasColumn("history", "pair") || a->Exec("ALTER TABLE history ADD COLUMN pair INTEGER")) &&
      (a->HasColumn("history", "meter_before") ||
       a->Exec("ALTER TABLE history ADD COLUMN meter_before INTEGER")) &&
      (a->HasColumn("history", "meter_after") ||
       a->Exec("ALTER TABLE history ADD COLUMN meter_after INTEGER")) &&
      a->Exec("INSERT OR IGNORE INTO jackpot_carries (slot, carry)"
              " SELECT 0, carry FROM jackpot_carry WHERE id = 0") &&
      a->Exec("COMMIT");
  if (!added) {
    *error = "cannot set up " + path.string() + ": " + a->lastError_;
    a->Exec("ROLLBACK");
    return nullptr;
  }
  if (!a->TakeCarrySlot(path)) {
    *error = "cannot take a slot of the meter's carry beside " + path.string() + ": " +
             a->lastError_;
    return nullptr;
  }
  Statement purge(a->db_, "DELETE FROM sessions WHERE expires < ?1");
  purge.Bind(1, Now());
  purge.Step();
  // Without it (a second connection cannot be opened) the room checkpoints as SQLite does.
  std::string unused;
  a->checkpointer_ = WalCheckpointer::Start(a->db_, path, &unused);
  return a;
}

std::unique_ptr<Accounts> SqliteAccounts::OpenAppender(std::string* error) {
  std::unique_ptr<SqliteAccounts> a(new SqliteAccounts);
  a->path_ = path_;
  if (sqlite3_open_v2(path_.c_str(), &a->db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *error = "cannot open " + path_.string() + ": " +
             (a->db_ ? sqlite3_errmsg(a->db_) : "out of memory");
    return nullptr;
  }
  SetBusyWait(a->db_, kBusyTimeoutMs);
  // This connection's own settings: a commit that does not sync, as this one's.
  if (!a->Exec("PRAGMA journal_mode=WAL") || !a->Exec("PRAGMA synchronous=NORMAL")) {
    *error = "cannot set up " + path_.string() + ": " + a->lastError_;
    return nullptr;
  }
  a->carrySlot_ = carrySlot_;
  if (checkpointer_) {
    checkpointer_->Watch(a->db_);
  } else {
    sqlite3_wal_autocheckpoint(a->db_, WalCheckpointer::kPages);
  }
  return a;
}

SqliteAccounts::~SqliteAccounts() {
  while (!spins_.held.empty()) GiveBackNonces(spins_.held.begin()->first);
  if (!spins_.carryStored) WriteCarry();
  if (carryLock_ >= 0) ::close(carryLock_);
  checkpointer_.reset();
  statements_.Clear();
  sqlite3_close(db_);
}

bool SqliteAccounts::TakeCarrySlot(const std::filesystem::path& path) {
  // A byte of the slots' file per slot, locked as an open-file-description lock: the kernel
  // gives it back when the process dies, and it conflicts with every other description.
  constexpr int kMostSlots = 4096;
  const std::string slots = path.string() + ".slots";
  carryLock_ = ::open(slots.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (carryLock_ < 0) {
    lastError_ = std::string("cannot open ") + slots + ": " + std::strerror(errno);
    return false;
  }
  for (int slot = 0; slot < kMostSlots; ++slot) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = slot;
    lock.l_len = 1;
    if (::fcntl(carryLock_, F_OFD_SETLK, &lock) == 0) {
      carrySlot_ = slot;
      Statement st(db_, statements_, "SELECT carry FROM jackpot_carries WHERE slot = ?1");
      st.Bind(1, int64_t{slot});
      if (st.Step() == SQLITE_ROW && st.Int(0) >= 0 && st.Int(0) < game::kCarryUnit) {
        spins_.carry = static_cast<int32_t>(st.Int(0));
      }
      return true;
    }
    if (errno != EAGAIN && errno != EACCES) {
      lastError_ = std::string("cannot lock ") + slots + ": " + std::strerror(errno);
      return false;
    }
  }
  lastError_ = "every slot is held";
  return false;
}

bool SqliteAccounts::WriteCarry() {
  Statement st(db_, statements_,
               "INSERT OR REPLACE INTO jackpot_carries (slot, carry) VALUES (?1, ?2)");
  st.Bind(1, int64_t{carrySlot_});
  st.Bind(2, int64_t{spins_.carry});
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool SqliteAccounts::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    lastError_ = message ? message : "error";
    sqlite3_free(message);
    return false;
  }
  return true;
}

// Names are unique by their key (NameKey: case folded by the module's pairs), kept in the
// column `folded`. A file of an earlier room lacks the column; its names, all ASCII, get
// their keys here, in one transaction so that two rooms on one file do not both add it.
bool SqliteAccounts::AddNameKeys() {
  sqlite3_create_function(
      db_, "name_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      [](sqlite3_context* context, int, sqlite3_value** argv) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        const std::string key = NameKey(text ? text : "");
        sqlite3_result_text(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      },
      nullptr, nullptr);
  if (!Exec("BEGIN IMMEDIATE")) return false;
  bool hasColumn = false;
  {
    Statement st(db_, statements_,
                 "SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'folded'");
    hasColumn = st.Step() == SQLITE_ROW;
  }
  const bool ok = (hasColumn || Exec("ALTER TABLE accounts ADD COLUMN folded TEXT")) &&
                  Exec("UPDATE accounts SET folded = name_key(name) WHERE folded IS NULL") &&
                  Exec("CREATE UNIQUE INDEX IF NOT EXISTS accounts_folded ON accounts (folded)");
  if (!ok) {
    Exec("ROLLBACK");
    return false;
  }
  return Exec("COMMIT");
}

// A name's look-alike key (LookAlikeKey), kept in the column `likeness`: indexed, not unique,
// since two accounts made before the rule may share one. A file without the column gets it
// here, as AddNameKeys does.
bool SqliteAccounts::AddLookAlikeKeys() {
  sqlite3_create_function(
      db_, "look_alike_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      [](sqlite3_context* context, int, sqlite3_value** argv) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        const std::string key = LookAlikeKey(text ? text : "");
        sqlite3_result_text(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      },
      nullptr, nullptr);
  if (!Exec("BEGIN IMMEDIATE")) return false;
  const bool ok =
      (HasColumn("accounts", "likeness") || Exec("ALTER TABLE accounts ADD COLUMN likeness TEXT")) &&
      Exec("UPDATE accounts SET likeness = look_alike_key(name) WHERE likeness IS NULL") &&
      Exec("CREATE INDEX IF NOT EXISTS accounts_likeness ON accounts (likeness)");
  if (!ok) {
    Exec("ROLLBACK");
    return false;
  }
  return Exec("COMMIT");
}

bool SqliteAccounts::HasColumn(const char* table, const char* column) {
  Statement st(db_, statements_, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  st.Bind(1, std::string_view(table));
  st.Bind(2, std::string_view(column));
  return st.Step() == SQLITE_ROW;
}

std::optional<std::string> Accounts::NameProblem(std::string_view name) {
  bool exact = false;
  const std::string text = ToWindows1252(name, &exact);
  if (!exact) return "a character outside Windows-1252";
  if (text.empty()) return "empty";
  if (text.size() > 40) return "longer than 40 characters";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Controls, and what renders as nothing or as a blank that is not a space.
    if (c < 0x20 || c == 0x7f || c == 0x81 || c == 0x8d || c == 0x8f || c == 0x90 ||
        c == 0x9d || c == 0xa0 || c == 0xad) {
      return "an invisible or control character";
    }
    if (c == ' ' && (i == 0 || i + 1 == text.size())) return "a space at an end";
    if (c == ' ' && text[i + 1] == ' ') return "a run of spaces";
  }
  return std::nullopt;
}

bool Accounts::PossibleName(std::string_view name) {
  bool exact = false;
  const std::string text = ToWindows1252(name, &exact);
  if (!exact || text.empty() || text.size() > 40) return false;
  const auto blank = [](char c) { return c == ' ' || c == '\xa0'; };
  if (blank(text.front()) || blank(text.back())) return false;
  return std::none_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

bool Accounts::ValidPassword(std::string_view password) {
  return password.size() >= 6 && password.size() <= 1024;
}

Accounts::AddResult SqliteAccounts::Add(std::string_view name, std::string_view passwordHash,
                                  Account* added) {
  // One statement: the look-alike test and the insert see one state of the table, whatever
  // another room on the file adds meanwhile.
  Statement st(db_, statements_,
               "INSERT INTO accounts (name, hash, created, folded, likeness)"
               " SELECT ?1, ?2, ?3, ?4, ?5"
               " WHERE NOT EXISTS (SELECT 1 FROM accounts WHERE likeness = ?5)");
  const std::string likeness = LookAlikeKey(name);
  st.Bind(1, name);
  st.Bind(2, passwordHash);
  st.Bind(3, Now());
  st.Bind(4, NameKey(name));
  st.Bind(5, std::string_view(likeness));
  const int rc = st.Step();
  if (rc == SQLITE_DONE && sqlite3_changes(db_) == 0) return AddResult::kTaken;
  if (rc == SQLITE_CONSTRAINT) return AddResult::kTaken;
  if (rc != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return AddResult::kFailed;
  }
  const int64_t id = sqlite3_last_insert_rowid(db_);
  if (id <= 0 || id > INT32_MAX) {
    lastError_ = "account id out of range";
    return AddResult::kFailed;
  }
  added->id = static_cast<int32_t>(id);
  added->name = std::string(name);
  return AddResult::kAdded;
}

std::optional<Account> SqliteAccounts::Find(std::string_view name, std::string* passwordHash) {
  Statement st(db_, statements_, "SELECT id, name, hash, disabled FROM accounts WHERE folded = ?1");
  st.Bind(1, NameKey(name));
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  if (passwordHash) *passwordHash = st.Text(2);
  return Account{static_cast<int32_t>(st.Int(0)), st.Text(1), st.Int(3) != 0};
}

bool SqliteAccounts::NameTaken(std::string_view name) {
  Statement st(db_, statements_,
               "SELECT 1 FROM accounts WHERE folded = ?1 OR likeness = ?2 LIMIT 1");
  st.Bind(1, NameKey(name));
  st.Bind(2, LookAlikeKey(name));
  return st.Step() == SQLITE_ROW;
}

std::optional<Account> SqliteAccounts::FindById(int32_t id) {
  Statement st(db_, statements_, "SELECT id, name, disabled FROM accounts WHERE id = ?1");
  st.Bind(1, int64_t{id});
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  return Account{static_cast<int32_t>(st.Int(0)), st.Text(1), st.Int(2) != 0};
}

std::vector<AccountInfo> SqliteAccounts::List() {
  std::vector<AccountInfo> list;
  Statement st(db_, statements_,
               "SELECT id, name, disabled, created, last_login FROM accounts ORDER BY id");
  while (st.Step() == SQLITE_ROW) {
    list.push_back(AccountInfo{
        Account{static_cast<int32_t>(st.Int(0)), st.Text(1), st.Int(2) != 0}, st.Int(3),
        st.Int(4)});
  }
  return list;
}

bool SqliteAccounts::EndSessionsOf(int32_t accountId) {
  Statement st(db_, statements_, "DELETE FROM sessions WHERE account = ?1");
  st.Bind(1, int64_t{accountId});
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

bool SqliteAccounts::SetPassword(int32_t accountId, std::string_view passwordHash) {
  Statement st(db_, statements_, "UPDATE accounts SET hash = ?2 WHERE id = ?1");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, passwordHash);
  return ChangeOneRow(db_, st, "no such account", lastError_) && EndSessionsOf(accountId);
}

bool SqliteAccounts::SetDisabled(int32_t accountId, bool disabled) {
  Statement st(db_, statements_, "UPDATE accounts SET disabled = ?2 WHERE id = ?1");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, int64_t{disabled ? 1 : 0});
  return ChangeOneRow(db_, st, "no such account", lastError_) && (!disabled || EndSessionsOf(accountId));
}

std::string SqliteAccounts::NewSession(int32_t accountId, std::vector<std::string>* ended) {
  const std::string token = RandomToken();
  Statement st(db_, statements_,
               "INSERT INTO sessions (digest, account, expires) VALUES (?1, ?2, ?3)");
  st.Bind(1, TokenDigest(token));
  st.Bind(2, int64_t{accountId});
  st.Bind(3, Now() + kSessionSeconds);
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return {};
  }
  Statement seen(db_, statements_, "UPDATE accounts SET last_login = ?2 WHERE id = ?1");
  seen.Bind(1, int64_t{accountId});
  seen.Bind(2, Now());
  seen.Step();
  // Rows are numbered in the order they were added: the newest sessions stay.
  Statement drop(db_, statements_,
                 "DELETE FROM sessions WHERE account = ?1 AND rowid NOT IN"
                 " (SELECT rowid FROM sessions WHERE account = ?1 ORDER BY rowid DESC LIMIT ?2)"
                 " RETURNING digest");
  drop.Bind(1, int64_t{accountId});
  drop.Bind(2, int64_t{kMaxSessionsPerAccount});
  while (drop.Step() == SQLITE_ROW) {
    if (ended != nullptr) ended->push_back(drop.Text(0));
  }
  return token;
}

std::string SqliteAccounts::NewDevice(int32_t accountId) {
  const std::string token = RandomToken();
  Statement st(db_, statements_,
               "INSERT INTO devices (digest, account, expires) VALUES (?1, ?2, ?3)");
  st.Bind(1, TokenDigest(token));
  st.Bind(2, int64_t{accountId});
  st.Bind(3, Now() + kDeviceSeconds);
  st.Step();
  Statement drop(db_, statements_,
                 "DELETE FROM devices WHERE account = ?1 AND (expires < ?3 OR rowid NOT IN"
                 " (SELECT rowid FROM devices WHERE account = ?1 ORDER BY rowid DESC LIMIT ?2))");
  drop.Bind(1, int64_t{accountId});
  drop.Bind(2, int64_t{kMaxDevicesPerAccount});
  drop.Bind(3, Now());
  drop.Step();
  return token;
}

bool SqliteAccounts::IsDeviceOf(std::string_view token, int32_t accountId) {
  if (token.size() != 64) return false;
  Statement st(db_, statements_,
               "SELECT 1 FROM devices WHERE digest = ?1 AND account = ?2 AND expires >= ?3");
  st.Bind(1, TokenDigest(token));
  st.Bind(2, int64_t{accountId});
  st.Bind(3, Now());
  return st.Step() == SQLITE_ROW;
}

std::optional<Account> SqliteAccounts::SessionAccount(std::string_view token) {
  if (token.size() != 64) return std::nullopt;
  Statement st(db_, statements_,
               "SELECT a.id, a.name FROM sessions s JOIN accounts a ON a.id = s.account"
               " WHERE s.digest = ?1 AND s.expires >= ?2 AND a.disabled = 0");
  std::string digest = TokenDigest(token);
  st.Bind(1, digest);
  st.Bind(2, Now());
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  return Account{static_cast<int32_t>(st.Int(0)), st.Text(1), false, std::move(digest)};
}

void SqliteAccounts::EndSession(std::string_view token) {
  Statement st(db_, statements_, "DELETE FROM sessions WHERE digest = ?1");
  st.Bind(1, TokenDigest(token));
  st.Step();
}

std::optional<int64_t> SqliteAccounts::LastRefill(int32_t accountId) {
  Statement st(db_, statements_, "SELECT at FROM refills WHERE account = ?1");
  st.Bind(1, int64_t{accountId});
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  return st.Int(0);
}

bool SqliteAccounts::SetLastRefill(int32_t accountId, int64_t when) {
  Statement st(db_, statements_,
               "INSERT INTO refills (account, at) VALUES (?1, ?2)"
               " ON CONFLICT(account) DO UPDATE SET at = excluded.at");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, when);
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

}  // namespace slothost::room
