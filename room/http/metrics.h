// The room's figures as Prometheus text, served at /metrics.
#pragma once

#include <string>
#include <vector>

#include "room/accounts/client_table.h"
#include "room/play/play_figures.h"
#include "room/play/room.h"

namespace slothost::room {

// `tables`: the sizes of the tables keyed by what clients send; `play` (none: left out) the
// spins, bets and pays by bet and the jackpots won; `connections` the open connections.
std::string MetricsText(const Room& room, const std::vector<TableSize>& tables = {},
                        const PlayFigures* play = nullptr, size_t connections = 0);

}  // namespace slothost::room
