// The client's commands as bytes, and the fields of the replies the system tests read.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "util/coding.h"

namespace slothost::systest {

using Bytes = std::vector<uint8_t>;

inline Bytes LongCommand(uint8_t kind, int32_t value) {
  Bytes bytes(5, kind);
  EncodeSigned32(&bytes[1], value);
  return bytes;
}
inline Bytes TextCommand(uint8_t kind, std::string_view text) {
  Bytes bytes(text.size() + 2, 0);
  bytes[0] = kind;
  std::memcpy(&bytes[1], text.data(), text.size());
  return bytes;
}
inline Bytes OpenFile(std::string_view path) {
  return TextCommand(1, path);
}
inline Bytes SendFile() {
  return {2};
}
inline Bytes SaveCredits(int32_t credits) {
  return LongCommand(5, credits);
}
inline Bytes Jackpot(int32_t contribution) {
  return LongCommand(6, contribution);
}
inline Bytes Scoreboard() {
  return {8};
}
inline Bytes WinnerName(std::string_view name) {
  return TextCommand(10, name);
}

inline constexpr uint8_t kReplyPlayerScore = 4;
inline constexpr uint8_t kReplyJackpot = 5;

// ReplyPlayerScore: the credits at bytes 1-4 and newPlayer at 46-47.
struct PlayerScore {
  int32_t credits = 0;
  bool newPlayer = false;
};
inline bool DecodePlayerScore(const Bytes& m, PlayerScore* score) {
  if (m.size() != 48 || m[0] != kReplyPlayerScore) return false;
  score->credits = DecodeSigned32(&m[1]);
  score->newPlayer = m[46] != 0 || m[47] != 0;
  return true;
}

}  // namespace slothost::systest
