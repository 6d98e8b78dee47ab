// The rules of the game as the page receives them in the welcome frame
// (docs/ROOM_PROTOCOL.md, "The rules").
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

namespace slothost::room {

// The bet limits, the symbols, the three strips, the paytable, the jackpot's share and
// reset, the exact return at every bet (at the reset value and at `meter`), the long-run
// return, the break-even meter and the rules' hash, with `share` (JackpotShareAllowed)
// feeding the meter.
nlohmann::json RulesJson(int32_t share, int64_t meter);

}  // namespace slothost::room
