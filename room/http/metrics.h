// The room's figures as Prometheus text, served at /metrics.
#pragma once

#include <string>
#include <vector>

#include "room/accounts/client_table.h"
#include "room/play/room.h"

namespace slothost::room {

// `tables`: the sizes of the tables keyed by what clients send.
std::string MetricsText(const Room& room, const std::vector<TableSize>& tables = {});

}  // namespace slothost::room
