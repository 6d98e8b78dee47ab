/*
 * Settles single spins and works out exact returns, both through PayOf, so the counted returns
 * match what a spin pays. Settle feeds the meter with FeedOf before it pays the line. The return
 * functions read one table, counted over every combination of stops, and stay in integers so that
 * comparisons with the bet are exact.
 */
#include "game/economy.h"

#include <algorithm>
#include <array>

namespace slothost::game {
namespace {

// What an evaluated line pays at `bet` besides the meter, and whether it pays the meter.
struct LinePay {
  int64_t fixed = 0;
  bool meter = false;
};
LinePay PayOf(const Evaluation& e, int32_t bet) {
  if (!e.jackpot) return {e.pays, false};
  if (bet >= kJackpotBet) return {0, true};
  return {int64_t{e.rule->pays} * bet, false};
}

BetReturn Enumerate(int32_t bet) {
  BetReturn r;
  r.bet = bet;
  Stops stops{};
  for (stops[0] = 0; stops[0] < kStripLength; ++stops[0]) {
    for (stops[1] = 0; stops[1] < kStripLength; ++stops[1]) {
      for (stops[2] = 0; stops[2] < kStripLength; ++stops[2]) {
        const LinePay pay = PayOf(Evaluate(LineAt(stops), bet), bet);
        r.fixedPays += pay.fixed;
        r.meterLines += pay.meter ? 1 : 0;
        ++r.combinations;
      }
    }
  }
  return r;
}

// Counted on the first call and kept: 262144 evaluations for each bet.
const std::array<BetReturn, kMaxBet - kMinBet + 1>& Returns() {
  static const auto returns = [] {
    std::array<BetReturn, kMaxBet - kMinBet + 1> all{};
    for (int32_t bet = kMinBet; bet <= kMaxBet; ++bet) all[bet - kMinBet] = Enumerate(bet);
    return all;
  }();
  return returns;
}

}  // namespace

// The range is checked in 64 bits before the cast: 2^40 would narrow to 0 and pass.
bool JackpotShareAllowed(int64_t share) {
  if (share < 0 || share > kCarryUnit) return false;
  const Fraction r = LongRunReturn(static_cast<int32_t>(share));
  return r.numerator < r.denominator;
}

// Bet 3, share 2 and carry 99 owe 105 hundredths: 1 credit is fed and 5 are carried.
Feed FeedOf(int32_t bet, int32_t share, int32_t carry) {
  const int64_t owed = int64_t{bet} * share + carry;
  return {static_cast<int32_t>(owed / kCarryUnit), static_cast<int32_t>(owed % kCarryUnit)};
}

SpinOutcome Settle(const Stops& stops, int32_t bet, int32_t share, const Meter& before) {
  SpinOutcome out;
  out.line = LineAt(stops);
  out.evaluation = Evaluate(out.line, bet);
  const LinePay pay = PayOf(out.evaluation, bet);
  const Feed feed = FeedOf(bet, share, before.carry);
  out.feed = feed.credits;
  out.fixedWin = pay.fixed;
  out.meterPaid = pay.meter;
  out.after = {before.value + feed.credits, feed.carry};
  if (out.meterPaid) {
    // The value already holds this spin's feed: 123456 with 1 fed pays 123457. Only the value is
    // reset; the carry lives on.
    out.meterWon = std::max<int64_t>(out.after.value, 0);
    out.after.value = kJackpotReset;
  }
  out.win = out.fixedWin + out.meterWon;
  return out;
}

Fraction BetReturn::At(int64_t meter) const {
  return {fixedPays + meterLines * meter, int64_t{bet} * combinations};
}

// The bet indexes the table unchecked, so it must lie in kMinBet to kMaxBet.
BetReturn ReturnAt(int32_t bet) {
  return Returns()[bet - kMinBet];
}

Fraction LongRunReturn(int32_t share) {
  const Fraction spin = ReturnAt(kMinBet).At(kJackpotReset);
  return {spin.numerator * kCarryUnit + int64_t{share} * spin.denominator,
          spin.denominator * kCarryUnit};
}

int64_t BreakEvenMeter() {
  const BetReturn r = ReturnAt(kJackpotBet);
  // Adding meterLines - 1 rounds the division up. With one meter line: 2621440 - 2411250 = 210190.
  return (int64_t{kJackpotBet} * r.combinations - r.fixedPays + r.meterLines - 1) / r.meterLines;
}

}  // namespace slothost::game
