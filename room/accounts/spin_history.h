// The history of every account's spins, refills and credits by hand, kept in the accounts
// database. The room records an entry in memory as it happens; the entries are written in
// groups, one transaction per batch of `batch` entries or `flushDelay` after the first of a
// group, whichever comes first, so that a spin costs the room thread a push and a share of
// one transaction. An entry may carry what to do once it is committed: the room answers a
// spin, a refill or a credit only then, so that every answer a player saw is in the history
// after any kill. A write on the room thread never waits for a locked database (one on the
// thread of its own waits as the accounts' other statements do): a failed group is logged, kept
// (its answers with it) and tried again after `retryDelay` (the oldest entries beyond
// `maxPending` are dropped, told so and counted in the log). Entries older than `days` days
// are pruned in the background, every `pruneEvery`, `pruneRows` at a time.
//
// Given a second connection to the accounts (Accounts::OpenAppender), the groups are
// committed on a thread of their own, `history`: the room thread hands a group over and goes
// on, and the entries decided while it is written make the next group, handed over as soon
// as the one before is committed. The answers of a group are given on the room thread once
// its commit is done. Without one, the room thread commits the groups itself.
//
// Used on the room thread, as Accounts is; the writing thread touches only its own
// connection and the group it was handed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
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

  // Runs a job on the room thread: the end of a commit made by the writing thread.
  using Post = std::function<void(std::function<void()>)>;

  // `accounts` and `log` outlive the history. With `appender` (a second connection to
  // `accounts`' database), the groups are committed on the writing thread, whose ends reach
  // the room thread through `post` (by default a handler posted to `ioc`).
  SpinHistory(boost::asio::io_context& ioc, Accounts& accounts, OperatorLog& log,
              const Options& options, Clock clock = SystemMs,
              std::unique_ptr<Accounts> appender = nullptr, Post post = nullptr);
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

  // Entries not yet committed: waiting, and being written.
  size_t pending() const { return pending_.size() + flight_.size(); }
  // Whether the last write failed (and the next waits for the retry).
  bool failing() const { return failedWrites_ > 0; }
  uint64_t dropped() const { return dropped_; }

 private:
  struct Pending {
    HistoryEntry entry;
    Committed committed;
  };
  void ArmFlush(std::chrono::milliseconds after);
  void SchedulePrune(std::chrono::milliseconds after);
  // Hands what is pending to the writing thread, unless a group is being written.
  void HandOver();
  // The writing thread's loop.
  void Write();
  // Waits for the group being written; whether it was committed.
  bool AwaitFlight();
  // On the room thread, once the group handed over is written: its answers, or its entries
  // back to the queue's front and a retry.
  void Landed();
  // What follows a group's write, committed or not.
  void Written(bool ok, const std::string& error, size_t entries);
  void Answer(std::vector<Pending>& group);
  void DropBeyondBound();

  Accounts& accounts_;
  OperatorLog& log_;
  const Options options_;
  const Clock clock_;
  std::function<void(const HistoryEntry&)> observer_;
  boost::asio::steady_timer flushTimer_;
  boost::asio::steady_timer pruneTimer_;
  bool flushArmed_ = false;
  bool stopped_ = false;
  std::deque<Pending> pending_;
  uint64_t dropped_ = 0;
  uint64_t failedWrites_ = 0;  // of the current run of failures

  // The writing thread's side (none without an appender).
  std::unique_ptr<Accounts> appender_;
  Post post_;
  boost::asio::io_context& ioc_;
  // While a group is written: the room's loop waits for its end.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      inWrite_;
  // The group being written and the carry written with it; the room thread reads the
  // group while it is written and changes it only once it landed.
  std::vector<Pending> flight_;
  std::vector<HistoryEntry> flightEntries_;
  std::optional<int32_t> flightCarry_;
  std::mutex mu_;
  std::condition_variable wake_;  // the writing thread: a group, or the stop
  std::condition_variable done_;  // the room thread: the group written
  bool handed_ = false;           // under mu_: a group waits for or is in its write
  bool written_ = false;          // under mu_: ... and its write is over
  bool committed_ = false;        // under mu_: ... and it was committed
  std::string writeError_;        // under mu_
  bool quit_ = false;             // under mu_
  // Tells the handlers posted to the room thread that the history is gone.
  std::shared_ptr<SpinHistory*> self_;
  std::thread writer_;
};

}  // namespace slothost::room
