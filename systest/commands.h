// The messages as the system tests see them: bytes, encoded and decoded by the protocol
// library, and the fields of ReplyPlayerScore the tests read.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "protocol/messages.h"

namespace slothost::systest {

using Bytes = std::vector<uint8_t>;

struct PlayerScore {
  int32_t credits = 0;
  bool newPlayer = false;
};
// False for anything but a whole ReplyPlayerScore.
inline bool DecodePlayerScore(const Bytes& m, PlayerScore* score) {
  const auto reply = DecodeReply(m.data(), m.size());
  const auto* player = reply ? std::get_if<PlayerScoreReply>(&*reply) : nullptr;
  if (player == nullptr) return false;
  score->credits = player->credits;
  score->newPlayer = player->newPlayer != 0;
  return true;
}

}  // namespace slothost::systest
