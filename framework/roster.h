// Roster: the players present, as the host's broadcasts (list, enter, leave) announce them.
//
// Broadcast message (the bytes of PLUGBROADCAST; `length` is their count):
//   offset 0  kind, 8-bit: 1 list, 2 enter, 3 leave; any other kind is ignored
//   kind 1    16-bit count N at offset 1, then N records of 113 bytes from offset 3
//             (3 + 113 * N bytes in all)
//   kind 2    one 113-byte record from offset 1 (114 bytes)
//   kind 3    32-bit entryKey at offset 1 (5 bytes); further bytes are not read
// A message shorter than its kind needs is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

namespace slothost {

// The host's 113-byte broadcast record, kept whole.
struct tagKdBroadEnter {
  static constexpr size_t kSize = 113;
  std::array<uint8_t, kSize> bytes{};

  // Copies kSize bytes from `src`.
  static tagKdBroadEnter From(const uint8_t* src);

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

// The records newest first, with an index by entryKey so that a removal costs O(1) rather
// than a walk of the list: the host tells every instance of every departure, so a walk would
// cost the host the number of instances times the number of players per departure.
class Roster {
 public:
  using Records = std::list<tagKdBroadEnter>;

  // Newest first.
  const Records& records() const { return records_; }
  size_t count() const { return records_.size(); }

  void AddFront(const tagKdBroadEnter& record);
  // Removes the frontmost record whose entryKey is `key`; false when none has it.
  bool RemoveFirst(uint32_t key);
  void Clear();

 private:
  Records records_;
  // For each key, its frontmost record.
  std::unordered_map<uint32_t, Records::iterator> front_;
  // For a key held more than once, its records behind the frontmost, oldest first.
  std::unordered_map<uint32_t, std::vector<Records::iterator>> behind_;
};

}  // namespace slothost
