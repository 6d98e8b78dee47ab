// The draw of a spin: one uniform stop per reel from a source of stops. A room draws from
// SecureStops; tests, and a room started for tests, draw from SeededStops, whose stream a
// seed fixes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "game/rules.h"

namespace slothost::game {

// Where the stops come from. Every call answers a value uniform over 0 .. upperBound - 1
// (upperBound at least 1), independent of every earlier call.
class StopSource {
 public:
  virtual ~StopSource() = default;
  virtual uint32_t Uniform(uint32_t upperBound) = 0;
};

// The operating system's cryptographically secure generator, through libsodium's
// randombytes_uniform (no modulo bias). Calls sodium_init if nobody has.
class SecureStops final : public StopSource {
 public:
  SecureStops();
  uint32_t Uniform(uint32_t upperBound) override;
};

// A deterministic stream fixed by `seed`: blocks of libsodium's randombytes_buf_deterministic,
// each keyed by the first 32 bytes of the block before it, read as little-endian 32-bit
// words and mapped to a bound by rejection, as randombytes_uniform does. The same seed gives
// the same stops on every machine.
class SeededStops final : public StopSource {
 public:
  explicit SeededStops(uint64_t seed);
  uint32_t Uniform(uint32_t upperBound) override;

 private:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kBlockSize = 4096;
  uint32_t NextWord();
  void Refill();

  std::array<uint8_t, kKeySize> key_{};
  std::array<uint8_t, kBlockSize> block_{};
  size_t used_ = kBlockSize;
};

// One spin's stops: one Uniform(kStripLength) per reel, reel 0 first.
Stops Draw(StopSource& source);

}  // namespace slothost::game
