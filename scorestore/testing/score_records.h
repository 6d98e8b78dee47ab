// A score file's bytes written out by hand for tests, apart from the encoder under test: the
// 4-byte jackpot header (`Le32`) followed by 49-byte records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/coding.h"

namespace slothost::scorestore::testing {

inline std::string Le32(int32_t value) {
  std::string bytes(4, '\0');
  EncodeSigned32(reinterpret_cast<uint8_t*>(bytes.data()), value);
  return bytes;
}

// The player's id, credits and name, the name padded with zeros.
inline std::string Record(int32_t id, int32_t credits, std::string_view name) {
  std::string record = Le32(id) + Le32(credits) + std::string(name);
  record.resize(49, '\0');
  return record;
}

}  // namespace slothost::scorestore::testing
