// The accounts database's prepared statements, shared by the files of `Accounts`.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace slothost::room {

// How long a statement waits for a lock another connection (another room, a backup, the
// log's checkpoint) holds.
constexpr int kBusyTimeoutMs = 5000;
// How long a write that must not wait (the history's) waits all the same: the checkpoint's
// last step holds writes back for a few milliseconds.
constexpr int kShortBusyTimeoutMs = 50;

// Makes `db` wait up to `ms` for a lock another connection holds, looking again every tenth
// of a millisecond. SQLite's own wait sleeps 1, 2, 5, 10 ms and more between looks, so that
// a lock held for 3 ms would cost its waiter 8.
void SetBusyWait(sqlite3* db, int ms);

// The prepared statements of one connection, kept for the next use: compiling a statement
// costs more than running the short ones of a spin. Each is reset when given back, so that
// none holds a read transaction open between uses.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { Clear(); }

  // The statement of `sql`, kept or compiled now (null when it does not compile).
  sqlite3_stmt* Take(sqlite3* db, const char* sql) {
    if (auto it = idle_.find(sql); it != idle_.end()) {
      sqlite3_stmt* stmt = it->second;
      idle_.erase(it);
      return stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    return stmt;
  }
  // Keeps `stmt` for the next Take of `sql`; one in use twice at once is finalized.
  void Give(const char* sql, sqlite3_stmt* stmt) {
    if (stmt == nullptr) return;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!idle_.emplace(sql, stmt).second) sqlite3_finalize(stmt);
  }
  // Finalizes every statement kept: before the connection closes.
  void Clear() {
    for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
    idle_.clear();
  }

 private:
  std::unordered_map<std::string, sqlite3_stmt*> idle_;
};

// A prepared statement that finalizes itself, or goes back to its cache.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  Statement(sqlite3* db, StatementCache& cache, const char* sql)
      : stmt_(cache.Take(db, sql)), cache_(&cache), sql_(sql) {}
  ~Statement() {
    if (cache_ != nullptr) {
      cache_->Give(sql_, stmt_);
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  void Bind(int i, std::string_view text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  void BindNull(int i) { sqlite3_bind_null(stmt_, i); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int Step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) {
    const unsigned char* t = sqlite3_column_text(stmt_, col);
    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;
  const char* sql_ = nullptr;
};

// Runs an UPDATE that must change exactly one row; otherwise `error` says why (`notChanged`
// when no row matched).
inline bool ChangeOneRow(sqlite3* db, Statement& st, const char* notChanged, std::string& error) {
  if (st.Step() != SQLITE_DONE) {
    error = sqlite3_errmsg(db);
    return false;
  }
  if (sqlite3_changes(db) != 1) {
    error = notChanged;
    return false;
  }
  return true;
}

}  // namespace slothost::room
