#include "game/rules.h"

#include <algorithm>
#include <vector>

namespace slothost::game {
namespace {

// Indexed by the enum value, so the order must be that of Symbol.
constexpr std::array<std::string_view, kSymbolCount> kNames = {
    "cherry", "lemon", "orange", "plum", "bell", "bar", "seven", "jackpot"};

// The jackpot symbol stands once per strip, so the jackpot line comes up once in
// 64^3 = 262144 spins.
constexpr std::array<int, kSymbolCount> kStopCounts = {11, 14, 12, 11, 7, 5, 3, 1};
// BuildStrip takes one entry per stop: a smaller sum would make it read past the end of its list,
// a larger one would drop symbols.
static_assert(11 + 14 + 12 + 11 + 7 + 5 + 3 + 1 == kStripLength);

constexpr Line Three(Symbol s) { return {s, s, s}; }

// The rows below the jackpot line return 241,125 credits for every 262,144 bet (91.98 %);
// the jackpot line adds kJackpotFixedPay / 262,144 (3.81 %) at the reset value, and the
// share of the bets that feeds the meter comes back through it (economy.h).
const std::array<PayRule, 10> kPaytable = {{
    {Three(Symbol::kJackpot), 0, kJackpotFixedPay, true, "Progressive jackpot"},
    {Three(Symbol::kSeven), 0, 200, false, "Three sevens"},
    {Three(Symbol::kBar), 0, 60, false, "Three bars"},
    {Three(Symbol::kBell), 0, 40, false, "Three bells"},
    {Three(Symbol::kPlum), 0, 20, false, "Three plums"},
    {Three(Symbol::kOrange), 0, 14, false, "Three oranges"},
    {Three(Symbol::kLemon), 0, 7, false, "Three lemons"},
    {Three(Symbol::kCherry), 0, 10, false, "Three cherries"},
    {std::nullopt, 2, 2, false, "Any two cherries"},
    {std::nullopt, 1, 1, false, "Any one cherry"},
}};

// Lays out one strip: every symbol's stops at the evenly spaced keys (i + 0.5) / n, sorted by
// key and then by symbol, and the result rotated left by `rotation` stops.
Strip BuildStrip(int rotation) {
  struct Entry {
    double key;
    int symbol;
  };
  std::vector<Entry> entries;
  for (int s = 0; s < kSymbolCount; ++s) {
    const int n = kStopCounts[s];
    for (int i = 0; i < n; ++i) entries.push_back({(i + 0.5) / n, s});
  }
  // Equal keys do occur: cherry and plum both have 11 stops and start at 0.5 / 11. std::sort does
  // not keep the order of equal elements, so the symbol decides and the layout stays fixed.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.symbol < b.symbol;
  });
  Strip strip{};
  for (int i = 0; i < kStripLength; ++i) {
    // With rotation 42, position 22 wraps round to entry 64 % 64 = 0.
    strip[i] = static_cast<Symbol>(entries[(i + rotation) % kStripLength].symbol);
  }
  return strip;
}

}  // namespace

std::string_view SymbolName(Symbol s) { return kNames[static_cast<size_t>(s)]; }

std::optional<Symbol> SymbolNamed(std::string_view name) {
  for (int s = 0; s < kSymbolCount; ++s) {
    if (kNames[s] == name) return static_cast<Symbol>(s);
  }
  return std::nullopt;
}

int StopsOf(Symbol s) { return kStopCounts[static_cast<size_t>(s)]; }

const std::array<Strip, kReels>& Strips() {
  static const std::array<Strip, kReels> strips = {BuildStrip(0), BuildStrip(21), BuildStrip(42)};
  return strips;
}

std::span<const PayRule> Paytable() { return kPaytable; }

Evaluation Evaluate(const Line& line, int32_t bet) {
  const int cherries = static_cast<int>(std::count(line.begin(), line.end(), Symbol::kCherry));
  for (const PayRule& rule : kPaytable) {
    // A cherry row needs the exact count. For cherry, bell, cherry at bet 3 the count is 2, so the
    // win is 2 * 3 = 6.
    const bool matches = rule.line ? *rule.line == line : cherries == rule.cherries;
    if (matches) return {rule.jackpot ? 0 : rule.pays * bet, rule.jackpot, &rule};
  }
  return {};
}

Line LineAt(const Stops& stops) {
  Line line{};
  for (int r = 0; r < kReels; ++r) line[r] = Strips()[r][stops[r]];
  return line;
}

Return ReturnToPlayer() {
  Return result;
  Stops stops{};
  for (stops[0] = 0; stops[0] < kStripLength; ++stops[0]) {
    for (stops[1] = 0; stops[1] < kStripLength; ++stops[1]) {
      for (stops[2] = 0; stops[2] < kStripLength; ++stops[2]) {
        // The jackpot line adds 0 to the pays but still counts as a combination.
        result.pays += Evaluate(LineAt(stops), 1).pays;
        ++result.combinations;
      }
    }
  }
  return result;
}

}  // namespace slothost::game
