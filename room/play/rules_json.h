// The rules of the game as the page receives them in the welcome frame
// (docs/ROOM_PROTOCOL.md, "The rules").
#pragma once

#include <nlohmann/json.hpp>

namespace slothost::room {

// The bet limits, the symbols, the three strips, the paytable and the return to player.
// Built once; the reference lives for the whole program.
const nlohmann::json& RulesJson();

}  // namespace slothost::room
