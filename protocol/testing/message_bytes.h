// Test support: messages as bytes, printed in hex, and decoded from an exactly sized heap
// copy so that the sanitizer catches a read past a message's end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace slothost::protocol_testing {

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const Bytes& bytes) {
  std::string text;
  char piece[4];
  for (uint8_t b : bytes) {
    std::snprintf(piece, sizeof piece, "%02x ", b);
    text += piece;
  }
  return text;
}

// One row of a decoding table: the message and its decoded value, described as a line.
struct DecodeCase {
  Bytes bytes;
  std::string expected;
};

// `decode(copy, size)` on a heap copy of `bytes` that holds nothing beyond them. The copy
// is freed on return: what `decode` gives back must not view it.
template <class Decode>
auto DecodeCopy(const Bytes& bytes, Decode decode) {
  auto copy = std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size());
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return decode(copy.get(), bytes.size());
}

}  // namespace slothost::protocol_testing
