#include "room/accounts/spin_history.h"

#include <pthread.h>

#include <algorithm>
#include <iterator>

#include <boost/asio/post.hpp>

namespace slothost::room {

int64_t SpinHistory::SystemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SpinHistory::SpinHistory(boost::asio::io_context& ioc, Accounts& accounts, OperatorLog& log,
                         const Options& options, Clock clock, std::unique_ptr<Accounts> appender,
                         Post post)
    : accounts_(accounts),
      log_(log),
      options_(options),
      clock_(std::move(clock)),
      flushTimer_(ioc),
      pruneTimer_(ioc),
      appender_(std::move(appender)),
      post_(std::move(post)),
      ioc_(ioc),
      self_(std::make_shared<SpinHistory*>(this)) {
  if (!post_) {
    post_ = [&ioc](std::function<void()> job) { boost::asio::post(ioc, std::move(job)); };
  }
  if (appender_) writer_ = std::thread([this] { Write(); });
}

SpinHistory::~SpinHistory() {
  Stop();
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    wake_.notify_one();
    writer_.join();
  }
  // The handlers still on their way to the room thread find the history gone.
  self_.reset();
}

void SpinHistory::Stop() {
  stopped_ = true;
  for (Pending& p : pending_) p.committed = nullptr;
  for (Pending& p : flight_) p.committed = nullptr;
  flushTimer_.cancel();
  pruneTimer_.cancel();
  flushArmed_ = false;
  if (pending() > 0 && !Flush()) {
    log_.Room("Lost " + std::to_string(pending_.size()) +
              " history entries that could not be written before the room stopped");
    pending_.clear();
  }
}

void SpinHistory::Record(HistoryEntry entry, Committed committed) {
  if (entry.timeMs == 0) entry.timeMs = clock_();
  if (observer_) observer_(entry);
  if (stopped_) committed = nullptr;
  pending_.push_back({std::move(entry), std::move(committed)});
  DropBeyondBound();
  if (stopped_) return;
  // A full batch is written at once, unless writes are failing: then the retry's timer
  // decides, so that a locked database is not tried at every spin.
  if (pending_.size() >= options_.batch && failedWrites_ == 0) {
    if (appender_) {
      HandOver();
    } else {
      Flush();
    }
  } else {
    ArmFlush(options_.flushDelay);
  }
}

void SpinHistory::DropBeyondBound() {
  while (pending_.size() > options_.maxPending) {
    Committed lost = std::move(pending_.front().committed);
    pending_.pop_front();
    if (lost) lost(false);
    if (dropped_++ == 0 || dropped_ % 10000 == 0) {
      log_.Room("The history is " + std::to_string(options_.maxPending) +
                " entries behind: dropped " + std::to_string(dropped_) + " so far, the oldest");
    }
  }
}

void SpinHistory::ArmFlush(std::chrono::milliseconds after) {
  if (flushArmed_ || stopped_) return;
  flushArmed_ = true;
  flushTimer_.expires_after(after);
  flushTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    flushArmed_ = false;
    if (appender_) {
      HandOver();
    } else if (!Flush()) {
      ArmFlush(options_.retryDelay);
    }
  });
}

void SpinHistory::Written(bool ok, const std::string& error, size_t entries) {
  if (!ok) {
    if (failedWrites_++ == 0) {
      log_.Room("Cannot write the spin history (" + std::to_string(entries) +
                " entries wait): " + error);
    }
    if (!stopped_) ArmFlush(options_.retryDelay);
    return;
  }
  if (failedWrites_ > 0) {
    log_.Room("The spin history is written again, after " + std::to_string(failedWrites_) +
              " failed writes");
    failedWrites_ = 0;
  }
}

void SpinHistory::Answer(std::vector<Pending>& group) {
  // The answers go after the group is off the queue: one may record the next entry.
  for (Pending& p : group) {
    if (p.committed) p.committed(true);
  }
}

bool SpinHistory::Flush() {
  if (appender_) {
    // The group being written first, then the rest, each waited for.
    if (!flight_.empty()) {
      AwaitFlight();
      Landed();
    }
    if (pending_.empty()) return true;
    HandOver();
    AwaitFlight();
    Landed();
    return pending_.empty();
  }
  if (pending_.empty()) return true;
  std::vector<HistoryEntry> group;
  group.reserve(pending_.size());
  for (const Pending& p : pending_) group.push_back(p.entry);
  const bool ok = accounts_.AppendHistory(group);
  Written(ok, ok ? std::string() : accounts_.lastError(), group.size());
  if (!ok) return false;
  std::vector<Pending> done(std::make_move_iterator(pending_.begin()),
                            std::make_move_iterator(pending_.end()));
  pending_.clear();
  Answer(done);
  return true;
}

void SpinHistory::HandOver() {
  if (!flight_.empty() || pending_.empty()) return;
  flight_.assign(std::make_move_iterator(pending_.begin()),
                 std::make_move_iterator(pending_.end()));
  pending_.clear();
  flightEntries_.clear();
  flightEntries_.reserve(flight_.size());
  for (const Pending& p : flight_) flightEntries_.push_back(p.entry);
  // The carry after the spins decided so far goes with them.
  flightCarry_ = accounts_.UnstoredCarry();
  inWrite_.emplace(ioc_.get_executor());
  {
    std::lock_guard lock(mu_);
    handed_ = true;
    written_ = false;
  }
  wake_.notify_one();
}

void SpinHistory::Write() {
  pthread_setname_np(pthread_self(), "history");
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || (handed_ && !written_); });
    if (!handed_ || written_) return;
    lock.unlock();
    const bool ok = appender_->AppendHistory(flightEntries_, flightCarry_);
    std::string error = ok ? std::string() : appender_->lastError();
    lock.lock();
    committed_ = ok;
    writeError_ = std::move(error);
    written_ = true;
    done_.notify_all();
    post_([weak = std::weak_ptr<SpinHistory*>(self_)] {
      if (const auto self = weak.lock()) (*self)->Landed();
    });
  }
}

bool SpinHistory::AwaitFlight() {
  std::unique_lock lock(mu_);
  done_.wait(lock, [this] { return !handed_ || written_; });
  return handed_ && committed_;
}

void SpinHistory::Landed() {
  bool ok = false;
  std::string error;
  {
    std::lock_guard lock(mu_);
    if (!handed_ || !written_) return;  // landed already, or still being written
    ok = committed_;
    error = std::move(writeError_);
    handed_ = false;
    written_ = false;
  }
  inWrite_.reset();
  std::vector<Pending> group = std::move(flight_);
  flight_.clear();
  flightEntries_.clear();
  Written(ok, error, group.size());
  if (!ok) {
    // Back to the queue's front, in their order, for the retry.
    for (auto it = group.rbegin(); it != group.rend(); ++it) pending_.push_front(std::move(*it));
    DropBeyondBound();
    return;
  }
  if (flightCarry_) accounts_.CarryStored(*flightCarry_);
  Answer(group);
  // What was decided while the group was written goes next, at once.
  if (!stopped_) HandOver();
}

std::vector<HistoryEntry> SpinHistory::Recent(int32_t accountId, int limit) {
  std::vector<HistoryEntry> recent;
  auto take = [&](auto begin, auto end) {
    for (auto it = begin; it != end && recent.size() < size_t(limit); ++it) {
      if (it->entry.accountId == accountId) recent.push_back(it->entry);
    }
  };
  take(pending_.rbegin(), pending_.rend());
  // A group being written is read from the database once it is committed, not twice.
  if (!flight_.empty() && !AwaitFlight()) take(flight_.rbegin(), flight_.rend());
  const int more = limit - static_cast<int>(recent.size());
  if (more > 0) {
    std::vector<HistoryEntry> written = accounts_.History(accountId, more);
    recent.insert(recent.end(), written.begin(), written.end());
  }
  return recent;
}

void SpinHistory::StartPruning() {
  if (options_.days > 0) SchedulePrune(options_.pruneStart);
}

void SpinHistory::SchedulePrune(std::chrono::milliseconds after) {
  if (stopped_) return;
  pruneTimer_.expires_after(after);
  pruneTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    // A full delete means more may be due: the next one follows after a pause that lets the
    // room's other work in.
    SchedulePrune(PruneStep() >= options_.pruneRows ? options_.prunePause : options_.pruneEvery);
  });
}

int SpinHistory::PruneStep() {
  if (options_.days <= 0) return 0;
  const int64_t before = clock_() - int64_t{options_.days} * 24 * 3600 * 1000;
  const std::optional<int> deleted = accounts_.PruneHistory(before, options_.pruneRows);
  if (!deleted) {
    log_.Room("Cannot prune the spin history: " + accounts_.lastError());
    return 0;
  }
  // The seed pairs go with the spins they served: a pair revealed before the limit served
  // only spins older than it.
  const std::optional<int> pairs = accounts_.PrunePairs(before / 1000, options_.pruneRows);
  if (!pairs) log_.Room("Cannot prune the seed pairs: " + accounts_.lastError());
  return std::max(*deleted, pairs.value_or(0));
}

}  // namespace slothost::room
