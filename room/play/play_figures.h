// The room's play and money as they happen, from the entries of the history as the table
// records them: every spin's bet and win by bet, the jackpots won (for /metrics), the same
// per second over the last day (for the operator's plots and the return actually paid over
// the last hour and day), the last jackpot wins and the largest wins. Room thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "game/rules.h"
#include "room/accounts/accounts.h"

namespace slothost::room {

class PlayFigures {
 public:
  // Milliseconds since 1970, UTC: the clock that decides which seconds are in a window.
  using Clock = std::function<int64_t()>;
  static int64_t SystemMs();
  explicit PlayFigures(Clock clock = SystemMs);

  // Takes one entry of the history; a spin counts (refills and credits by hand are no play).
  void Add(const HistoryEntry& entry);

  struct Totals {
    uint64_t spins = 0;
    uint64_t bet = 0;   // credits bet
    uint64_t paid = 0;  // credits won, the jackpots included
    uint64_t jackpots = 0;
  };
  // Since the room started, at each bet (index kMinBet to kMaxBet; the others stay 0).
  const std::array<Totals, game::kMaxBet + 1>& byBet() const { return byBet_; }
  Totals total() const;
  // The spins of the last `seconds` whole seconds up to now, the second under way included.
  Totals Last(int seconds) const;
  // The spins of the last whole second before the one under way.
  Totals LastSecond() const;

  struct Win {
    int64_t timeMs = 0;
    int32_t accountId = 0;
    int32_t bet = 0;
    int64_t win = 0;
    bool jackpot = false;
  };
  static constexpr size_t kWinsKept = 10;
  // The last jackpots won, the latest first.
  const std::deque<Win>& lastJackpots() const { return lastJackpots_; }
  // The largest wins since the room started, the largest first (the earlier of equal ones
  // first).
  const std::vector<Win>& largestWins() const { return largestWins_; }

  static constexpr int kHour = 3600;
  static constexpr int kDay = 24 * kHour;

 private:
  struct Second {
    int64_t second = -1;  // since 1970; -1: empty
    Totals totals;
  };
  Totals Sum(int64_t from, int64_t to) const;  // the seconds from .. to, both included

  Clock clock_;
  std::array<Totals, game::kMaxBet + 1> byBet_{};
  std::vector<Second> seconds_;  // kDay of them, by second modulo kDay
  std::deque<Win> lastJackpots_;
  std::vector<Win> largestWins_;
};

}  // namespace slothost::room
