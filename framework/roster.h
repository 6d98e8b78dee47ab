// Roster: the players present, as the host's broadcasts (list, enter, leave) announce them.
// The broadcasts and their record are laid out in protocol/broadcast.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "protocol/broadcast.h"

namespace slothost {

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
