/*
 * Checks the broadcast encoders and decoder against bytes written out by hand, so an error made
 * alike on both sides would still show. Describe flattens a decoded result to one line of text,
 * which lets the decode table compare every kind, and a refusal, as plain strings.
 */
#include "protocol/broadcast.h"
#include "protocol/testing/message_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace slothost {
namespace {

using protocol_testing::Bytes;

// key 0x04030201, player id -2, byte 7, rest "Ann": the record written out by hand.
Bytes AnnRecord() {
  Bytes r(113, 0);
  // The numbers are little-endian: -2 is fe ff ff ff, and the key's lowest byte comes first. The
  // bytes after the name stay zero.
  const uint8_t head[] = {0x01, 0x02, 0x03, 0x04, 0xfe, 0xff, 0xff, 0xff, 7, 'A', 'n', 'n'};
  std::memcpy(r.data(), head, sizeof head);
  return r;
}

std::string Describe(const std::optional<HostBroadcast>& broadcast) {
  if (!broadcast) return "none";
  struct Visitor {
    std::string operator()(const ListBroadcast& b) {
      std::string text = "List";
      // Lists show only their keys, which is enough to tell the record count, order and start
      // offsets.
      for (size_t i = 0; i < b.count(); ++i) text += " " + std::to_string(b.record(i).entryKey());
      return text;
    }
    std::string operator()(const EnterBroadcast& b) {
      return "Enter " + std::to_string(b.record.entryKey()) + " " +
             std::to_string(b.record.entryPlayerId()) + " " +
             std::to_string(b.record.entryPlayerByte());
    }
    std::string operator()(const LeaveBroadcast& b) {
      return "Leave " + std::to_string(b.entryKey);
    }
  };
  return std::visit(Visitor{}, *broadcast);
}

TEST(BroadcastRecordTest, MakeWritesTheLayout) {
  const tagKdBroadEnter r = tagKdBroadEnter::Make(0x04030201, -2, 7, "Ann");
  EXPECT_EQ(Bytes(r.bytes.begin(), r.bytes.end()), AnnRecord());
  EXPECT_EQ(r.entryKey(), 0x04030201u);
  EXPECT_EQ(r.entryPlayerId(), -2);
  EXPECT_EQ(r.entryPlayerByte(), 7);
  // The rest is cut at its 104 bytes.
  const tagKdBroadEnter longRest = tagKdBroadEnter::Make(1, 1, 1, std::string(200, 'x'));
  EXPECT_EQ(std::string(longRest.bytes.begin() + 9, longRest.bytes.end()), std::string(104, 'x'));
}

TEST(BroadcastEncodeTest, HandWrittenBytes) {
  const tagKdBroadEnter ann = tagKdBroadEnter::Make(0x04030201, -2, 7, "Ann");
  const tagKdBroadEnter two = tagKdBroadEnter::Make(2, 2, 2);
  Bytes list = {1, 2, 0};
  const Bytes annBytes = AnnRecord();
  list.insert(list.end(), annBytes.begin(), annBytes.end());
  list.insert(list.end(), two.bytes.begin(), two.bytes.end());
  const tagKdBroadEnter both[] = {ann, two};
  EXPECT_EQ(EncodeBroadcastList(both), list);
  // An empty list is still a valid three-byte message, unlike the empty vector returned for too
  // many records.
  EXPECT_EQ(EncodeBroadcastList({}), (Bytes{1, 0, 0}));

  Bytes enter = {2};
  enter.insert(enter.end(), annBytes.begin(), annBytes.end());
  EXPECT_EQ(EncodeBroadcastEnter(ann), enter);
  EXPECT_EQ(EncodeBroadcastLeave(0x04030201), (Bytes{3, 0x01, 0x02, 0x03, 0x04}));

  // The longest list that a 16-bit length holds, and one record more.
  const std::vector<tagKdBroadEnter> many(kMaxBroadcastListRecords + 1, two);
  const auto longest = EncodeBroadcastList(std::span(many).first(kMaxBroadcastListRecords));
  EXPECT_LE(longest.size(), 0xffffu);
  // Each record adds " 2" after the four letters of "List", so 579 records give 4 + 1158 = 1162
  // characters. A lost record or a misread key of more digits would change the length.
  EXPECT_EQ(Describe(DecodeBroadcast(longest.data(), longest.size())).size(),
            4 + 2 * kMaxBroadcastListRecords);
  EXPECT_TRUE(EncodeBroadcastList(many).empty());
}

TEST(BroadcastDecodeTest, Table) {
  const Bytes ann = AnnRecord();
  // Joins head and tail, leaving off the last `cut` bytes of the tail. A cut of 1 makes a message
  // exactly one byte too short.
  auto with = [](Bytes head, const Bytes& tail, size_t cut = 0) {
    head.insert(head.end(), tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(cut));
    return head;
  };
  Bytes two = with(with({1, 2, 0}, ann), ann);
  // The second record starts at 3 + 113 = 116. Changing its lowest key byte from 1 to 9 turns
  // 0x04030201 (67305985) into 0x04030209 (67305993), which proves that the two records are read
  // from different places.
  two[3 + 113] = 9;
  const protocol_testing::DecodeCase cases[] = {
      {{}, "none"},
      {{0}, "none"},
      {{4, 1, 2, 3, 4}, "none"},
      {{255}, "none"},
      {{1, 0, 0}, "List"},
      {{1, 0}, "none"},
      {with({1, 1, 0}, ann), "List 67305985"},
      {with({1, 1, 0}, ann, 1), "none"},
      {two, "List 67305985 67305993"},
      {with({1, 1, 0}, with(ann, {0xee})), "List 67305985"},
      {with({2}, ann), "Enter 67305985 -2 7"},
      {with({2}, ann, 1), "none"},
      {{3, 0x01, 0x02, 0x03, 0x04}, "Leave 67305985"},
      {{3, 0x01, 0x02, 0x03, 0x04, 0x99}, "Leave 67305985"},
      {{3, 0x01, 0x02, 0x03}, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protocol_testing::DecodeCopy(
                  c.bytes, [](auto* p, size_t n) { return Describe(DecodeBroadcast(p, n)); }), c.expected)
        << protocol_testing::Hex(c.bytes);
  }
  // A null pointer must be refused even when the length claims bytes.
  EXPECT_EQ(Describe(DecodeBroadcast(nullptr, 5)), "none");
}

}  // namespace
}  // namespace slothost
