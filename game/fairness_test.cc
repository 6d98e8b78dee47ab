/*
 * Compares the derivation of reel stops with known answers, probes the limits of both seed formats
 * and contrasts the repeatable seed source with the random one. Each table row goes from hex text
 * through Seed to a commitment and three stops, so a change to parsing, hashing or the hashed
 * message shows up as a mismatch. The tests share no mutable state.
 */
#include "game/fairness.h"

#include <gtest/gtest.h>

#include <set>

namespace slothost::game {
namespace {

// ASSERT macros need a void function, so bad hex is reported as a non-fatal failure and a
// value-initialised seed lets the caller go on.
ServerSeed Seed(std::string_view hex) {
  auto seed = SeedFromHex(hex);
  EXPECT_TRUE(seed.has_value()) << hex;
  return seed.value_or(ServerSeed{});
}

// Known answers from an independent implementation, Python's hmac and hashlib:
//
// import hashlib, hmac
// for seed, client, nonce in cases:  # the first three columns below
//     d = hmac.new(seed, f"{client}:{nonce}".encode(), hashlib.sha256).digest()
//     print(seed.hex(), client, nonce, hashlib.sha256(seed).hexdigest(),
//           d[0] % 64, d[1] % 64, d[2] % 64)
struct KnownAnswer {
  const char* serverSeed;
  const char* clientSeed;
  uint64_t nonce;
  const char* commitment;
  // A byte has 256 values, four for each of the 64 stops, so the remainder favours no stop.
  Stops stops;
};

// Rows two and three differ in the nonce alone, so the commitment stays and the stops change. A
// colon in the client seed is kept: "lucky:7" with nonce 10 hashes "lucky:7:10".
const KnownAnswer kKnownAnswers[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "a", 0u,
     "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925", {54, 29, 48}},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "player seed", 1u,
     "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd", {54, 52, 35}},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "player seed", 2u,
     "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd", {55, 43, 35}},
    {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 9u,
     "af9613760f72635fbdb44a5a0a63c39f12af30f950a6ee5c971be188e89c4051", {9, 0, 51}},
    {"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", "lucky:7", 10u,
     "954d5a49fd70d9b8bcdb35d252267829957f7ef7fa6c74f88419bdc5e82209f4", {23, 4, 1}},
    {"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", " ~", 99999u,
     "954d5a49fd70d9b8bcdb35d252267829957f7ef7fa6c74f88419bdc5e82209f4", {7, 0, 59}},
    {"202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f", "Zed",
     9007199254740991u, "72dbb7336c76780023f83da4c355f2eeea85733b13d3477697917790c1229084",
     {48, 3, 58}},
};

TEST(FairnessTest, DerivationMatchesKnownAnswers) {
  for (const KnownAnswer& k : kKnownAnswers) {
    SCOPED_TRACE(testing::Message() << k.serverSeed << " " << k.clientSeed << " " << k.nonce);
    const ServerSeed seed = Seed(k.serverSeed);
    EXPECT_EQ(SeedHex(seed), k.serverSeed);
    EXPECT_EQ(Commitment(seed), k.commitment);
    EXPECT_EQ(FairStops(seed, k.clientSeed, k.nonce), k.stops);
  }
}

TEST(FairnessTest, SeedHexIsExactlySixtyFourHexDigits) {
  const std::string good(64, 'a');
  EXPECT_TRUE(SeedFromHex(good).has_value());
  EXPECT_TRUE(SeedFromHex(std::string(64, 'F')).has_value());
  // 62 and 66 digits still make whole bytes, so an even length is not enough. The last three have
  // the right length and fail on their final character.
  for (const std::string& bad : {std::string(), std::string(62, 'a'), std::string(66, 'a'),
                                 std::string(63, 'a') + "g", std::string(63, 'a') + " ",
                                 std::string(63, 'a') + '\0'}) {
    EXPECT_FALSE(SeedFromHex(bad).has_value()) << "\"" << bad << "\"";
  }
}

TEST(FairnessTest, ClientSeedIsOneToSixtyFourPrintableCharacters) {
  // Space (0x20) and '~' (0x7e) end the allowed range; 0x7f lies just above it.
  const struct {
    std::string seed;
    bool allowed;
  } cases[] = {
      {"a", true},
      {std::string(64, '~'), true},
      {" spaces inside and out ", true},
      {"", false},
      {std::string(65, 'a'), false},
      {"tab\there", false},
      {"del\x7f", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientSeedAllowed(c.seed), c.allowed) << c.seed;
}

TEST(FairnessTest, FixedSeedsDependOnTestSeedAccountAndPairOnly) {
  FixedSeeds a(7), again(7), other(8);
  const FreshPair first = a.NewPair(1, 0);
  EXPECT_EQ(SeedHex(again.NewPair(1, 0).serverSeed), SeedHex(first.serverSeed));
  EXPECT_EQ(again.NewPair(1, 0).clientSeed, first.clientSeed);
  EXPECT_EQ(first.clientSeed.size(), 32u);
  EXPECT_TRUE(ClientSeedAllowed(first.clientSeed));
  // A set drops duplicates, so four entries mean that changing either argument or the test seed
  // changes the server seed.
  std::set<std::string> seeds = {SeedHex(first.serverSeed), SeedHex(a.NewPair(1, 1).serverSeed),
                                 SeedHex(a.NewPair(2, 0).serverSeed),
                                 SeedHex(other.NewPair(1, 0).serverSeed)};
  EXPECT_EQ(seeds.size(), 4u);
}

TEST(FairnessTest, SecureSeedsDiffer) {
  SecureSeeds source;
  // With equal arguments like these, FixedSeeds would return the same pair twice.
  const FreshPair a = source.NewPair(1, 0), b = source.NewPair(1, 0);
  EXPECT_NE(SeedHex(a.serverSeed), SeedHex(b.serverSeed));
  EXPECT_NE(a.clientSeed, b.clientSeed);
  EXPECT_TRUE(ClientSeedAllowed(a.clientSeed));
}

}  // namespace
}  // namespace slothost::game
