// The seed pairs of an account as the room shows them (docs/ROOM_PROTOCOL.md, "Spins a player
// can verify"): a current pair never with its server seed, a revealed pair always with it.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "room/accounts/accounts.h"

namespace slothost::room {

// How many revealed pairs GET /api/fairness lists.
inline constexpr int kRevealedPairsListed = 20;

// {"commitment":…,"clientSeed":…,"nonce":N}, the `fairness` of the welcome.
nlohmann::json CurrentPairJson(const SeedPair& pair);
// {"type":"reveal","serverSeed":…,"clientSeed":…,"nonces":N}.
nlohmann::json RevealJson(const SeedPair& pair);
// The answer of GET /api/fairness: {"current":…|null,"revealed":[…]}.
nlohmann::json AccountFairnessJson(Accounts& accounts, int32_t accountId);

}  // namespace slothost::room
