#include "game/draw.h"

#include <sodium.h>

#include <cstring>
#include <stdexcept>

namespace slothost::game {

SecureStops::SecureStops() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

uint32_t SecureStops::Uniform(uint32_t upperBound) { return randombytes_uniform(upperBound); }

SeededStops::SeededStops(uint64_t seed) {
  static_assert(kKeySize == randombytes_SEEDBYTES);
  for (size_t i = 0; i < 8; ++i) key_[i] = static_cast<uint8_t>(seed >> (8 * i));
}

void SeededStops::Refill() {
  // One call yields the next key and a block of words; the key never appears as a word.
  uint8_t out[kKeySize + kBlockSize];
  randombytes_buf_deterministic(out, sizeof out, key_.data());
  std::memcpy(key_.data(), out, kKeySize);
  std::memcpy(block_.data(), out + kKeySize, kBlockSize);
  sodium_memzero(out, kKeySize);
  used_ = 0;
}

uint32_t SeededStops::NextWord() {
  if (used_ + 4 > kBlockSize) Refill();
  const uint8_t* p = block_.data() + used_;
  used_ += 4;
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t SeededStops::Uniform(uint32_t upperBound) {
  if (upperBound < 2) return 0;
  // Words below 2^32 mod upperBound would favour the low values: drawn again.
  const uint32_t least = (0u - upperBound) % upperBound;
  uint32_t word;
  do {
    word = NextWord();
  } while (word < least);
  return word % upperBound;
}

Stops Draw(StopSource& source) {
  Stops stops{};
  for (int& stop : stops) stop = static_cast<int>(source.Uniform(kStripLength));
  return stops;
}

}  // namespace slothost::game
