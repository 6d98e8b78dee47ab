// One connection to a PostgreSQL server through libpq, for the accounts' store. Every value
// travels as a parameter of its statement ($1, $2, ...), never inside the statement's text.
// A connection that the server drops (a restart, a network cut) stays down until Reconnect,
// which its owner calls between two operations, never inside one (a transaction begun before
// the loss must not go on outside it). Used on one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pg_conn;
struct pg_result;

namespace slothost::room {

// Whether `setting` names a PostgreSQL server: a libpq URI (postgresql:// or postgres://) or
// a key=value connection string ("host=/run/postgresql dbname=slots").
bool IsPostgresTarget(std::string_view setting);
// The connection text with its password masked, for the log.
std::string MaskedTarget(std::string_view target);

// A statement's parameter: a text, a number, or null.
class PgParam {
 public:
  PgParam(std::nullopt_t) {}  // NOLINT: null
  PgParam(int64_t v) : value_(std::to_string(v)) {}  // NOLINT
  PgParam(int32_t v) : value_(std::to_string(v)) {}  // NOLINT
  PgParam(std::string_view v) : value_(std::string(v)) {}  // NOLINT
  PgParam(const std::string& v) : value_(v) {}  // NOLINT
  PgParam(const char* v) : value_(std::string(v)) {}  // NOLINT
  template <typename T>
  PgParam(const std::optional<T>& v) {  // NOLINT
    if (v) value_ = std::to_string(*v);
  }
  const std::optional<std::string>& value() const { return value_; }

 private:
  std::optional<std::string> value_;
};

// A statement's result, its rows read as a row of the SQLite store is (Int, Text, IsNull).
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* r);
  ~PgResult();
  PgResult(PgResult&& o) noexcept;
  PgResult& operator=(PgResult&& o) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  // Whether the statement ran (a command or a query).
  bool ok() const;
  // The server's SQLSTATE of a failure ("23505": a unique key), empty when none.
  std::string state() const;
  // The server's message of a failure, without its context; empty when none.
  std::string message() const;
  int rows() const;
  // Rows the command changed.
  int64_t changed() const;
  // A row's view, as PairFrom and the readers of the history take it.
  class Row {
   public:
    Row(const PgResult& r, int row) : r_(r), row_(row) {}
    int64_t Int(int col) const;
    std::string Text(int col) const;
    bool IsNull(int col) const;

   private:
    const PgResult& r_;
    int row_;
  };
  Row row(int i) const { return Row(*this, i); }

 private:
  pg_result* r_ = nullptr;
};

class PgConnection {
 public:
  // Connects to `target`; null (with `error`) when the server cannot be reached.
  static std::unique_ptr<PgConnection> Open(const std::string& target, std::string* error);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs `sql` with `params`; a failed result (with lastError) when it did not run. A
  // connection found lost is marked down: every statement fails at once until Reconnect.
  PgResult Exec(const char* sql, std::initializer_list<PgParam> params = {});
  // Runs a statement whose result is only whether it ran.
  bool Run(const char* sql, std::initializer_list<PgParam> params = {}) {
    return Exec(sql, params).ok();
  }

  bool up() const { return up_; }
  // Whether the connection is still up, as far as can be told without a round trip: a
  // server that closed it (a restart) is noticed here, between two operations.
  bool Check();
  // When down and the wait since the last try has passed, tries to connect again: the waits
  // double from 100 ms to 5 s. True when the connection is up (again).
  bool Reconnect();
  // The target, its password masked.
  std::string target() const { return MaskedTarget(target_); }
  const std::string& lastError() const { return lastError_; }

 private:
  PgConnection() = default;
  bool Connect();
  std::string target_;
  pg_conn* conn_ = nullptr;
  bool up_ = false;
  std::chrono::steady_clock::time_point nextTry_{};
  std::chrono::milliseconds wait_{100};
  std::string lastError_;
};

// Runs the statements of a transaction: rolled back when it goes out of scope uncommitted.
class PgTransaction {
 public:
  explicit PgTransaction(PgConnection& c) : c_(c), begun_(c.Run("BEGIN")) {}
  ~PgTransaction() {
    if (begun_ && !done_) c_.Run("ROLLBACK");
  }
  PgTransaction(const PgTransaction&) = delete;
  PgTransaction& operator=(const PgTransaction&) = delete;
  bool begun() const { return begun_; }
  bool Commit() {
    done_ = true;
    return begun_ && c_.Run("COMMIT");
  }

 private:
  PgConnection& c_;
  bool begun_;
  bool done_ = false;
};

}  // namespace slothost::room
