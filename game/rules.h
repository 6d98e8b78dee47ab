// The slot machine's rules: the symbols, the three reel strips, the paytable, the bet limits
// and the evaluation of a pay line. Pure data and pure functions over it; the draw of the
// stops lives in draw.h.
//
// Conventions:
//  1. A stop is the index of a strip position, 0 to kStripLength - 1; the symbol at a reel's
//     stop stands on the pay line.
//  2. A win is counted in credits: a paytable row's multiple of the bet. The jackpot line
//     wins the progressive jackpot (the meter) at kJackpotBet and its row's multiple
//     (kJackpotFixedPay) below it; Evaluate only names the line, and economy.h settles what
//     it pays at each bet.
//  3. Every table returned by reference lives for the whole program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace slothost::game {

enum class Symbol : uint8_t { kCherry, kLemon, kOrange, kPlum, kBell, kBar, kSeven, kJackpot };

inline constexpr int kSymbolCount = 8;
inline constexpr int kReels = 3;
inline constexpr int kStripLength = 64;
inline constexpr int32_t kMinBet = 1;
inline constexpr int32_t kMaxBet = 10;

// The meter's value after a win, which the house puts up (the game module's reset value).
inline constexpr int64_t kJackpotReset = 100000;
// The least bet at which the jackpot line pays the meter: only the largest.
inline constexpr int32_t kJackpotBet = kMaxBet;
// What the jackpot line pays below kJackpotBet, as a multiple of the bet: the reset value's
// share of the largest bet, so that at the reset value every bet's line returns alike.
inline constexpr int32_t kJackpotFixedPay = static_cast<int32_t>(kJackpotReset / kJackpotBet);
static_assert(kJackpotReset % kJackpotBet == 0);

using Strip = std::array<Symbol, kStripLength>;
using Stops = std::array<int, kReels>;
using Line = std::array<Symbol, kReels>;

// The symbol's name as the page and the reel images know it ("cherry", …, "jackpot").
std::string_view SymbolName(Symbol s);
std::optional<Symbol> SymbolNamed(std::string_view name);

// How often each symbol stands on every strip (the counts add up to kStripLength).
int StopsOf(Symbol s);

// The three strips. Equal symbols are spread apart along a strip; the second and third
// strips are the first one rotated by 21 and 42 stops.
const std::array<Strip, kReels>& Strips();

// One row of the paytable. A row pays either for a full line of three symbols (`line`) or
// for a number of cherries anywhere on the line (`cherries`, when `line` is empty).
struct PayRule {
  std::optional<Line> line;
  int cherries = 0;      // the exact number of cherries on the line: 2 is two, never three
  int32_t pays = 0;      // multiple of the bet
  bool jackpot = false;  // the jackpot line: the meter at kJackpotBet, `pays` below it
  std::string_view label;
};

// The rows in the order they are tried: the first row that matches decides the line.
std::span<const PayRule> Paytable();

struct Evaluation {
  int32_t pays = 0;      // the fixed win for the bet; 0 on the jackpot line and on no win
  bool jackpot = false;  // the jackpot line, whose pay economy.h settles
  const PayRule* rule = nullptr;  // the row that matched, or null for no win
};

// What `line` wins for `bet` (kMinBet to kMaxBet; the product stays far below 2^31).
Evaluation Evaluate(const Line& line, int32_t bet);

// The symbols on the pay line for `stops` (each in 0 .. kStripLength - 1).
Line LineAt(const Stops& stops);

// The share of the bets that the fixed pays return over every combination of stops,
// exactly, the jackpot line aside: the summed pays for a bet of 1 (the numerator) over
// kStripLength^3 combinations. economy.h gives the whole return at each bet.
struct Return {
  int64_t pays = 0;
  int64_t combinations = 0;
  double share() const { return static_cast<double>(pays) / static_cast<double>(combinations); }
};
Return ReturnToPlayer();

// Whether `bet` lies within the limits.
inline bool BetAllowed(int64_t bet) { return bet >= kMinBet && bet <= kMaxBet; }

}  // namespace slothost::game
