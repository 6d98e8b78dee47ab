// The accounts database's prepared statements, shared by the files of `Accounts`.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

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
inline void SetBusyWait(sqlite3* db, int ms) {
  static constexpr auto kLook = std::chrono::microseconds(100);
  sqlite3_busy_handler(
      db,
      [](void* looksAtMost, int looks) {
        if (looks >= reinterpret_cast<intptr_t>(looksAtMost)) return 0;
        std::this_thread::sleep_for(kLook);
        return 1;
      },
      reinterpret_cast<void*>(static_cast<intptr_t>(ms) * 1000 / kLook.count()));
}

// The prepared statements of one connection, kept for the next use: compiling a statement
// costs more than running the short ones of a spin. Each is reset when given back, so that
// none holds a read transaction open between uses. Found by their text without copying it.
class StatementCache {
 public:
  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { Clear(); }

  // The statement of `sql`, kept or compiled now (null when it does not compile). A text
  // whose statement is in use already gets one of its own, finalized when given back.
  sqlite3_stmt* Take(sqlite3* db, const char* sql) {
    auto it = kept_.find(std::string_view(sql));
    if (it != kept_.end() && !it->second.inUse) {
      it->second.inUse = true;
      return it->second.stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (stmt != nullptr && it == kept_.end()) kept_.emplace(sql, Kept{stmt, true});
    return stmt;
  }
  // Takes back what Take gave for `sql`.
  void Give(const char* sql, sqlite3_stmt* stmt) {
    if (stmt == nullptr) return;
    auto it = kept_.find(std::string_view(sql));
    if (it == kept_.end() || it->second.stmt != stmt) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    it->second.inUse = false;
  }
  // Finalizes every statement kept: before the connection closes.
  void Clear() {
    for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
    kept_.clear();
  }

 private:
  struct Kept {
    sqlite3_stmt* stmt;
    bool inUse;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  std::unordered_map<std::string, Kept, TextHash, std::equal_to<>> kept_;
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
