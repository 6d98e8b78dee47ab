/*
 * Turns host broadcasts into message bytes and back. The encoders put a kind byte in front of
 * records that already hold their wire layout, so a record is copied whole and never rebuilt field
 * by field. DecodeBroadcast checks the length against the kind before it touches anything past the
 * first byte. An enter or leave result owns its data, while a list result only points into the
 * message.
 */
#include "protocol/broadcast.h"

#include <algorithm>
#include <cstring>

#include "util/coding.h"

namespace slothost {

tagKdBroadEnter tagKdBroadEnter::From(const uint8_t* src) {
  tagKdBroadEnter record;
  // Reads kSize bytes with no check of its own, so the caller must already know that they are
  // there.
  std::memcpy(record.bytes.data(), src, kSize);
  return record;
}

tagKdBroadEnter tagKdBroadEnter::Make(uint32_t entryKey, int32_t entryPlayerId,
                                      uint8_t entryPlayerByte, std::string_view rest) {
  tagKdBroadEnter record;
  EncodeFixed32(record.bytes.data(), entryKey);
  EncodeSigned32(record.bytes.data() + 4, entryPlayerId);
  record.bytes[8] = entryPlayerByte;
  // substr clamps to the text's length, so a short text passes whole. The bytes after it keep the
  // zeros from the record's initializer.
  rest = rest.substr(0, kRestSize);
  std::copy(rest.begin(), rest.end(), record.bytes.begin() + kRestOffset);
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

std::optional<HostBroadcast> DecodeBroadcast(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < 1) return std::nullopt;
  switch (bytes[0]) {
    case kBroadcastList: {
      if (length < kBroadcastListHeader) return std::nullopt;
      // The count is widened before multiplying. A count of 2 gives 226 bytes, so the message
      // needs at least 229.
      const size_t size = size_t{DecodeFixed16(bytes + 1)} * tagKdBroadEnter::kSize;
      if (length < kBroadcastListHeader + size) return std::nullopt;
      // The span covers just the counted records, so bytes after them are ignored.
      return ListBroadcast{std::span<const uint8_t>(bytes + kBroadcastListHeader, size)};
    }
    case kBroadcastEnter:
      if (length < kBroadcastEnterSize) return std::nullopt;
      return EnterBroadcast{tagKdBroadEnter::From(bytes + 1)};
    case kBroadcastLeave:
      if (length < kBroadcastLeaveSize) return std::nullopt;
      return LeaveBroadcast{DecodeFixed32(bytes + 1)};
    default:
      return std::nullopt;
  }
}

std::vector<uint8_t> EncodeBroadcastList(std::span<const tagKdBroadEnter> records) {
  // The limit works out to 579 records, or 65430 bytes. It also keeps the count within the 16 bits
  // it is cast to below.
  if (records.size() > kMaxBroadcastListRecords) return {};
  std::vector<uint8_t> message(kBroadcastListHeader + records.size() * tagKdBroadEnter::kSize);
  message[0] = kBroadcastList;
  EncodeFixed16(message.data() + 1, static_cast<uint16_t>(records.size()));
  uint8_t* at = message.data() + kBroadcastListHeader;
  for (const tagKdBroadEnter& record : records) {
    at = std::copy(record.bytes.begin(), record.bytes.end(), at);
  }
  return message;
}

std::vector<uint8_t> EncodeBroadcastEnter(const tagKdBroadEnter& record) {
  std::vector<uint8_t> message(kBroadcastEnterSize);
  message[0] = kBroadcastEnter;
  std::copy(record.bytes.begin(), record.bytes.end(), message.begin() + 1);
  return message;
}

std::vector<uint8_t> EncodeBroadcastLeave(uint32_t entryKey) {
  std::vector<uint8_t> message(kBroadcastLeaveSize);
  message[0] = kBroadcastLeave;
  EncodeFixed32(message.data() + 1, entryKey);
  return message;
}

}  // namespace slothost
