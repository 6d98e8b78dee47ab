// An account's history as GET /api/history answers it (docs/ROOM_PROTOCOL.md, "The history"),
// and as the operator's `history` prints it.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "room/accounts/accounts.h"

namespace slothost::room {

// {"spins":[...]}, one object per entry in the given order.
nlohmann::json HistoryJson(const std::vector<HistoryEntry>& entries);

// Milliseconds since 1970 as "2024-05-01T12:00:00.123Z".
std::string IsoTimeMs(int64_t ms);

// One line per history entry, as `history` prints them: the time (UTC, to the millisecond),
// then for a spin its bet, stops, win, "jackpot" when it won the jackpot, the balance after
// it and its nonce; for a refill or a credit by hand the change and the balance after it.
std::string HistoryText(const std::vector<HistoryEntry>& entries);

}  // namespace slothost::room
