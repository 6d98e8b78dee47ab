// The scoreboard: CmdScoreboard.
#include "slothost/slot_host.h"

namespace slothost {

// No scoreboard is built yet: nothing is sent.
void SlotHost::CmdScoreboard() {}

}  // namespace slothost
