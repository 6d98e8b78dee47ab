/*
 * Builds the JSON description of the game that a page needs to show its rules. The part that
 * depends on no argument is assembled once and kept; each call copies it, then adds what follows
 * from the share and the meter. Symbols appear by name throughout, in the strips and paytable as
 * in the symbol list.
 */
#include "room/play/rules_json.h"

#include "game/canonical_rules.h"
#include "game/economy.h"
#include "game/rules.h"

namespace slothost::room {
namespace {

using nlohmann::json;

json FractionJson(const game::Fraction& f) {
  return {{"numerator", f.numerator}, {"denominator", f.denominator}, {"value", f.value()}};
}

// What does not change with the share or the meter, built once.
const json& FixedRules() {
  // The first call runs the lambda and later calls return the same object, so nothing here may
  // depend on a room's settings.
  static const json rules = [] {
    json symbols = json::array();
    // Pushed in enum order, so a symbol's index in the array is its numeric value.
    for (int s = 0; s < game::kSymbolCount; ++s) {
      symbols.push_back(game::SymbolName(static_cast<game::Symbol>(s)));
    }
    json strips = json::array();
    for (const game::Strip& strip : game::Strips()) {
      json names = json::array();
      for (game::Symbol s : strip) names.push_back(game::SymbolName(s));
      strips.push_back(std::move(names));
    }
    json paytable = json::array();
    for (const game::PayRule& rule : game::Paytable()) {
      json row = {{"pays", rule.pays}, {"label", rule.label}};
      // A row carries either "line" or "cherries", never both; a reader tells the two kinds apart
      // by which key is present.
      if (rule.line) {
        row["line"] = json::array();
        for (game::Symbol s : *rule.line) row["line"].push_back(game::SymbolName(s));
      } else {
        row["cherries"] = rule.cherries;
      }
      if (rule.jackpot) {
        row["jackpot"] = true;
        row["meterFromBet"] = game::kJackpotBet;
      }
      paytable.push_back(std::move(row));
    }
    return json{{"minBet", game::kMinBet},
                {"maxBet", game::kMaxBet},
                {"stripLength", game::kStripLength},
                {"symbols", std::move(symbols)},
                {"strips", std::move(strips)},
                {"paytable", std::move(paytable)},
                {"returnToPlayer", game::ReturnToPlayer().share()}};
  }();
  return rules;
}

}  // namespace

json RulesJson(int32_t share, int64_t meter) {
  // A deep copy: the keys added below must not reach the shared object.
  json rules = FixedRules();
  rules["jackpot"] = {{"share", share},
                      {"reset", game::kJackpotReset},
                      {"meterBet", game::kJackpotBet},
                      {"fixedPay", game::kJackpotFixedPay}};
  json returns = json::array();
  // Both limits are included, so limits of 1 and 3 would give three entries.
  for (int32_t bet = game::kMinBet; bet <= game::kMaxBet; ++bet) {
    const game::BetReturn r = game::ReturnAt(bet);
    returns.push_back({{"bet", bet},
                       {"combinations", r.combinations},
                       {"fixedPays", r.fixedPays},
                       {"meterLines", r.meterLines},
                       {"atReset", FractionJson(r.At(game::kJackpotReset))},
                       {"atMeter", FractionJson(r.At(meter))}});
  }
  // Before any jackpot is heard of, Table::Rules passes the reset value, and "atMeter" then equals
  // "atReset" at every bet.
  rules["meter"] = meter;
  rules["returns"] = std::move(returns);
  rules["longRunReturn"] = FractionJson(game::LongRunReturn(share));
  rules["breakEvenMeter"] = game::BreakEvenMeter();
  rules["rulesHash"] = game::RulesHash(share);
  return rules;
}

}  // namespace slothost::room
