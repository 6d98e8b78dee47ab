// Spins a player can verify. Every account plays with a seed pair: a server seed that the
// room keeps secret while the pair is in use, and a client seed that the player chooses.
// Before the first spin of a pair the room publishes the pair's commitment, the SHA-256 of
// the server seed; each spin's stops are derived from the pair and the spin's nonce; when
// the pair ends the room reveals the server seed, and anyone can recompute the commitment
// and every spin made with the pair. docs/ROOM_PROTOCOL.md ("Spins a player can verify")
// writes the derivation down for implementers of a check.
//
// Conventions:
//  1. A server seed is 32 bytes; on the wire it is 64 lower-case hex digits.
//  2. A client seed is a text of 1 to 64 printable ASCII characters (0x20 to 0x7e).
//  3. A nonce counts the spins made with a pair, from 0, and stays below 2^53 (so that it
//     is exact as a JSON number in every client).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/rules.h"

namespace slothost::game {

inline constexpr size_t kServerSeedSize = 32;
inline constexpr size_t kMaxClientSeedLength = 64;
inline constexpr uint64_t kMaxNonce = (uint64_t{1} << 53) - 1;

using ServerSeed = std::array<uint8_t, kServerSeedSize>;

// Whether `clientSeed` is one a pair may carry (convention 2).
bool ClientSeedAllowed(std::string_view clientSeed);

// The commitment to `seed`: its SHA-256 in 64 lower-case hex digits.
std::string Commitment(const ServerSeed& seed);

// The stops of the spin with `nonce`: digest = HMAC-SHA256(key = seed, message = clientSeed
// + ":" + the nonce in decimal without leading zeros); the stop of reel i is digest[i] mod
// 64. 64 divides 256, so every stop is equally likely.
Stops FairStops(const ServerSeed& seed, std::string_view clientSeed, uint64_t nonce);

// A seed as 64 lower-case hex digits, and back (nullopt unless exactly 64 hex digits).
std::string SeedHex(const ServerSeed& seed);
std::optional<ServerSeed> SeedFromHex(std::string_view hex);

// The seeds a new pair starts with: a server seed and the client seed it has until the
// player sets one (32 lower-case hex digits).
struct FreshPair {
  ServerSeed serverSeed{};
  std::string clientSeed;
};

// Where new pairs come from. `account` and `pairNumber` (the count of the account's earlier
// pairs) name the pair; only a fixed source looks at them.
class SeedSource {
 public:
  virtual ~SeedSource() = default;
  virtual FreshPair NewPair(int64_t account, uint64_t pairNumber) = 0;
};

// libsodium's randombytes_buf. Calls sodium_init if nobody has.
class SecureSeeds final : public SeedSource {
 public:
  SecureSeeds();
  FreshPair NewPair(int64_t account, uint64_t pairNumber) override;
};

// For tests: the seeds of a pair are a function of `testSeed`, the account and the pair
// number (libsodium's randombytes_buf_deterministic, keyed by the three as little-endian
// 64-bit words), so they are the same on every run and across restarts.
class FixedSeeds final : public SeedSource {
 public:
  explicit FixedSeeds(uint64_t testSeed);
  FreshPair NewPair(int64_t account, uint64_t pairNumber) override;

 private:
  uint64_t testSeed_;
};

}  // namespace slothost::game
