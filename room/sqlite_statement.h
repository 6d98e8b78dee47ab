// The accounts database's prepared statements, shared by the files of `Accounts`.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace slothost::room {

// How long a statement waits for a lock another connection (another room, a backup) holds.
constexpr int kBusyTimeoutMs = 5000;

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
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
