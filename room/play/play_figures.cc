/*
 * Sorts spins into running totals by bet and into a ring with one slot per second that spans a
 * day. Add fills both from the same entry and keeps two short lists of wins. Last and LastSecond
 * pick a range of seconds from the injected clock, and Sum reads it from the ring.
 */
#include "room/play/play_figures.h"

#include <algorithm>

namespace slothost::room {

int64_t PlayFigures::SystemMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PlayFigures::PlayFigures(Clock clock) : clock_(std::move(clock)), seconds_(kDay) {}

void PlayFigures::Add(const HistoryEntry& entry) {
  if (entry.kind != HistoryEntry::Kind::kSpin || !game::BetAllowed(entry.bet)) return;
  const uint64_t bet = static_cast<uint64_t>(entry.bet);
  // A negative win counts as 0; cast as it stands, it would wrap to a huge unsigned number.
  const uint64_t paid = static_cast<uint64_t>(std::max<int64_t>(entry.win, 0));
  auto count = [&](Totals& t) {
    ++t.spins;
    t.bet += bet;
    t.paid += paid;
    if (entry.jackpotWon) ++t.jackpots;
  };
  count(byBet_[entry.bet]);
  const int64_t timeMs = entry.timeMs != 0 ? entry.timeMs : clock_();
  const int64_t second = timeMs / 1000;
  Second& slot = seconds_[static_cast<size_t>(second % kDay)];
  // Seconds a day apart share a slot: 5 and 86405 both land in slot 5, so the old totals are
  // dropped before counting.
  if (slot.second != second) slot = {second, {}};
  count(slot.totals);

  if (paid == 0) return;
  const Win win{timeMs, entry.accountId, entry.bet, static_cast<int64_t>(paid), entry.jackpotWon};
  if (entry.jackpotWon) {
    lastJackpots_.push_front(win);
    if (lastJackpots_.size() > kWinsKept) lastJackpots_.pop_back();
  }
  if (largestWins_.size() < kWinsKept || win.win > largestWins_.back().win) {
    // An equal win goes behind those kept: 300 joins 500 and 300 as the third. With ten kept and
    // the last at 300, it is passed over.
    const auto at = std::upper_bound(largestWins_.begin(), largestWins_.end(), win,
                                     [](const Win& a, const Win& b) { return a.win > b.win; });
    largestWins_.insert(at, win);
    if (largestWins_.size() > kWinsKept) largestWins_.pop_back();
  }
}

PlayFigures::Totals PlayFigures::total() const {
  Totals sum;
  for (const Totals& t : byBet_) {
    sum.spins += t.spins;
    sum.bet += t.bet;
    sum.paid += t.paid;
    sum.jackpots += t.jackpots;
  }
  return sum;
}

PlayFigures::Totals PlayFigures::Sum(int64_t from, int64_t to) const {
  Totals sum;
  if (to - from + 1 >= kDay) from = to - kDay + 1;
  for (int64_t s = from; s <= to; ++s) {
    const Second& slot = seconds_[static_cast<size_t>(((s % kDay) + kDay) % kDay)];
    // A slot not written for this second holds another one or -1, so a second without spins adds
    // nothing.
    if (slot.second != s) continue;
    sum.spins += slot.totals.spins;
    sum.bet += slot.totals.bet;
    sum.paid += slot.totals.paid;
    sum.jackpots += slot.totals.jackpots;
  }
  return sum;
}

PlayFigures::Totals PlayFigures::Last(int seconds) const {
  const int64_t now = clock_() / 1000;
  // At second 12345, Last(10) sums 12336 to 12345.
  return Sum(now - seconds + 1, now);
}

PlayFigures::Totals PlayFigures::LastSecond() const {
  const int64_t now = clock_() / 1000;
  return Sum(now - 1, now - 1);
}

}  // namespace slothost::room
