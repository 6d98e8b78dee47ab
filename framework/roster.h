// Roster: the players present, as the host's broadcasts (list, enter, leave) announce them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>

namespace slothost {

// The host's 113-byte broadcast record, kept whole.
struct tagKdBroadEnter {
  static constexpr size_t kSize = 113;
  std::array<uint8_t, kSize> bytes{};

  uint32_t entryKey() const;        // offset 0
  int32_t entryPlayerId() const;    // offset 4
  uint8_t entryPlayerByte() const;  // offset 8
};

class Roster {
 public:
  // Newest first.
  const std::list<tagKdBroadEnter>& records() const { return records_; }
  size_t count() const { return records_.size(); }

  void AddFront(const tagKdBroadEnter& record);
  // Removes the frontmost record whose entryKey is `key`; false when none has it.
  bool RemoveFirst(uint32_t key);
  void Clear();

 private:
  std::list<tagKdBroadEnter> records_;
};

}  // namespace slothost
