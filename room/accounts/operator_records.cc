/*
 * Keeps the list of operators and the audit log in SQLite, behind the OperatorRecords interface.
 * Open connects and creates both tables if they are missing, and hands out an object only when all
 * of that worked. After that each method prepares its own statement, binds and steps it, with no
 * transaction spanning calls. The writing methods return false on failure and leave the reason in
 * `lastError_`, which a later success does not clear.
 */
#include "room/accounts/operator_records.h"

#include <sqlite3.h>

#include <chrono>

#include "room/accounts/sqlite_statement.h"

namespace slothost::room {
namespace {

// Owns its connection: Open fills `db_` and the destructor closes it. The constructor is private,
// so an object is made through Open.
class SqliteOperatorRecords final : public OperatorRecords {
 public:
  static std::unique_ptr<OperatorRecords> Open(const std::filesystem::path& path,
                                               std::string* error);
  ~SqliteOperatorRecords() override;
  bool IsOperator(int32_t accountId) override;
  bool Grant(int32_t accountId) override;
  bool Revoke(int32_t accountId, bool* was) override;
  std::vector<int32_t> Operators() override;
  bool Audit(AuditEntry entry) override;
  std::vector<AuditEntry> RecentAudit(int limit) override;
  const std::string& lastError() const override { return lastError_; }

 private:
  SqliteOperatorRecords() = default;
  bool Exec(const char* sql);
  bool Failed();
  sqlite3* db_ = nullptr;
  std::string lastError_;
};

}  // namespace

std::unique_ptr<OperatorRecords> OperatorRecords::Open(const std::filesystem::path& path,
                                                       std::string* error) {
  return SqliteOperatorRecords::Open(path, error);
}

std::unique_ptr<OperatorRecords> SqliteOperatorRecords::Open(const std::filesystem::path& path,
                                                             std::string* error) {
  // Held by the pointer from the start, so that each early return below also closes the
  // connection.
  std::unique_ptr<SqliteOperatorRecords> r(new SqliteOperatorRecords);
  // SQLite usually gives a handle even when opening fails, and the message is read from it; the
  // handle is null when there was no memory for one. `error` is written without a test and must
  // not be null.
  if (sqlite3_open_v2(path.c_str(), &r->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    *error = "cannot open " + path.string() + ": " +
             (r->db_ ? sqlite3_errmsg(r->db_) : "out of memory");
    return nullptr;
  }
  // Set before the first statement, so that the set-up below already waits for a lock held by
  // another connection to the file.
  SetBusyWait(r->db_, kBusyTimeoutMs);
  // WAL lets readers go on while another connection writes. The account as primary key is what
  // makes a second Grant a duplicate, and the audit id is assigned by SQLite on insertion.
  if (!r->Exec("PRAGMA journal_mode=WAL") ||
      !r->Exec("CREATE TABLE IF NOT EXISTS operators ("
               " account INTEGER PRIMARY KEY,"
               " since INTEGER NOT NULL)") ||
      !r->Exec("CREATE TABLE IF NOT EXISTS audit ("
               " id INTEGER PRIMARY KEY,"
               " time INTEGER NOT NULL,"
               " operator INTEGER NOT NULL,"
               " operator_name TEXT NOT NULL,"
               " action TEXT NOT NULL,"
               " target TEXT NOT NULL,"
               " detail TEXT NOT NULL,"
               " address TEXT NOT NULL)")) {
    *error = "cannot set up the operators' tables in " + path.string() + ": " + r->lastError_;
    return nullptr;
  }
  return r;
}

// Closing a null handle does nothing, which covers an Open that got none.
SqliteOperatorRecords::~SqliteOperatorRecords() { sqlite3_close_v2(db_); }

bool SqliteOperatorRecords::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  // The message belongs to SQLite's allocator: it is copied first, then released with
  // sqlite3_free, which accepts null.
  lastError_ = message ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

// Returns false so that callers can end with `|| Failed()`. It has to run right after the failing
// step, as a later call on the connection may replace the error.
bool SqliteOperatorRecords::Failed() {
  lastError_ = sqlite3_errmsg(db_);
  return false;
}

bool SqliteOperatorRecords::IsOperator(int32_t accountId) {
  Statement s(db_, "SELECT 1 FROM operators WHERE account = ?");
  s.Bind(1, int64_t{accountId});
  // An error counts as no row, so a failed read denies the right rather than granting it.
  return s.Step() == SQLITE_ROW;
}

bool SqliteOperatorRecords::Grant(int32_t accountId) {
  // For an account already there the insert is skipped and still ends in SQLITE_DONE, so the call
  // succeeds and the first `since` stays. That time is in seconds, unlike the milliseconds of the
  // audit log.
  Statement s(db_, "INSERT OR IGNORE INTO operators (account, since) VALUES (?, ?)");
  s.Bind(1, int64_t{accountId});
  s.Bind(2, std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count());
  return s.Step() == SQLITE_DONE || Failed();
}

bool SqliteOperatorRecords::Revoke(int32_t accountId, bool* was) {
  Statement s(db_, "DELETE FROM operators WHERE account = ?");
  s.Bind(1, int64_t{accountId});
  // On failure `*was` is left as it was. On success the change count is 0 or 1, as the account is
  // the key; 0 is no error.
  if (s.Step() != SQLITE_DONE) return Failed();
  *was = sqlite3_changes(db_) > 0;
  return true;
}

std::vector<int32_t> SqliteOperatorRecords::Operators() {
  std::vector<int32_t> ids;
  Statement s(db_, "SELECT account FROM operators ORDER BY account");
  while (s.Step() == SQLITE_ROW) ids.push_back(static_cast<int32_t>(s.Int(0)));
  return ids;
}

bool SqliteOperatorRecords::Audit(AuditEntry entry) {
  // The entry is taken by value so that its time can be filled in here; 0 stands for none. Its
  // `id` is not used, since the table assigns one.
  if (entry.timeMs == 0) {
    entry.timeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  }
  Statement s(db_,
              "INSERT INTO audit (time, operator, operator_name, action, target, detail, address)"
              " VALUES (?, ?, ?, ?, ?, ?, ?)");
  s.Bind(1, entry.timeMs);
  s.Bind(2, int64_t{entry.operatorId});
  s.Bind(3, entry.operatorName);
  s.Bind(4, entry.action);
  s.Bind(5, entry.target);
  s.Bind(6, entry.detail);
  s.Bind(7, entry.address);
  return s.Step() == SQLITE_DONE || Failed();
}

std::vector<AuditEntry> SqliteOperatorRecords::RecentAudit(int limit) {
  std::vector<AuditEntry> entries;
  // Ordered by id, not by time: a caller may give its own time and the clock may be set back, yet
  // the last entry stored still comes first.
  Statement s(db_,
              "SELECT id, time, operator, operator_name, action, target, detail, address"
              " FROM audit ORDER BY id DESC LIMIT ?");
  s.Bind(1, int64_t{limit});
  while (s.Step() == SQLITE_ROW) {
    // Parameters are bound from 1 but columns are read from 0. The values fill AuditEntry by
    // position, so the SELECT list and the struct's fields must keep the same order.
    entries.push_back({s.Int(0), s.Int(1), static_cast<int32_t>(s.Int(2)), s.Text(3), s.Text(4),
                       s.Text(5), s.Text(6), s.Text(7)});
  }
  return entries;
}

}  // namespace slothost::room
