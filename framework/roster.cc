#include "framework/roster.h"

#include <cstring>

#include "util/coding.h"

namespace slothost {

tagKdBroadEnter tagKdBroadEnter::From(const uint8_t* src) {
  tagKdBroadEnter record;
  std::memcpy(record.bytes.data(), src, kSize);
  return record;
}

uint32_t tagKdBroadEnter::entryKey() const {
  return DecodeFixed32(bytes.data());
}
int32_t tagKdBroadEnter::entryPlayerId() const {
  return DecodeSigned32(bytes.data() + 4);
}
uint8_t tagKdBroadEnter::entryPlayerByte() const {
  return bytes[8];
}

void Roster::AddFront(const tagKdBroadEnter& record) {
  records_.push_front(record);
}

bool Roster::RemoveFirst(uint32_t key) {
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->entryKey() == key) {
      records_.erase(it);
      return true;
    }
  }
  return false;
}

void Roster::Clear() {
  records_.clear();
}

}  // namespace slothost
