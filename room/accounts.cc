/*
 * Stores accounts, login sessions, refill times, seed pairs and play history in one SQLite file
 * that several rooms may have open at once. Open must succeed first: it creates or upgrades the
 * tables and hands out the object that owns the connection. The methods then run prepared
 * statements on that connection. Changes that read before they write, or write several rows that
 * belong together, run inside BEGIN IMMEDIATE, which takes the write lock up front and so keeps
 * other connections from writing in between. Many failures leave their reason in lastError_, which
 * is not cleared by a later success.
 */
#include "room/accounts.h"

#include <sodium.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>

#include "room/windows1252.h"

namespace slothost::room {
namespace {

// 30 days, or 2,592,000 seconds, counted from the login. SessionAccount does not extend it, so a
// session in daily use ends then too.
constexpr int64_t kSessionSeconds = 30LL * 24 * 3600;
// How long a statement waits for a lock another connection (another room, a backup) holds.
constexpr int kBusyTimeoutMs = 5000;

// Whole seconds of the system clock, the unit of `created`, `last_login` and `expires`. The
// history's times are in milliseconds and come from the caller.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  // SQL that does not compile leaves stmt_ null. Binding to a null statement is refused by SQLite
  // without harm, Step then returns SQLITE_ERROR, and finalizing null does nothing, so callers
  // need to check just the result of Step.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  // Parameters count from 1, while the columns read below count from 0. SQLITE_TRANSIENT makes
  // SQLite copy the text at once, so a temporary such as TokenDigest(token) may be bound although
  // it is gone before Step runs.
  void Bind(int i, std::string_view text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void BindNull(int i) { sqlite3_bind_null(stmt_, i); }
  // Needed where 0 is a valid value, since Int reads NULL as 0. Ask it before reading the column,
  // because a read that converts the value can blur its type.
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  // Readies the statement for another run. sqlite3_reset alone keeps the old bindings; clearing
  // them turns a parameter that is not bound again into NULL instead of the previous row's value.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  // NULL becomes an empty string. The text is copied because SQLite's pointer lasts only until the
  // next step, reset or finalize.
  std::string Text(int col) {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Unkeyed 32-byte BLAKE2b hash of the token, in hex. The sessions table holds this digest and not
// the token, so reading the file does not yield a usable cookie. NewSession, SessionAccount and
// EndSession must derive it alike or no session is found.
std::string TokenDigest(std::string_view token) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  // 32 bytes make 64 hex digits, plus the terminating zero that sodium_bin2hex writes.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Runs an UPDATE that must change exactly one row; otherwise `error` says why (`notChanged`
// when no row matched).
bool ChangeOneRow(sqlite3* db, Statement& st, const char* notChanged, std::string& error) {
  if (st.Step() != SQLITE_DONE) {
    error = sqlite3_errmsg(db);
    return false;
  }
  // SQLite counts the rows an UPDATE matched, even when the new value equals the old one, so
  // disabling an account that is already disabled still passes. The count belongs to the latest
  // change on the connection and must be read before another statement runs.
  if (sqlite3_changes(db) != 1) {
    error = notChanged;
    return false;
  }
  return true;
}

}  // namespace

// Returns null with `*error` filled when a step fails. The set-up steps are joined by ||, so the
// first failure stops the rest and its reason is still in lastError_. Their order matters:
// AddNameKeys alters the accounts table and therefore follows its creation.
std::unique_ptr<Accounts> Accounts::Open(const std::filesystem::path& path, std::string* error) {
  std::unique_ptr<Accounts> a(new Accounts);
  // SQLite usually hands back a connection even when opening fails. It is already in a->db_, so
  // the message can be read from it and the destructor closes it.
  if (sqlite3_open_v2(path.c_str(), &a->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    *error = "cannot open " + path.string() + ": " +
             (a->db_ ? sqlite3_errmsg(a->db_) : "out of memory");
    return nullptr;
  }
  // Set before the first statement, so that set-up also waits for a room that is busy with the
  // same file.
  sqlite3_busy_timeout(a->db_, kBusyTimeoutMs);
  if (!a->Exec("PRAGMA journal_mode=WAL") || !a->Exec("PRAGMA synchronous=NORMAL") ||
      !a->Exec("CREATE TABLE IF NOT EXISTS accounts ("
               " id INTEGER PRIMARY KEY,"
               " name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
               " hash TEXT NOT NULL,"
               " created INTEGER NOT NULL,"
               " folded TEXT)") ||
      !a->AddNameKeys() ||
      !a->Exec("CREATE TABLE IF NOT EXISTS sessions ("
               " digest TEXT PRIMARY KEY,"
               " account INTEGER NOT NULL REFERENCES accounts(id),"
               " expires INTEGER NOT NULL)") ||
      // Each login keeps only the account's newest sessions: found by account, not by a walk
      // of every account's sessions.
      !a->Exec("CREATE INDEX IF NOT EXISTS sessions_account ON sessions (account)") ||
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
      !a->Exec("CREATE INDEX IF NOT EXISTS history_time ON history (time)")) {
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
      a->Exec("COMMIT");
  if (!added) {
    *error = "cannot set up " + path.string() + ": " + a->lastError_;
    // Comes after `*error` is built: if BEGIN itself failed, there is no transaction to roll back,
    // and the failing ROLLBACK would replace the real reason in lastError_.
    a->Exec("ROLLBACK");
    return nullptr;
  }
  // Housekeeping, so its result is not checked: SessionAccount tests the expiry itself and refuses
  // a session left behind here. Both treat a session as alive through the second named in
  // `expires`.
  Statement purge(a->db_, "DELETE FROM sessions WHERE expires < ?1");
  purge.Bind(1, Now());
  purge.Step();
  return a;
}

Accounts::~Accounts() { sqlite3_close(db_); }

// For SQL without parameters or results. lastError_ changes on failure only, so it is meaningful
// right after a false return.
bool Accounts::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    lastError_ = message ? message : "error";
    // sqlite3_exec allocates the message and leaves it to the caller to free.
    sqlite3_free(message);
    return false;
  }
  return true;
}

// Names are unique by their key (NameKey: case folded by the module's pairs), kept in the
// column `folded`. A file of an earlier room lacks the column; its names, all ASCII, get
// their keys here, in one transaction so that two rooms on one file do not both add it.
bool Accounts::AddNameKeys() {
  // SQL functions belong to a connection, not to the file, so name_key is registered at each
  // opening, before the UPDATE below that calls it.
  sqlite3_create_function(
      db_, "name_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
      [](sqlite3_context* context, int, sqlite3_value** argv) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        // sqlite3_value_text gives null for an SQL NULL, which NameKey must not receive.
        const std::string key = NameKey(text ? text : "");
        sqlite3_result_text(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      },
      nullptr, nullptr);
  if (!Exec("BEGIN IMMEDIATE")) return false;
  bool hasColumn = false;
  {
    // The inner block finalizes this query before the table is altered, so no read of the schema
    // is still open on the connection.
    Statement st(db_, "SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'folded'");
    hasColumn = st.Step() == SQLITE_ROW;
  }
  // Column, keys, then index: a unique index lets any number of NULLs through, so rows without a
  // key would escape the check. If two stored names share a key, creating the index fails and the
  // whole step is undone. On a file that is already upgraded, nothing changes.
  const bool ok = (hasColumn || Exec("ALTER TABLE accounts ADD COLUMN folded TEXT")) &&
                  Exec("UPDATE accounts SET folded = name_key(name) WHERE folded IS NULL") &&
                  Exec("CREATE UNIQUE INDEX IF NOT EXISTS accounts_folded ON accounts (folded)");
  if (!ok) {
    Exec("ROLLBACK");
    return false;
  }
  return Exec("COMMIT");
}

bool Accounts::HasColumn(const char* table, const char* column) {
  Statement st(db_, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  st.Bind(1, std::string_view(table));
  st.Bind(2, std::string_view(column));
  return st.Step() == SQLITE_ROW;
}

// Measures and checks the name in Windows-1252, where a character is one byte: "é" counts once
// towards the 40, though it takes two bytes in UTF-8. A name that does not convert exactly is
// refused.
bool Accounts::ValidName(std::string_view name) {
  bool exact = false;
  const std::string text = ToWindows1252(name, &exact);
  if (!exact || text.empty() || text.size() > 40) return false;
  // A blank at either end (a space or a no-break space) would make two names look alike.
  const auto blank = [](char c) { return c == ' ' || c == '\xa0'; };
  if (blank(text.front()) || blank(text.back())) return false;
  for (char ch : text) {
    // Where char is signed, "é" (0xE9) would be negative and be taken for a control character
    // below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// The limits count bytes, not characters: three letters of two bytes each already reach 6.
bool Accounts::ValidPassword(std::string_view password) {
  return password.size() >= 6 && password.size() <= 1024;
}

Accounts::AddResult Accounts::Add(std::string_view name, std::string_view passwordHash,
                                  Account* added) {
  Statement st(db_,
               "INSERT INTO accounts (name, hash, created, folded) VALUES (?1, ?2, ?3, ?4)");
  st.Bind(1, name);
  st.Bind(2, passwordHash);
  st.Bind(3, Now());
  st.Bind(4, NameKey(name));
  const int rc = st.Step();
  // Either unique rule can trip here, the one on `name` or the one on `folded`. Leaving the
  // decision to the insert means that two rooms adding one name at the same moment cannot both
  // succeed.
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

// Looks up by the folded key, so the spelling typed may differ in case from the stored one, which
// is what the result carries. Disabled accounts are found as well; the caller must look at the
// flag. `passwordHash` may be null and stays untouched when nothing is found.
std::optional<Account> Accounts::Find(std::string_view name, std::string* passwordHash) {
  Statement st(db_, "SELECT id, name, hash, disabled FROM accounts WHERE folded = ?1");
  st.Bind(1, NameKey(name));
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  if (passwordHash) *passwordHash = st.Text(2);
  return Account{static_cast<int32_t>(st.Int(0)), st.Text(1), st.Int(3) != 0};
}

std::optional<Account> Accounts::FindById(int32_t id) {
  Statement st(db_, "SELECT id, name, disabled FROM accounts WHERE id = ?1");
  st.Bind(1, int64_t{id});
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  return Account{static_cast<int32_t>(st.Int(0)), st.Text(1), st.Int(2) != 0};
}

std::vector<AccountInfo> Accounts::List() {
  std::vector<AccountInfo> list;
  Statement st(db_, "SELECT id, name, disabled, created, last_login FROM accounts ORDER BY id");
  while (st.Step() == SQLITE_ROW) {
    list.push_back(AccountInfo{
        Account{static_cast<int32_t>(st.Int(0)), st.Text(1), st.Int(2) != 0}, st.Int(3),
        st.Int(4)});
  }
  return list;
}

// An account without sessions is a success, as deleting no rows still ends in SQLITE_DONE.
bool Accounts::EndSessionsOf(int32_t accountId) {
  Statement st(db_, "DELETE FROM sessions WHERE account = ?1");
  st.Bind(1, int64_t{accountId});
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

// Takes a finished hash, not the password. Sessions opened under the old password end too,
// including the one that asked for the change.
bool Accounts::SetPassword(int32_t accountId, std::string_view passwordHash) {
  Statement st(db_, "UPDATE accounts SET hash = ?2 WHERE id = ?1");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, passwordHash);
  return ChangeOneRow(db_, st, "no such account", lastError_) && EndSessionsOf(accountId);
}

bool Accounts::SetDisabled(int32_t accountId, bool disabled) {
  Statement st(db_, "UPDATE accounts SET disabled = ?2 WHERE id = ?1");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, int64_t{disabled ? 1 : 0});
  // Enabling leaves the sessions table alone; disabling also deletes the account's sessions, so
  // that enabling it later does not bring old logins back.
  return ChangeOneRow(db_, st, "no such account", lastError_) && (!disabled || EndSessionsOf(accountId));
}

// The token is 32 random bytes as 64 hex digits. The returned string is its one plain copy, since
// the table receives the digest.
std::string Accounts::NewSession(int32_t accountId) {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  const std::string token = hex;
  Statement st(db_, "INSERT INTO sessions (digest, account, expires) VALUES (?1, ?2, ?3)");
  st.Bind(1, TokenDigest(token));
  st.Bind(2, int64_t{accountId});
  st.Bind(3, Now() + kSessionSeconds);
  st.Step();
  Statement seen(db_, "UPDATE accounts SET last_login = ?2 WHERE id = ?1");
  seen.Bind(1, int64_t{accountId});
  seen.Bind(2, Now());
  seen.Step();
  // Rows are numbered in the order they were added: the newest sessions stay.
  Statement drop(db_,
                 "DELETE FROM sessions WHERE account = ?1 AND rowid NOT IN"
                 " (SELECT rowid FROM sessions WHERE account = ?1 ORDER BY rowid DESC LIMIT ?2)");
  // Runs after the insert so that the new session counts among the newest. With a cap of 3 and
  // sessions 1, 2 and 3 stored, adding 4 removes 1.
  drop.Bind(1, int64_t{accountId});
  drop.Bind(2, int64_t{kMaxSessionsPerAccount});
  drop.Step();
  return token;
}

std::optional<Account> Accounts::SessionAccount(std::string_view token) {
  // Tokens from NewSession have 64 characters, so another length, such as an absent cookie's empty
  // string, is turned away without a hash or a query.
  if (token.size() != 64) return std::nullopt;
  Statement st(db_,
               "SELECT a.id, a.name FROM sessions s JOIN accounts a ON a.id = s.account"
               " WHERE s.digest = ?1 AND s.expires >= ?2 AND a.disabled = 0");
  st.Bind(1, TokenDigest(token));
  st.Bind(2, Now());
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  // The flag for disabled is left at its default, as the query has already excluded disabled
  // accounts.
  return Account{static_cast<int32_t>(st.Int(0)), st.Text(1)};
}

void Accounts::EndSession(std::string_view token) {
  Statement st(db_, "DELETE FROM sessions WHERE digest = ?1");
  st.Bind(1, TokenDigest(token));
  st.Step();
}

std::optional<int64_t> Accounts::LastRefill(int32_t accountId) {
  Statement st(db_, "SELECT at FROM refills WHERE account = ?1");
  st.Bind(1, int64_t{accountId});
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  return st.Int(0);
}

// One row per account: the first refill inserts it, and later ones overwrite its time through the
// conflict clause.
bool Accounts::SetLastRefill(int32_t accountId, int64_t when) {
  Statement st(db_,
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

namespace {

// PairFrom reads these by position, so a change of order here needs the same change there.
constexpr const char* kPairColumns = "number, server_seed, client_seed, nonce, revealed";

// A row of kPairColumns from column 0; nullopt for a damaged row.
template <typename Row>
std::optional<SeedPair> PairFrom(Row& st) {
  SeedPair pair;
  pair.number = st.Int(0);
  const auto seed = game::SeedFromHex(st.Text(1));
  if (!seed) return std::nullopt;
  pair.serverSeed = *seed;
  pair.clientSeed = st.Text(2);
  // Cast to unsigned, a negative number would become a huge nonce, so the row counts as damaged.
  if (st.Int(3) < 0) return std::nullopt;
  pair.nonce = static_cast<uint64_t>(st.Int(3));
  // NULL reads as 0, which therefore stands for a pair not yet revealed.
  pair.revealedAt = st.Int(4);
  return pair;
}

}  // namespace

// The current pair is the highest-numbered one not revealed. An empty result can mean that there
// is none or that its row is damaged; the latter is noted in lastError_.
std::optional<SeedPair> Accounts::ReadCurrentPair(int32_t accountId) {
  const std::string sql = std::string("SELECT ") + kPairColumns +
                          " FROM seed_pairs WHERE account = ?1 AND revealed IS NULL"
                          " ORDER BY number DESC LIMIT 1";
  Statement st(db_, sql.c_str());
  st.Bind(1, int64_t{accountId});
  if (st.Step() != SQLITE_ROW) return std::nullopt;
  auto pair = PairFrom(st);
  if (!pair) lastError_ = "a damaged seed pair of account " + std::to_string(accountId);
  return pair;
}

// Leaves `revealed` out, so it is NULL and the new pair is the current one. The key (account,
// number) refuses a number that is already in use.
bool Accounts::InsertPair(int32_t accountId, const SeedPair& pair) {
  Statement st(db_,
               "INSERT INTO seed_pairs (account, number, server_seed, client_seed, nonce)"
               " VALUES (?1, ?2, ?3, ?4, ?5)");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, pair.number);
  st.Bind(3, game::SeedHex(pair.serverSeed));
  st.Bind(4, pair.clientSeed);
  st.Bind(5, static_cast<int64_t>(pair.nonce));
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

std::optional<SeedPair> Accounts::FindCurrentPair(int32_t accountId) {
  return ReadCurrentPair(accountId);
}

std::optional<SeedPair> Accounts::CurrentPair(int32_t accountId, game::SeedSource& seeds) {
  // The usual case needs no write lock. The read is repeated inside the transaction because
  // another room may have added the pair between this read and the lock.
  if (auto pair = ReadCurrentPair(accountId)) return pair;
  // Another room on the same file may make the first pair at the same time: the
  // transaction and the key keep one.
  if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
  std::optional<SeedPair> pair = ReadCurrentPair(accountId);
  if (!pair) {
    Statement count(db_, "SELECT COUNT(*) FROM seed_pairs WHERE account = ?1");
    count.Bind(1, int64_t{accountId});
    // Pairs are numbered from 0, so the count of existing rows is the next number: none gives 0.
    const int64_t number = count.Step() == SQLITE_ROW ? count.Int(0) : 0;
    const game::FreshPair fresh = seeds.NewPair(accountId, static_cast<uint64_t>(number));
    SeedPair made{number, fresh.serverSeed, fresh.clientSeed, 0, 0};
    if (InsertPair(accountId, made)) pair = made;
  }
  if (!pair || !Exec("COMMIT")) {
    // A transaction left open would make the next BEGIN on this connection fail.
    Exec("ROLLBACK");
    return std::nullopt;
  }
  return pair;
}

// Claims the nonce that the caller's copy holds, by raising the stored one only if it still equals
// that copy. With 7 in both, the row goes to 8 and the caller keeps 7 for its spin; a second
// caller also holding 7 matches no row and gets false, so a nonce is not used twice.
bool Accounts::TakeNonce(int32_t accountId, const SeedPair& pair) {
  if (pair.nonce >= game::kMaxNonce) {
    lastError_ = "the seed pair has no nonce left";
    return false;
  }
  Statement st(db_,
               "UPDATE seed_pairs SET nonce = nonce + 1 WHERE account = ?1 AND number = ?2"
               " AND nonce = ?3 AND revealed IS NULL");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, pair.number);
  st.Bind(3, static_cast<int64_t>(pair.nonce));
  return ChangeOneRow(db_, st, "the seed pair changed meanwhile", lastError_);
}

// Reveals the current pair and adds its successor in one transaction, so other connections see
// either the old state or the new one, never an account between pairs. Returns the old pair, now
// marked revealed. `*next` is written before the commit and counts only if a pair is returned.
std::optional<SeedPair> Accounts::RenewPair(int32_t accountId, game::SeedSource& seeds,
                                            const std::optional<std::string>& clientSeed,
                                            int64_t now, SeedPair* next) {
  if (!Exec("BEGIN IMMEDIATE")) return std::nullopt;
  std::optional<SeedPair> old = ReadCurrentPair(accountId);
  bool ok = old.has_value();
  if (!ok && lastError_.empty()) lastError_ = "no current seed pair";
  if (ok) {
    Statement st(db_, "UPDATE seed_pairs SET revealed = ?3 WHERE account = ?1 AND number = ?2");
    st.Bind(1, int64_t{accountId});
    st.Bind(2, old->number);
    st.Bind(3, now);
    ok = st.Step() == SQLITE_DONE;
    if (!ok) lastError_ = sqlite3_errmsg(db_);
    old->revealedAt = now;
  }
  if (ok) {
    // After pair 4 comes pair 5, with a fresh server seed and its nonce back at 0. Without a
    // client seed from the caller, the old one carries over.
    const game::FreshPair fresh = seeds.NewPair(accountId, static_cast<uint64_t>(old->number + 1));
    *next = SeedPair{old->number + 1, fresh.serverSeed, clientSeed.value_or(old->clientSeed), 0, 0};
    ok = InsertPair(accountId, *next);
  }
  if (!ok || !Exec("COMMIT")) {
    Exec("ROLLBACK");
    return std::nullopt;
  }
  return old;
}

// Newest first. Damaged rows are left out after the limit was applied, so fewer than `limit` pairs
// may come back even when more exist.
std::vector<SeedPair> Accounts::RevealedPairs(int32_t accountId, int limit) {
  const std::string sql = std::string("SELECT ") + kPairColumns +
                          " FROM seed_pairs WHERE account = ?1 AND revealed IS NOT NULL"
                          " ORDER BY number DESC LIMIT ?2";
  Statement st(db_, sql.c_str());
  st.Bind(1, int64_t{accountId});
  st.Bind(2, int64_t{limit});
  std::vector<SeedPair> pairs;
  while (st.Step() == SQLITE_ROW) {
    if (auto pair = PairFrom(st)) pairs.push_back(std::move(*pair));
  }
  return pairs;
}

namespace {

// For its life, the connection gives up at once on a lock another connection holds.
class NoWaiting {
 public:
  explicit NoWaiting(sqlite3* db) : db_(db) { sqlite3_busy_timeout(db_, 0); }
  // Sets the usual timeout rather than the one found at construction, so two of these must not
  // overlap: the inner one's end would bring the waiting back early.
  ~NoWaiting() { sqlite3_busy_timeout(db_, kBusyTimeoutMs); }
  NoWaiting(const NoWaiting&) = delete;
  NoWaiting& operator=(const NoWaiting&) = delete;

 private:
  sqlite3* db_;
};

std::string StopsText(const game::Stops& stops) {
  std::string text;
  for (size_t i = 0; i < stops.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(stops[i]);
  }
  return text;
}

// Reverses StopsText. For "3,10,7" it reads 3 and moves to position 2, reads 10 and moves to 5,
// then finds no comma and takes the rest, 7. Missing numbers stay 0, so the empty text of a refill
// gives all zeros.
game::Stops StopsFrom(const std::string& text) {
  game::Stops stops{};
  size_t at = 0;
  for (size_t i = 0; i < stops.size() && at < text.size(); ++i) {
    const size_t comma = text.find(',', at);
    stops[i] = std::atoi(text.substr(at, comma - at).c_str());
    at = comma == std::string::npos ? text.size() : comma + 1;
  }
  return stops;
}

}  // namespace

// Writes all entries or none. A lock held elsewhere makes BEGIN fail at once, and since `entries`
// is not changed, the caller can pass the same batch again later.
bool Accounts::AppendHistory(const std::vector<HistoryEntry>& entries) {
  if (entries.empty()) return true;
  const NoWaiting noWaiting(db_);
  if (!Exec("BEGIN IMMEDIATE")) return false;
  bool ok = true;
  {
    // One statement serves all the entries, and the inner block finalizes it before the
    // transaction ends.
    Statement st(db_,
                 "INSERT INTO history (time, account, kind, bet, stops, win, jackpot, change,"
                 " credits, nonce) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    ok = st.ok();
    for (size_t i = 0; ok && i < entries.size(); ++i) {
      const HistoryEntry& e = entries[i];
      st.Reset();
      st.Bind(1, e.timeMs);
      st.Bind(2, int64_t{e.accountId});
      // The enumerator's number goes into the file and History maps it back, with 1 as a refill
      // and 2 as a credit, so renumbering the enum would change the meaning of old rows.
      st.Bind(3, int64_t{static_cast<int>(e.kind)});
      st.Bind(4, int64_t{e.bet});
      // Other kinds store an empty text, not NULL, which the column forbids.
      st.Bind(5, e.kind == HistoryEntry::Kind::kSpin ? StopsText(e.stops) : std::string());
      st.Bind(6, e.win);
      st.Bind(7, int64_t{e.jackpotWon ? 1 : 0});
      st.Bind(8, e.change);
      st.Bind(9, int64_t{e.credits});
      if (e.nonce) {
        st.Bind(10, static_cast<int64_t>(*e.nonce));
      } else {
        st.BindNull(10);
      }
      ok = st.Step() == SQLITE_DONE;
    }
    if (!ok) lastError_ = sqlite3_errmsg(db_);
  }
  if (!ok || !Exec("COMMIT")) {
    // After some errors SQLite has already rolled back by itself; ROLLBACK then fails and Exec
    // would overwrite the reason.
    const std::string why = lastError_;
    Exec("ROLLBACK");
    lastError_ = why;
    return false;
  }
  return true;
}

// Newest first by id, the order of writing, which the index on (account, id) serves without a
// sort.
std::vector<HistoryEntry> Accounts::History(int32_t accountId, int limit) {
  Statement st(db_,
               "SELECT time, kind, bet, stops, win, jackpot, change, credits, nonce FROM history"
               " WHERE account = ?1 ORDER BY id DESC LIMIT ?2");
  st.Bind(1, int64_t{accountId});
  st.Bind(2, int64_t{limit});
  std::vector<HistoryEntry> entries;
  while (st.Step() == SQLITE_ROW) {
    HistoryEntry e;
    e.timeMs = st.Int(0);
    e.accountId = accountId;
    const int64_t kind = st.Int(1);
    e.kind = kind == 1 ? HistoryEntry::Kind::kRefill
             : kind == 2 ? HistoryEntry::Kind::kCredit
                         : HistoryEntry::Kind::kSpin;
    e.bet = static_cast<int32_t>(st.Int(2));
    e.stops = StopsFrom(st.Text(3));
    e.win = st.Int(4);
    e.jackpotWon = st.Int(5) != 0;
    e.change = st.Int(6);
    e.credits = static_cast<int32_t>(st.Int(7));
    // A new pair's first nonce is 0, so NULL must not be read as a number: it leaves e.nonce
    // empty.
    if (!st.IsNull(8)) e.nonce = static_cast<uint64_t>(st.Int(8));
    entries.push_back(e);
  }
  return entries;
}

// Deletes the oldest entries before `beforeMs`, at most `maxRows` in one call, which keeps the
// write lock short. A result equal to `maxRows` means more may remain, and a smaller one that none
// did. A lock held elsewhere gives nullopt at once, with nothing deleted.
std::optional<int> Accounts::PruneHistory(int64_t beforeMs, int maxRows) {
  const NoWaiting noWaiting(db_);
  Statement st(db_,
               "DELETE FROM history WHERE id IN"
               " (SELECT id FROM history WHERE time < ?1 ORDER BY time LIMIT ?2)");
  st.Bind(1, beforeMs);
  st.Bind(2, int64_t{maxRows});
  if (st.Step() != SQLITE_DONE) {
    lastError_ = sqlite3_errmsg(db_);
    return std::nullopt;
  }
  return sqlite3_changes(db_);
}

}  // namespace slothost::room
