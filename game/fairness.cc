/*
 * Turns a seed pair and a nonce into the stops of a spin, and makes the pairs, either at random or
 * fixed by a test seed. Both seed sources initialise libsodium in their constructors, so NewPair
 * can draw bytes at once. FairStops keeps no state and takes the client seed as given;
 * ClientSeedAllowed is the separate test for it.
 */
#include "game/fairness.h"

#include <sodium.h>

#include <stdexcept>

namespace slothost::game {

namespace {

constexpr size_t kClientSeedBytes = 16;

void InitSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string Hex(const uint8_t* bytes, size_t size) {
  // One character more than the digits, because sodium_bin2hex also writes a terminating NUL,
  // which pop_back then drops.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes, size);
  hex.pop_back();
  return hex;
}

void PutLittleEndian(uint8_t* out, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool ClientSeedAllowed(std::string_view clientSeed) {
  if (clientSeed.empty() || clientSeed.size() > kMaxClientSeedLength) return false;
  for (char c : clientSeed) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
    // it is unsigned, they fail the second.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string Commitment(const ServerSeed& seed) {
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, seed.data(), seed.size());
  return Hex(digest, sizeof digest);
}

Stops FairStops(const ServerSeed& seed, std::string_view clientSeed, uint64_t nonce) {
  static_assert(kServerSeedSize == crypto_auth_hmacsha256_KEYBYTES);
  static_assert(256 % kStripLength == 0, "a digest byte maps onto the stops without bias");
  // Client seed "abc" with nonce 7 gives "abc:7". A client seed may itself contain a colon, but
  // the nonce is digits only, so the last colon still splits the message unambiguously.
  std::string message(clientSeed);
  message += ':';
  message += std::to_string(nonce);
  uint8_t digest[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, seed.data(), seed.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  crypto_auth_hmacsha256_final(&state, digest);
  // The state was derived from the server seed, which is still secret while the pair is in use.
  sodium_memzero(&state, sizeof state);
  Stops stops{};
  // A digest byte of 200 gives stop 8.
  for (int i = 0; i < kReels; ++i) stops[i] = digest[i] % kStripLength;
  return stops;
}

std::string SeedHex(const ServerSeed& seed) { return Hex(seed.data(), seed.size()); }

std::optional<ServerSeed> SeedFromHex(std::string_view hex) {
  if (hex.size() != kServerSeedSize * 2) return std::nullopt;
  ServerSeed seed{};
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin stops at the first character that is not a hex digit and
  // may still return 0, so the length and end checks are what reject such text.
  if (sodium_hex2bin(seed.data(), seed.size(), hex.data(), hex.size(), nullptr, &length, &end) !=
          0 ||
      length != seed.size() || end != hex.data() + hex.size()) {
    return std::nullopt;
  }
  return seed;
}

SecureSeeds::SecureSeeds() { InitSodium(); }

FreshPair SecureSeeds::NewPair(int64_t, uint64_t) {
  FreshPair pair;
  randombytes_buf(pair.serverSeed.data(), pair.serverSeed.size());
  uint8_t client[kClientSeedBytes];
  randombytes_buf(client, sizeof client);
  pair.clientSeed = Hex(client, sizeof client);
  return pair;
}

FixedSeeds::FixedSeeds(uint64_t testSeed) : testSeed_(testSeed) { InitSodium(); }

FreshPair FixedSeeds::NewPair(int64_t account, uint64_t pairNumber) {
  static_assert(randombytes_SEEDBYTES >= 24);
  // Bytes past the three words stay zero, so the key depends on nothing else.
  uint8_t key[randombytes_SEEDBYTES] = {};
  PutLittleEndian(key, testSeed_);
  PutLittleEndian(key + 8, static_cast<uint64_t>(account));
  PutLittleEndian(key + 16, pairNumber);
  uint8_t out[kServerSeedSize + kClientSeedBytes];
  randombytes_buf_deterministic(out, sizeof out, key);
  FreshPair pair;
  std::copy(out, out + kServerSeedSize, pair.serverSeed.begin());
  pair.clientSeed = Hex(out + kServerSeedSize, kClientSeedBytes);
  return pair;
}

}  // namespace slothost::game
