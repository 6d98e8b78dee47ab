// The room's figures as Prometheus text, served at /metrics.
#pragma once

#include <string>

#include "room/room.h"

namespace slothost::room {

std::string MetricsText(const Room& room);

}  // namespace slothost::room
