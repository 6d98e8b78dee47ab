#include "framework/roster.h"

namespace slothost {

void Roster::AddFront(const tagKdBroadEnter& record) {
  records_.push_front(record);
  // Every record is added at the front, so the newest record of a key is its frontmost.
  auto [it, added] = front_.try_emplace(record.entryKey(), records_.begin());
  if (!added) {
    behind_[it->first].push_back(it->second);
    it->second = records_.begin();
  }
}

bool Roster::RemoveFirst(uint32_t key) {
  auto it = front_.find(key);
  if (it == front_.end()) return false;
  records_.erase(it->second);
  auto older = behind_.find(key);
  if (older == behind_.end()) {
    front_.erase(it);
  } else {
    it->second = older->second.back();
    older->second.pop_back();
    if (older->second.empty()) behind_.erase(older);
  }
  return true;
}

void Roster::Clear() {
  records_.clear();
  front_.clear();
  behind_.clear();
}

}  // namespace slothost
