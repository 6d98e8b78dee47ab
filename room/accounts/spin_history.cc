#include "room/accounts/spin_history.h"

#include <algorithm>

namespace slothost::room {

int64_t SpinHistory::SystemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

SpinHistory::SpinHistory(boost::asio::io_context& ioc, Accounts& accounts, OperatorLog& log,
                         const Options& options, Clock clock)
    : accounts_(accounts),
      log_(log),
      options_(options),
      clock_(std::move(clock)),
      flushTimer_(ioc),
      pruneTimer_(ioc) {}

SpinHistory::~SpinHistory() { Stop(); }

void SpinHistory::Stop() {
  stopped_ = true;
  for (Pending& p : pending_) p.committed = nullptr;
  flushTimer_.cancel();
  pruneTimer_.cancel();
  flushArmed_ = false;
  if (!pending_.empty() && !Flush()) {
    log_.Room("Lost " + std::to_string(pending_.size()) +
              " history entries that could not be written before the room stopped");
    pending_.clear();
  }
}

void SpinHistory::Record(HistoryEntry entry, Committed committed) {
  if (entry.timeMs == 0) entry.timeMs = clock_();
  if (observer_) observer_(entry);
  if (pending_.size() >= options_.maxPending) {
    Committed lost = std::move(pending_.front().committed);
    pending_.pop_front();
    if (lost) lost(false);
    if (dropped_++ == 0 || dropped_ % 10000 == 0) {
      log_.Room("The history is " + std::to_string(options_.maxPending) +
                " entries behind: dropped " + std::to_string(dropped_) + " so far, the oldest");
    }
  }
  if (stopped_) committed = nullptr;
  pending_.push_back({std::move(entry), std::move(committed)});
  if (stopped_) return;
  // A full batch is written at once, unless writes are failing: then the retry's timer
  // decides, so that a locked database is not tried at every spin.
  if (pending_.size() >= options_.batch && failedWrites_ == 0) {
    Flush();
  } else {
    ArmFlush(options_.flushDelay);
  }
}

void SpinHistory::ArmFlush(std::chrono::milliseconds after) {
  if (flushArmed_ || stopped_) return;
  flushArmed_ = true;
  flushTimer_.expires_after(after);
  flushTimer_.async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    flushArmed_ = false;
    if (!Flush()) ArmFlush(options_.retryDelay);
  });
}

bool SpinHistory::Flush() {
  if (pending_.empty()) return true;
  std::vector<HistoryEntry> group;
  group.reserve(pending_.size());
  for (const Pending& p : pending_) group.push_back(p.entry);
  if (!accounts_.AppendHistory(group)) {
    if (failedWrites_++ == 0) {
      log_.Room("Cannot write the spin history (" + std::to_string(group.size()) +
                " entries wait): " + accounts_.lastError());
    }
    if (!stopped_) ArmFlush(options_.retryDelay);
    return false;
  }
  if (failedWrites_ > 0) {
    log_.Room("The spin history is written again, after " + std::to_string(failedWrites_) +
              " failed writes");
    failedWrites_ = 0;
  }
  // The answers go after the group is off the queue: one may record the next entry.
  std::vector<Committed> answers;
  for (Pending& p : pending_) {
    if (p.committed) answers.push_back(std::move(p.committed));
  }
  pending_.clear();
  for (Committed& answer : answers) answer(true);
  return true;
}

std::vector<HistoryEntry> SpinHistory::Recent(int32_t accountId, int limit) {
  std::vector<HistoryEntry> recent;
  for (auto it = pending_.rbegin(); it != pending_.rend() && recent.size() < size_t(limit); ++it) {
    if (it->entry.accountId == accountId) recent.push_back(it->entry);
  }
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
