#include "room/play/play_figures.h"

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

HistoryEntry Spin(int64_t timeMs, int32_t account, int32_t bet, int64_t win, bool jackpot = false) {
  HistoryEntry e;
  e.timeMs = timeMs;
  e.accountId = account;
  e.bet = bet;
  e.win = win;
  e.jackpotWon = jackpot;
  return e;
}

// Each spin counts in its bet's totals and in the second it was made; the windows take the
// seconds they cover and no others; refills and credits by hand are no play.
TEST(PlayFiguresTest, CountsSpinsByBetAndBySecond) {
  int64_t now = 100'000'500;  // ms, half a second into the second 100000
  PlayFigures f([&] { return now; });
  f.Add(Spin(now - PlayFigures::kHour * 1000LL - 1, 1, 2, 0));  // just over an hour ago
  f.Add(Spin(now - 1500, 1, 3, 6));                              // the second before
  f.Add(Spin(now - 20, 2, 10, 100, true));                       // this second
  HistoryEntry refill;
  refill.kind = HistoryEntry::Kind::kRefill;
  refill.change = 1000;
  f.Add(refill);

  EXPECT_EQ(f.byBet()[2].spins, 1u);
  EXPECT_EQ(f.byBet()[10].jackpots, 1u);
  EXPECT_EQ(f.total().spins, 3u);
  EXPECT_EQ(f.total().bet, 15u);
  EXPECT_EQ(f.total().paid, 106u);

  const auto second = f.LastSecond();
  EXPECT_EQ(second.spins, 1u);
  EXPECT_EQ(second.bet, 3u);
  EXPECT_EQ(second.paid, 6u);
  const auto hour = f.Last(PlayFigures::kHour);
  EXPECT_EQ(hour.spins, 2u);
  EXPECT_EQ(hour.bet, 13u);
  EXPECT_EQ(f.Last(PlayFigures::kDay).spins, 3u);

  now += PlayFigures::kDay * 1000LL;  // a day on, the same slots hold nothing of then
  EXPECT_EQ(f.Last(PlayFigures::kDay).spins, 0u);
  EXPECT_EQ(f.total().spins, 3u);
}

// The largest wins in order, at most kWinsKept; the jackpots the latest first.
TEST(PlayFiguresTest, KeepsTheLargestWinsAndTheLastJackpots) {
  PlayFigures f([] { return int64_t{1'000'000}; });
  for (int i = 1; i <= 15; ++i) f.Add(Spin(1000 + i, i, 1, i * 10, i % 5 == 0));
  f.Add(Spin(2000, 99, 1, 0));  // no win
  ASSERT_EQ(f.largestWins().size(), PlayFigures::kWinsKept);
  EXPECT_EQ(f.largestWins().front().win, 150);
  EXPECT_EQ(f.largestWins().back().win, 60);
  ASSERT_EQ(f.lastJackpots().size(), 3u);
  EXPECT_EQ(f.lastJackpots().front().accountId, 15);
  EXPECT_EQ(f.lastJackpots().back().accountId, 5);
}

}  // namespace
}  // namespace slothost::room
