// The scoreboard: CmdScoreboard.
#include <cstdint>
#include <optional>

#include "scorestore/score_rank.h"
#include "slothost/slot_host.h"

namespace slothost {

// Reads the score file afresh through a handle of its own and sends the ten best balances,
// highest first (of equal ones the later record first), then the closing line with the
// player's standing when the player is on no line. A file that cannot be opened gets no
// answer at all.
void SlotHost::CmdScoreboard() {
  const std::optional<Scoreboard> board = ReadScoreboard(scorePath.data(), playerName.data());
  if (!board) return;
  MessageBuffer message;
  uint8_t line = 0;
  for (const ScoreboardLine& entry : board->lines) {
    Send(message.data(), EncodeScoreboardLine(message, line++, entry.score, entry.Name()));
  }
  Send(message.data(), EncodeScoreboardClosing(message, line, board->standing));
}

}  // namespace slothost
