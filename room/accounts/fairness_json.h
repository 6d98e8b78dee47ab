// The seed pairs of an account as the room shows them (docs/ROOM_PROTOCOL.md, "Spins a player
// can verify"): a current pair never with its server seed, a revealed pair always with it,
// each with the hash of the rules its spins are played by.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "room/accounts/accounts.h"

namespace slothost::room {

// How many revealed pairs a page of GET /api/fairness lists unless told, and at most.
inline constexpr int kRevealedPairsListed = 20;
inline constexpr int kMostRevealedPairsListed = 100;

// {"number":K,"commitment":…,"clientSeed":…,"nonce":N,"rulesHash":…,"jackpotShare":S,
//  "nextCommitment":…}, the `fairness` of the welcome.
nlohmann::json CurrentPairJson(const SeedPair& pair);
// {"type":"reveal","number":K,"serverSeed":…,"commitment":…,"clientSeed":…,"nonces":N,
//  "rulesHash":…,"jackpotShare":S,"nextCommitment":…}: `pair` revealed, `current` the pair
// that follows it.
nlohmann::json RevealJson(const SeedPair& pair, const SeedPair& current);
// A page of GET /api/fairness: {"current":…|null,"revealed":[…],"more":K|null}, the revealed
// pairs numbered below `before` (all when none), the latest first, at most `limit`; `more` is
// the `before` of the next page.
nlohmann::json AccountFairnessJson(Accounts& accounts, int32_t accountId,
                                   std::optional<int64_t> before = std::nullopt,
                                   int limit = kRevealedPairsListed);

}  // namespace slothost::room
