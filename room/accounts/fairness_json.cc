#include "room/accounts/fairness_json.h"

namespace slothost::room {

using Json = nlohmann::json;

Json CurrentPairJson(const SeedPair& pair) {
  return {{"commitment", game::Commitment(pair.serverSeed)},
          {"clientSeed", pair.clientSeed},
          {"nonce", pair.nonce}};
}

Json RevealJson(const SeedPair& pair) {
  return {{"type", "reveal"},
          {"serverSeed", game::SeedHex(pair.serverSeed)},
          {"clientSeed", pair.clientSeed},
          {"nonces", pair.nonce}};
}

Json AccountFairnessJson(Accounts& accounts, int32_t accountId) {
  Json revealed = Json::array();
  for (const SeedPair& pair : accounts.RevealedPairs(accountId, kRevealedPairsListed)) {
    revealed.push_back({{"serverSeed", game::SeedHex(pair.serverSeed)},
                        {"commitment", game::Commitment(pair.serverSeed)},
                        {"clientSeed", pair.clientSeed},
                        {"nonces", pair.nonce},
                        {"revealedAt", pair.revealedAt}});
  }
  const auto current = accounts.FindCurrentPair(accountId);
  return {{"current", current ? CurrentPairJson(*current) : Json(nullptr)},
          {"revealed", std::move(revealed)}};
}

}  // namespace slothost::room
