#include "game/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace slothost::game {
namespace {

using S = Symbol;

// One digit per stop is enough for eight symbols: 0 is a cherry, 7 the jackpot.
std::string Digits(const Strip& strip) {
  std::string out;
  for (Symbol s : strip) out += static_cast<char>('0' + static_cast<int>(s));
  return out;
}

TEST(Strips, KeepTheLayoutAndTheCountsOfEverySymbol) {
  // The layout players have always seen: changing it changes every stop's symbol.
  EXPECT_EQ(Digits(Strips()[0]),
            "1203451203612403125031421032103456712031241035210342160321540321");
  for (int r = 0; r < kReels; ++r) {
    for (int s = 0; s < kSymbolCount; ++s) {
      const auto symbol = static_cast<Symbol>(s);
      EXPECT_EQ(std::count(Strips()[r].begin(), Strips()[r].end(), symbol), StopsOf(symbol))
          << "reel " << r << " " << SymbolName(symbol);
    }
  }
  // The index wraps: stop 50 of the second reel is stop 71 % 64 = 7 of the first.
  for (int i = 0; i < kStripLength; ++i) {
    EXPECT_EQ(Strips()[1][i], Strips()[0][(i + 21) % kStripLength]);
    EXPECT_EQ(Strips()[2][i], Strips()[0][(i + 42) % kStripLength]);
  }
}

TEST(Evaluate, PaysEveryRowOfThePaytable) {
  struct Case {
    Line line;
    int32_t bet;
    int32_t pays;
    bool jackpot;
    std::string_view label;  // empty: no win
  };
  const Case cases[] = {
      // The jackpot line is named at every bet; what it pays is the economy's.
      {{S::kJackpot, S::kJackpot, S::kJackpot}, 10, 0, true, "Progressive jackpot"},
      {{S::kJackpot, S::kJackpot, S::kJackpot}, 1, 0, true, "Progressive jackpot"},
      {{S::kSeven, S::kSeven, S::kSeven}, 1, 200, false, "Three sevens"},
      {{S::kSeven, S::kSeven, S::kSeven}, 10, 2000, false, "Three sevens"},
      {{S::kBar, S::kBar, S::kBar}, 3, 180, false, "Three bars"},
      {{S::kBell, S::kBell, S::kBell}, 2, 80, false, "Three bells"},
      {{S::kPlum, S::kPlum, S::kPlum}, 1, 20, false, "Three plums"},
      {{S::kOrange, S::kOrange, S::kOrange}, 5, 70, false, "Three oranges"},
      {{S::kLemon, S::kLemon, S::kLemon}, 1, 7, false, "Three lemons"},
      // Three cherries pay their own row, not the two-cherry row.
      {{S::kCherry, S::kCherry, S::kCherry}, 4, 40, false, "Three cherries"},
      // Cherries count wherever they stand on the line.
      {{S::kCherry, S::kCherry, S::kLemon}, 3, 6, false, "Any two cherries"},
      {{S::kCherry, S::kBell, S::kCherry}, 1, 2, false, "Any two cherries"},
      {{S::kJackpot, S::kCherry, S::kCherry}, 1, 2, false, "Any two cherries"},
      {{S::kCherry, S::kJackpot, S::kJackpot}, 7, 7, false, "Any one cherry"},
      {{S::kSeven, S::kCherry, S::kSeven}, 1, 1, false, "Any one cherry"},
      {{S::kBar, S::kBar, S::kCherry}, 10, 10, false, "Any one cherry"},
      // Two of a kind and mixed lines pay nothing.
      {{S::kSeven, S::kSeven, S::kBar}, 10, 0, false, ""},
      {{S::kJackpot, S::kJackpot, S::kSeven}, 10, 0, false, ""},
      {{S::kLemon, S::kOrange, S::kPlum}, 1, 0, false, ""},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(SymbolName(c.line[0])) + "," +
                             std::string(SymbolName(c.line[1])) + "," +
                             std::string(SymbolName(c.line[2])) + " bet " + std::to_string(c.bet);
    const Evaluation e = Evaluate(c.line, c.bet);
    EXPECT_EQ(e.pays, c.pays) << name;
    EXPECT_EQ(e.jackpot, c.jackpot) << name;
    EXPECT_EQ(e.rule ? e.rule->label : std::string_view(), c.label) << name;
  }
}

TEST(Evaluate, EveryRowIsReachableOnTheStrips) {
  // A row that no combination of stops reaches would be a promise the machine never keeps.
  std::vector<int64_t> hits(Paytable().size());
  Stops stops{};
  for (stops[0] = 0; stops[0] < kStripLength; ++stops[0])
    for (stops[1] = 0; stops[1] < kStripLength; ++stops[1])
      for (stops[2] = 0; stops[2] < kStripLength; ++stops[2])
        if (const PayRule* rule = Evaluate(LineAt(stops), 1).rule)
          ++hits[static_cast<size_t>(rule - Paytable().data())];
  for (size_t i = 0; i < hits.size(); ++i) EXPECT_GT(hits[i], 0) << Paytable()[i].label;
  // Row 0 is the jackpot line; its symbol stands once on each strip, which gives 1 * 1 * 1 hits.
  EXPECT_EQ(hits[0], 1) << "the jackpot line comes up once in 64^3 spins";
}

TEST(ReturnToPlayer, IsExactlyTheEnumeratedShare) {
  const Return r = ReturnToPlayer();
  EXPECT_EQ(r.combinations, 262144);
  EXPECT_EQ(r.pays, 241125);  // 91.98 % of the bets, the jackpot line aside
  EXPECT_NEAR(r.share(), 0.919819, 1e-6);
}

TEST(Symbols, NamesRoundTrip) {
  for (int s = 0; s < kSymbolCount; ++s) {
    // An empty result compares unequal to a symbol, so a failed lookup fails here too.
    EXPECT_EQ(SymbolNamed(SymbolName(static_cast<Symbol>(s))), static_cast<Symbol>(s));
  }
  EXPECT_EQ(SymbolNamed("diamond"), std::nullopt);
}

}  // namespace
}  // namespace slothost::game
