#include "game/economy.h"

#include <gtest/gtest.h>

#include <string>

#include "game/draw.h"

namespace slothost::game {
namespace {

using S = Symbol;

// a/b < c/d, exactly (every denominator here is positive).
bool Less(const Fraction& a, const Fraction& b) {
  return a.numerator * b.denominator < b.numerator * a.denominator;
}
bool Equal(const Fraction& a, const Fraction& b) {
  return a.numerator * b.denominator == b.numerator * a.denominator;
}

// The stops that put `line` on the pay line, found on the strips.
Stops StopsFor(const Line& line) {
  Stops stops{};
  for (int r = 0; r < kReels; ++r) {
    while (Strips()[r][stops[r]] != line[r]) ++stops[r];
  }
  return stops;
}

TEST(ReturnAt, EveryBetIsTheIndependentCountOfThePaytable) {
  // Each reel stops uniformly, so a symbol stands on the line with its count over 64, reel by
  // reel: a full line of symbol s comes up n_s^3 times in 64^3, exactly k cherries
  // C(3, k) 11^k 53^(3-k) times. The pays are the paytable as published.
  struct Three {
    int64_t count;
    int64_t pays;
  };
  const Three lines[] = {{3, 200}, {5, 60}, {7, 40}, {11, 20}, {12, 14}, {14, 7}, {11, 10}};
  int64_t perCredit = 0;
  for (const Three& t : lines) perCredit += t.count * t.count * t.count * t.pays;
  perCredit += 3 * 11 * 11 * 53 * 2;  // exactly two cherries
  perCredit += 3 * 11 * 53 * 53 * 1;  // exactly one cherry
  ASSERT_EQ(perCredit, 241125);

  for (int32_t bet = kMinBet; bet <= kMaxBet; ++bet) {
    const BetReturn r = ReturnAt(bet);
    const bool meter = bet == kMaxBet;
    EXPECT_EQ(r.bet, bet);
    EXPECT_EQ(r.combinations, 262144);
    EXPECT_EQ(r.fixedPays, bet * (perCredit + (meter ? 0 : 10000))) << "bet " << bet;
    EXPECT_EQ(r.meterLines, meter ? 1 : 0) << "bet " << bet;
  }
}

TEST(ReturnAt, EveryBetReturnsAlikeAtTheResetAndBetweenNinetyAndNinetyEightPercent) {
  const Fraction reset = ReturnAt(kMinBet).At(kJackpotReset);
  EXPECT_EQ(reset.numerator, 251125);
  EXPECT_EQ(reset.denominator, 262144);
  for (int32_t bet = kMinBet; bet <= kMaxBet; ++bet) {
    const Fraction r = ReturnAt(bet).At(kJackpotReset);
    EXPECT_TRUE(Equal(r, reset)) << "bet " << bet << ": " << r.value();
    EXPECT_TRUE(Less({90, 100}, r) && Less(r, {98, 100})) << "bet " << bet << ": " << r.value();
  }
  // Only the largest bet sees the meter: above the reset value it returns more.
  EXPECT_TRUE(Less(reset, ReturnAt(kMaxBet).At(kJackpotReset + 1)));
  EXPECT_TRUE(Equal(ReturnAt(kMaxBet - 1).At(1000000), reset));
}

TEST(LongRunReturn, AddsTheShareAndStaysBelowTheBetsTaken) {
  const Fraction r = LongRunReturn(kDefaultJackpotShare);
  EXPECT_TRUE(Equal(r, {251125 * 100 + 2 * 262144, 262144 * 100})) << r.value();
  EXPECT_TRUE(Less({90, 100}, r) && Less(r, {98, 100})) << r.value();
  struct Case {
    int64_t share;
    bool allowed;
  };
  // 95.80 % + 4 % is the highest whole share below 100 %.
  const Case cases[] = {{-1, false}, {0, true},  {1, true},    {2, true},
                        {4, true},   {5, false}, {100, false}, {1LL << 40, false}};
  for (const Case& c : cases) EXPECT_EQ(JackpotShareAllowed(c.share), c.allowed) << c.share;
}

TEST(BreakEvenMeter, IsWhereTheLargestBetReturnsItsBet) {
  const int64_t m = BreakEvenMeter();
  EXPECT_EQ(m, 2621440 - 2411250);
  EXPECT_TRUE(Less(ReturnAt(kMaxBet).At(m - 1), {1, 1}));
  EXPECT_FALSE(Less(ReturnAt(kMaxBet).At(m), {1, 1}));
}

TEST(FeedOf, LosesNoPartOfACreditOverManySpins) {
  // Odd bets and shares, the share changed now and then: what was owed is fed or carried.
  SeededStops draws(29);
  for (int32_t first : {0, 1, 7, 99}) {
    int32_t carry = first;
    int64_t owed = first;
    int64_t fed = 0;
    for (int i = 0; i < 200000; ++i) {
      const auto bet = static_cast<int32_t>(1 + draws.Uniform(kMaxBet));
      const auto share = static_cast<int32_t>(draws.Uniform(i % 1000 < 500 ? 5 : 101));
      const Feed f = FeedOf(bet, share, carry);
      ASSERT_TRUE(f.carry >= 0 && f.carry < kCarryUnit) << f.carry;
      // Never more than the bet owes with the carry, never a whole credit left behind.
      ASSERT_EQ(int64_t{f.credits} * kCarryUnit + f.carry, int64_t{bet} * share + carry);
      owed += int64_t{bet} * share;
      fed += f.credits;
      carry = f.carry;
    }
    EXPECT_EQ(fed * kCarryUnit + carry, owed) << "first carry " << first;
  }
}

TEST(Settle, FeedsTheMeterAndPaysItOnlyAtTheLargestBet) {
  const Stops jackpot = StopsFor({S::kJackpot, S::kJackpot, S::kJackpot});
  const Stops bells = StopsFor({S::kBell, S::kBell, S::kBell});
  const Stops nothing = StopsFor({S::kLemon, S::kOrange, S::kPlum});
  struct Case {
    std::string name;
    Stops stops;
    int32_t bet;
    int32_t share;
    Meter before;
    int32_t feed;
    int64_t meterWon;
    int64_t win;
    Meter after;
  };
  const Case cases[] = {
      {"no win, the carry passes a credit", nothing, 3, 2, {100000, 99}, 1, 0, 0, {100001, 5}},
      {"no win, the carry grows", nothing, 1, 2, {100000, 10}, 0, 0, 0, {100000, 12}},
      {"a fixed win", bells, 5, 2, {150000, 95}, 1, 0, 200, {150001, 5}},
      {"no share feeds nothing", bells, 10, 0, {150000, 42}, 0, 0, 400, {150000, 42}},
      {"the meter won with this spin's feed",
       jackpot,
       10,
       2,
       {123456, 90},
       1,
       123457,
       123457,
       {kJackpotReset, 10}},
      {"the meter won, nothing fed",
       jackpot,
       10,
       2,
       {123456, 0},
       0,
       123456,
       123456,
       {kJackpotReset, 20}},
      {"the jackpot line below the largest bet",
       jackpot,
       9,
       2,
       {123456, 90},
       1,
       0,
       90000,
       {123457, 8}},
      {"a meter below zero pays nothing", jackpot, 10, 2, {-5, 0}, 0, 0, 0, {kJackpotReset, 20}},
  };
  for (const Case& c : cases) {
    const SpinOutcome o = Settle(c.stops, c.bet, c.share, c.before);
    EXPECT_EQ(o.line, LineAt(c.stops)) << c.name;
    EXPECT_EQ(o.feed, c.feed) << c.name;
    EXPECT_EQ(o.evaluation.jackpot, c.stops == jackpot) << c.name;
    EXPECT_EQ(o.meterPaid, c.stops == jackpot && c.bet == kJackpotBet) << c.name;
    EXPECT_EQ(o.fixedWin + o.meterWon, o.win) << c.name;
    EXPECT_EQ(o.meterWon, c.meterWon) << c.name;
    EXPECT_EQ(o.win, c.win) << c.name;
    EXPECT_EQ(o.after.value, c.after.value) << c.name;
    EXPECT_EQ(o.after.carry, c.after.carry) << c.name;
  }
}

}  // namespace
}  // namespace slothost::game
