/*
 * Builds the JSON for an account's seed pairs from SeedPair records, keeping no state.
 * RevealedJson is the shared base of a pair whose server seed may be shown: RevealJson reshapes it
 * into a message, and AccountFairnessJson lists it page by page next to the pair in use.
 * CurrentPairJson starts from its own object, so that the server seed cannot slip in.
 */
#include "room/accounts/fairness_json.h"

#include <limits>

#include "game/canonical_rules.h"

namespace slothost::room {
namespace {

using Json = nlohmann::json;

// The rules of the pair: absent for a pair of a room that did not keep them.
void AddRules(const SeedPair& pair, Json& j) {
  if (!pair.share) return;
  j["rulesHash"] = game::RulesHash(*pair.share);
  j["jackpotShare"] = *pair.share;
}

Json RevealedJson(const SeedPair& pair) {
  Json j = {{"number", pair.number},
            {"serverSeed", game::SeedHex(pair.serverSeed)},
            {"commitment", game::Commitment(pair.serverSeed)},
            {"clientSeed", pair.clientSeed},
            {"nonces", pair.nonce},
            {"revealedAt", pair.revealedAt}};
  AddRules(pair, j);
  return j;
}

}  // namespace

Json CurrentPairJson(const SeedPair& pair) {
  Json j = {{"number", pair.number},
            {"commitment", game::Commitment(pair.serverSeed)},
            {"clientSeed", pair.clientSeed},
            {"nonce", pair.nonce}};
  AddRules(pair, j);
  if (pair.nextServerSeed) j["nextCommitment"] = game::Commitment(*pair.nextServerSeed);
  return j;
}

Json RevealJson(const SeedPair& pair, const SeedPair& current) {
  Json j = RevealedJson(pair);
  // The message form has no time of revealing, so the key that the shared base put in is taken out
  // again.
  j.erase("revealedAt");
  j["type"] = "reveal";
  // Taken from `current`, not from `pair`: the commitment that is news to the client is that of
  // the seed after the pair now starting.
  if (current.nextServerSeed) j["nextCommitment"] = game::Commitment(*current.nextServerSeed);
  return j;
}

Json AccountFairnessJson(Accounts& accounts, int32_t accountId, std::optional<int64_t> before,
                         int limit) {
  Json revealed = Json::array();
  // One more than the page shows tells whether there is a next page.
  std::vector<SeedPair> pairs = accounts.RevealedPairs(
      accountId, before.value_or(std::numeric_limits<int64_t>::max()), limit + 1);
  const bool more = pairs.size() > static_cast<size_t>(limit);
  if (more) pairs.pop_back();
  for (const SeedPair& pair : pairs) revealed.push_back(RevealedJson(pair));
  const auto current = accounts.FindCurrentPair(accountId);
  // With a limit of 20 and 21 pairs read, the 21st is dropped and `more` is the number of the
  // 20th; asking for pairs below that number starts the next page with the dropped one.
  // `pairs.back()` is read after the drop, so the limit must be at least 1.
  return {{"current", current ? CurrentPairJson(*current) : Json(nullptr)},
          {"revealed", std::move(revealed)},
          {"more", more ? Json(pairs.back().number) : Json(nullptr)}};
}

}  // namespace slothost::room
