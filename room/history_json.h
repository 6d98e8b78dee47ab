// An account's history as GET /api/history answers it (docs/ROOM_PROTOCOL.md, "The history").
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "room/accounts.h"

namespace slothost::room {

// {"spins":[...]}, one object per entry in the given order.
nlohmann::json HistoryJson(const std::vector<HistoryEntry>& entries);

// Milliseconds since 1970 as "2024-05-01T12:00:00.123Z".
std::string IsoTimeMs(int64_t ms);

}  // namespace slothost::room
