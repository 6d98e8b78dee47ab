// The money around a spin: the share of each bet that feeds the progressive jackpot (the
// meter), what a spin pays and leaves on the meter, and the exact return at every bet.
//
// Conventions:
//  1. The share is a whole percent of the bet (JACKPOTSHARE). The meter is fed in whole
//     credits; the part of a credit the bets have owed it and not yet fed is the carry, in
//     hundredths of a credit (0 to 99). Over any run of spins the credits fed, times 100, plus
//     the last carry equal the sum of bet × share plus the first carry: nothing is lost.
//  2. The carry does not depend on the share: a share changed between two spins applies from
//     the next one, and the carry stays valid.
//  3. A spin feeds the meter before its line is paid: a spin that pays the meter pays it with
//     its own feed. A meter below zero pays nothing.
//  4. A return is an exact fraction of the credits bet; `value()` is for display only.
#pragma once

#include <cstdint>

#include "game/rules.h"

namespace slothost::game {

inline constexpr int32_t kDefaultJackpotShare = 2;
// Hundredths of a credit in a credit: the carry's unit.
inline constexpr int32_t kCarryUnit = 100;

struct Fraction {
  int64_t numerator = 0;
  int64_t denominator = 1;
  double value() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
};

// Whether `share` may feed the meter: 0 or more, and low enough that LongRunReturn stays
// below 1 (with the paytable of rules.h, 0 to 4).
bool JackpotShareAllowed(int64_t share);

// One bet's feed of the meter, given the carry before it (0 to kCarryUnit - 1) and the share
// (JackpotShareAllowed): credits = (bet × share + carry) / 100, and the new carry is the
// remainder.
struct Feed {
  int32_t credits = 0;
  int32_t carry = 0;
};
Feed FeedOf(int32_t bet, int32_t share, int32_t carry);

// What lasts from one spin to the next: the meter's value, which the game module keeps in the
// score file's header, and the carry, which the room keeps in its accounts database.
struct Meter {
  int64_t value = kJackpotReset;
  int32_t carry = 0;
};

// One spin settled. The jackpot line pays the meter at kJackpotBet and its row's multiple of
// the bet (kJackpotFixedPay) below it.
struct SpinOutcome {
  Line line{};
  Evaluation evaluation;   // the row that matched (`jackpot` on the jackpot line at any bet)
  int32_t feed = 0;        // the whole credits the bet adds to the meter, before the line pays
  int64_t fixedWin = 0;    // the fixed win: the row's multiple of the bet, or 0
  bool meterPaid = false;  // the jackpot line at kJackpotBet: the meter is paid and reset
  int64_t meterWon = 0;    // what the meter pays (before.value + feed, at least 0), or 0
  int64_t win = 0;         // fixedWin + meterWon
  Meter after;             // before.value + feed, or kJackpotReset when the meter was paid
};

// The spin with `stops` at `bet` (BetAllowed), with `share` (JackpotShareAllowed) and the
// meter as it stood before the spin (carry 0 to kCarryUnit - 1).
SpinOutcome Settle(const Stops& stops, int32_t bet, int32_t share, const Meter& before);

// What one spin at a bet returns, counted over every combination of stops as Settle pays it.
struct BetReturn {
  int32_t bet = 0;
  int64_t combinations = 0;  // kStripLength^3
  int64_t fixedPays = 0;     // the summed fixed wins of every combination, in credits
  int64_t meterLines = 0;    // how many combinations pay the meter (0 below kJackpotBet)

  // The expected return of a spin, as a share of the bet, whose meter line would pay
  // `meter` credits: (fixedPays + meterLines × meter) / (bet × combinations). The meter
  // shown before a spin pays that value plus the spin's feed. Below kJackpotBet the meter
  // plays no part.
  Fraction At(int64_t meter) const;
};
BetReturn ReturnAt(int32_t bet);

// The return over all play whatever the bets, when the meter is won now and then: every spin
// returns ReturnAt(bet).At(kJackpotReset), the same at every bet, with the house's reset value
// included; every credit fed to the meter comes back to the player who wins it on top.
// ReturnAt(kMinBet).At(kJackpotReset) + share / 100.
Fraction LongRunReturn(int32_t share);

// The least meter that a spin at kJackpotBet returns its bet or more with: the least M with
// fixedPays + meterLines × M ≥ kJackpotBet × combinations.
int64_t BreakEvenMeter();

}  // namespace slothost::game
