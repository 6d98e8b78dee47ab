// What both accounts' stores share below the interface: the secrets of sessions and devices
// and their digests, the clock, the rows of seed pairs and of the history as text, and the
// nonce blocks and the carry a room keeps in memory.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "room/accounts/accounts.h"

namespace slothost::room::store {

inline constexpr int64_t kSessionSeconds = 30LL * 24 * 3600;
inline constexpr int64_t kDaySeconds = 24 * 3600;

// A new secret of a session or a device: 32 random bytes in hex.
inline std::string RandomToken() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

// What the store keeps of a secret: its BLAKE2b digest in hex.
inline std::string TokenDigest(std::string_view token) {
  unsigned char digest[32];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

inline int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The columns of a pair's row, in the order PairFrom reads them.
inline constexpr const char* kPairColumns =
    "number, server_seed, client_seed, nonce, revealed, share";

// A row of kPairColumns from column 0 (a row with Int, Text and IsNull); nullopt for a
// damaged row.
template <typename Row>
std::optional<SeedPair> PairFrom(Row& st) {
  SeedPair pair;
  pair.number = st.Int(0);
  const auto seed = game::SeedFromHex(st.Text(1));
  if (!seed) return std::nullopt;
  pair.serverSeed = *seed;
  pair.clientSeed = st.Text(2);
  if (st.Int(3) < 0) return std::nullopt;
  pair.nonce = static_cast<uint64_t>(st.Int(3));
  pair.revealedAt = st.IsNull(4) ? 0 : st.Int(4);
  if (!st.IsNull(5)) pair.share = static_cast<int32_t>(st.Int(5));
  return pair;
}

// A spin's stops as "s0,s1,s2", and back.
inline std::string StopsText(const game::Stops& stops) {
  std::string text;
  for (size_t i = 0; i < stops.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(stops[i]);
  }
  return text;
}

inline game::Stops StopsFrom(const std::string& text) {
  game::Stops stops{};
  size_t at = 0;
  for (size_t i = 0; i < stops.size() && at < text.size(); ++i) {
    const size_t comma = text.find(',', at);
    stops[i] = std::atoi(text.substr(at, comma - at).c_str());
    at = comma == std::string::npos ? text.size() : comma + 1;
  }
  return stops;
}

inline HistoryEntry::Kind KindFrom(int64_t kind) {
  return kind == 1   ? HistoryEntry::Kind::kRefill
         : kind == 2 ? HistoryEntry::Kind::kCredit
                     : HistoryEntry::Kind::kSpin;
}

// A history entry of `accountId` from a row of the columns time, kind, bet, stops, win,
// jackpot, change, credits, nonce, pair, meter_before and meter_after, in that order; `Row`
// is either store's row (Int, Text and IsNull by column).
template <typename Row>
HistoryEntry HistoryEntryFrom(Row&& row, int32_t accountId) {
  HistoryEntry e;
  e.timeMs = row.Int(0);
  e.accountId = accountId;
  e.kind = KindFrom(row.Int(1));
  e.bet = static_cast<int32_t>(row.Int(2));
  e.stops = StopsFrom(row.Text(3));
  e.win = row.Int(4);
  e.jackpotWon = row.Int(5) != 0;
  e.change = row.Int(6);
  e.credits = static_cast<int32_t>(row.Int(7));
  if (!row.IsNull(8)) e.nonce = static_cast<uint64_t>(row.Int(8));
  if (!row.IsNull(9)) e.pair = row.Int(9);
  if (!row.IsNull(10)) e.meterBefore = row.Int(10);
  if (!row.IsNull(11)) e.meterAfter = row.Int(11);
  return e;
}

// The blocks of nonces a room holds of its players' current pairs, and the room's carry of
// the meter: what a store keeps in memory between the writes that store them.
struct SpinState {
  // A current pair with the nonce of the account's next spin, and the end of the block (the
  // nonce stored).
  struct HeldPair {
    SeedPair pair;
    uint64_t end = 0;
  };
  std::unordered_map<int32_t, HeldPair> held;
  int32_t carry = 0;
  bool carryStored = true;  // while the database has `carry`

  // Why a spin of `pair` cannot be taken here, or null.
  const char* Refusal(int32_t accountId, const SeedPair& pair) const {
    if (pair.nonce >= game::kMaxNonce) return "the seed pair has no nonce left";
    const auto h = held.find(accountId);
    if (h != held.end() &&
        (h->second.pair.number != pair.number || h->second.pair.nonce != pair.nonce)) {
      return "the seed pair changed meanwhile";
    }
    return nullptr;
  }
  // Whether the account's next spin needs its next block stored first, and where it ends.
  bool NeedsBlock(int32_t accountId) const {
    const auto h = held.find(accountId);
    return h == held.end() || h->second.pair.nonce == h->second.end;
  }
  static uint64_t BlockEnd(const SeedPair& pair) {
    return std::min(pair.nonce + Accounts::kNonceBlock, game::kMaxNonce);
  }
  // The block up to `end` stored, with the carry.
  void BlockStored(int32_t accountId, const SeedPair& pair, uint64_t end) {
    carryStored = true;
    held.insert_or_assign(accountId, HeldPair{pair, end});
  }
  // The next nonce of the account's block, and the bet's feed with the carry moved on.
  TakenSpin Take(int32_t accountId, int32_t bet, int32_t share) {
    TakenSpin taken;
    taken.nonce = held.at(accountId).pair.nonce++;
    taken.carryBefore = carry;
    taken.feed = game::FeedOf(bet, share, carry);
    carry = taken.feed.carry;
    carryStored = false;
    return taken;
  }
  std::optional<int32_t> UnstoredCarry() const {
    return carryStored ? std::nullopt : std::optional<int32_t>(carry);
  }
  // The database has `stored`: the carry is stored unless it moved on since.
  void CarryStored(int32_t stored) { carryStored = stored == carry; }
};

}  // namespace slothost::room::store
