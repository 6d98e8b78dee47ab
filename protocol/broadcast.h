// The host's broadcasts to an instance (the bytes of PLUGBROADCAST; `length` is their count),
// for both ends: the host encodes them, the module's roster decodes them.
//
//   offset 0  kind, 8-bit: 1 list, 2 enter, 3 leave; any other kind is ignored
//   kind 1    16-bit count N at offset 1, then N records of 113 bytes from offset 3
//             (3 + 113 * N bytes in all)
//   kind 2    one 113-byte record from offset 1 (114 bytes)
//   kind 3    32-bit entryKey at offset 1 (5 bytes); further bytes are not read
// A message shorter than its kind needs decodes to nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace slothost {

// The host's 113-byte broadcast record, kept whole:
//   offset 0  entryKey, 32-bit: names the record; a leave broadcast names it by this
//   offset 4  entryPlayerId, 32-bit signed
//   offset 8  entryPlayerByte, 8-bit
//   offset 9  the rest, 104 bytes, carried unread (our host puts the player's name there)
struct tagKdBroadEnter {
  static constexpr size_t kSize = 113;
  static constexpr size_t kRestOffset = 9;
  static constexpr size_t kRestSize = kSize - kRestOffset;
  std::array<uint8_t, kSize> bytes{};

  // Copies kSize bytes from `src`.
  static tagKdBroadEnter From(const uint8_t* src);
  // A record of these fields; `rest` is cut at 104 bytes and the remainder is zeros.
  static tagKdBroadEnter Make(uint32_t entryKey, int32_t entryPlayerId, uint8_t entryPlayerByte,
                              std::string_view rest = {});

  uint32_t entryKey() const;        // offset 0
  int32_t entryPlayerId() const;    // offset 4
  uint8_t entryPlayerByte() const;  // offset 8
};

// Broadcast kinds and the sizes they need.
inline constexpr uint8_t kBroadcastList = 1;
inline constexpr uint8_t kBroadcastEnter = 2;
inline constexpr uint8_t kBroadcastLeave = 3;
inline constexpr size_t kBroadcastListHeader = 3;  // kind and 16-bit count
inline constexpr size_t kBroadcastEnterSize = 1 + tagKdBroadEnter::kSize;
inline constexpr size_t kBroadcastLeaveSize = 5;
// The most records one list holds within a 16-bit message length.
inline constexpr size_t kMaxBroadcastListRecords =
    (0xffff - kBroadcastListHeader) / tagKdBroadEnter::kSize;

// Decoded broadcasts. A list views the message's records and lives as long as they do.
struct ListBroadcast {
  std::span<const uint8_t> records;  // count * 113 bytes

  size_t count() const { return records.size() / tagKdBroadEnter::kSize; }
  tagKdBroadEnter record(size_t i) const {
    return tagKdBroadEnter::From(records.data() + i * tagKdBroadEnter::kSize);
  }
};
struct EnterBroadcast {
  tagKdBroadEnter record;
};
struct LeaveBroadcast {
  uint32_t entryKey;
};

using HostBroadcast = std::variant<ListBroadcast, EnterBroadcast, LeaveBroadcast>;

// Decodes the `length` bytes at `bytes`. Nothing for an empty message, another kind, or a
// message shorter than its kind needs.
std::optional<HostBroadcast> DecodeBroadcast(const uint8_t* bytes, size_t length);

// The encoders return the whole message. A list of more than kMaxBroadcastListRecords
// records is empty: the host sends a longer list in several.
std::vector<uint8_t> EncodeBroadcastList(std::span<const tagKdBroadEnter> records);
std::vector<uint8_t> EncodeBroadcastEnter(const tagKdBroadEnter& record);
std::vector<uint8_t> EncodeBroadcastLeave(uint32_t entryKey);

}  // namespace slothost
