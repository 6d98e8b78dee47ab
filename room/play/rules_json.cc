#include "room/play/rules_json.h"

#include "game/rules.h"

namespace slothost::room {

const nlohmann::json& RulesJson() {
  static const nlohmann::json rules = [] {
    using nlohmann::json;
    json symbols = json::array();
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

}  // namespace slothost::room
