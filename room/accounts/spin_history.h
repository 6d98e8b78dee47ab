// The history of every account's spins, refills and credits by hand, kept in the accounts
// database. The room records an entry in memory as it happens; the entries are written in
// groups, one transaction per batch of `batch` entries or `flushDelay` after the first of a
// group, whichever comes first, so that a spin costs the room thread a push and a share of
// one transaction. An entry may carry what to do once it is committed: the room answers a
// spin, a refill or a credit only then, so that every answer a player saw is in the history
// after any kill. A write never waits for a locked database: a failed group is logged, kept
// (its answers with it) and tried again after `retryDelay` (the oldest entries beyond
// `maxPending` are dropped, told so and counted in the log). Entries older than `days` days
// are pruned in the background, every `pruneEvery`, `pruneRows` at a time.
//
// Runs on the room thread, as Accounts does; nothing here is thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "room/accounts/accounts.h"
#include "room/base/oplog.h"

namespace slothost::room {

// The most entries one look at the history shows (GET /api/history, the console's `history`).
inline constexpr int kMostHistory = 500;

class SpinHistory {
 public:
  struct Options {
    size_t batch = 256;
    // The answers wait for the group's commit: a group gathers what comes within this. 0:
    // what the room's loop does before it next looks at its timers, so that a busy room
    // writes the spins of a whole turn of its loop in one transaction, and a quiet one
    // answers at once.
    std::chrono::milliseconds flushDelay{0};
    std::chrono::milliseconds retryDelay{1000};
    size_t maxPending = 100000;
    int days = 90;  // 0: keep every entry
    std::chrono::milliseconds pruneStart = std::chrono::seconds(10);  // the first pass
    std::chrono::milliseconds pruneEvery = std::chrono::hours(1);
    int pruneRows = 1000;
    std::chrono::milliseconds prunePause{50};  // between two deletes of one pruning
  };
  // Milliseconds since 1970, UTC: the entries' time and the pruning's reference.
  using Clock = std::function<int64_t()>;
  static int64_t SystemMs();

  // `accounts` and `log` outlive the history.
  SpinHistory(boost::asio::io_context& ioc, Accounts& accounts, OperatorLog& log,
              const Options& options, Clock clock = SystemMs);
  // Writes what is pending.
  ~SpinHistory();
  SpinHistory(const SpinHistory&) = delete;
  SpinHistory& operator=(const SpinHistory&) = delete;

  // Called once the entry is committed (true), or when it never will be (false: dropped, or
  // lost at a stop whose last write failed).
  using Committed = std::function<void(bool committed)>;
  // Takes an entry; its time is now when it has none.
  void Record(HistoryEntry entry, Committed committed = nullptr);
  // Shown every entry as it is taken, its time set, before it is written (the room's
  // figures of play).
  void SetObserver(std::function<void(const HistoryEntry&)> observer) {
    observer_ = std::move(observer);
  }
  // Writes every pending entry now; false when the write failed (they stay pending).
  bool Flush();
  // The account's last `limit` entries, the latest first: those written and those pending.
  std::vector<HistoryEntry> Recent(int32_t accountId, int limit);

  // Starts pruning: a first pass after `pruneStart`, then one every `pruneEvery`.
  void StartPruning();
  // One delete of at most `pruneRows` entries older than `days` days; how many went.
  int PruneStep();
  // Writes what is pending and cancels the timers, so that the room's loop can end. The
  // entries' Committed are not called from here on: whoever answered is gone.
  void Stop();

  size_t pending() const { return pending_.size(); }
  // Whether the last write failed (and the next waits for the retry).
  bool failing() const { return failedWrites_ > 0; }
  uint64_t dropped() const { return dropped_; }

 private:
  void ArmFlush(std::chrono::milliseconds after);
  void SchedulePrune(std::chrono::milliseconds after);

  Accounts& accounts_;
  OperatorLog& log_;
  const Options options_;
  const Clock clock_;
  std::function<void(const HistoryEntry&)> observer_;
  boost::asio::steady_timer flushTimer_;
  boost::asio::steady_timer pruneTimer_;
  bool flushArmed_ = false;
  bool stopped_ = false;
  struct Pending {
    HistoryEntry entry;
    Committed committed;
  };
  std::deque<Pending> pending_;
  uint64_t dropped_ = 0;
  uint64_t failedWrites_ = 0;  // of the current run of failures
};

}  // namespace slothost::room
