// Little-endian encoding shared by the client messages and the score file.
// Every integer that crosses a file or a message is little-endian, whatever the host's order.
#pragma once

#include <cstdint>
#include <cstring>

namespace slothost {

inline void EncodeFixed16(uint8_t* dst, uint16_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
}

inline void EncodeFixed32(uint8_t* dst, uint32_t value) {
  dst[0] = static_cast<uint8_t>(value);
  dst[1] = static_cast<uint8_t>(value >> 8);
  dst[2] = static_cast<uint8_t>(value >> 16);
  dst[3] = static_cast<uint8_t>(value >> 24);
}

inline uint16_t DecodeFixed16(const uint8_t* src) {
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}

inline uint32_t DecodeFixed32(const uint8_t* src) {
  return static_cast<uint32_t>(src[0]) | (static_cast<uint32_t>(src[1]) << 8) |
         (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[3]) << 24);
}

inline void EncodeSigned32(uint8_t* dst, int32_t value) {
  EncodeFixed32(dst, static_cast<uint32_t>(value));
}

inline int32_t DecodeSigned32(const uint8_t* src) {
  return static_cast<int32_t>(DecodeFixed32(src));
}

}  // namespace slothost
