// The scoreboard: CmdScoreboard.
#include <cstdint>
#include <optional>

#include "scorestore/score_rank.h"
#include "slothost/slot_host.h"

namespace slothost {

namespace {

constexpr char kUnableToOpen[] = "Unable to open score file ";
constexpr char kUnableToRead[] = "Unable to read score file ";

}  // namespace

// Reads the score file afresh through a handle of its own and sends the ten best balances,
// highest first (of equal ones the later record first), then the closing line with the
// player's standing when the player is on no line. A file that cannot be opened gets no
// answer at all; only a missing one goes unlogged. A read that fails is logged, and the
// records read before it are sent.
void SlotHost::CmdScoreboard() {
  const std::optional<Scoreboard> board = ReadScoreboard(scorePath.data(), playerName.data());
  if (!board) {
    const uint16_t error = platform::LastError();
    if (error != platform::kErrorFileNotFound && error != platform::kErrorPathNotFound) {
      LogScoreFile(kUnableToOpen);
    }
    return;
  }
  if (board->readFailed) LogScoreFile(kUnableToRead);
  MessageBuffer message;
  uint8_t line = 0;
  for (const ScoreboardLine& entry : board->lines) {
    Send(message.data(), EncodeScoreboardLine(message, line++, entry.score, entry.Name()));
  }
  Send(message.data(), EncodeScoreboardClosing(message, line, board->standing));
}

}  // namespace slothost
