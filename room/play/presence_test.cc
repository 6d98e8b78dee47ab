#include "room/play/presence.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace slothost::room {
namespace {

using Json = nlohmann::json;

Json Note(const std::shared_ptr<const std::string>& note) { return Json::parse(*note); }

tagKdBroadEnter RecordOf(HostHandle h) {
  return tagKdBroadEnter::Make(h, static_cast<int32_t>(h) + 100, 1, "P" + std::to_string(h));
}

std::vector<std::vector<uint8_t>> ListsOf(Presence& presence) {
  std::vector<std::vector<uint8_t>> lists;
  presence.SendLists([&](const std::vector<uint8_t>& list) { lists.push_back(list); });
  return lists;
}

// What the lists of `records` are, batch by batch.
std::vector<std::vector<uint8_t>> Expected(const std::vector<tagKdBroadEnter>& records) {
  std::vector<std::vector<uint8_t>> lists;
  for (size_t start = 0; start < records.size(); start += Presence::kListBatch) {
    const size_t n = std::min(Presence::kListBatch, records.size() - start);
    lists.push_back(EncodeBroadcastList(std::span(records.data() + start, n)));
  }
  return lists;
}

TEST(PresenceTest, ListsComeInBatchesInOrderOfArrivalAndFollowEveryDeparture) {
  Presence presence;
  EXPECT_TRUE(ListsOf(presence).empty());
  std::vector<tagKdBroadEnter> records;
  for (HostHandle h = 1; h <= 2 * Presence::kListBatch + 1; ++h) {
    records.push_back(RecordOf(h));
    presence.AddRecord(records.back());
  }
  EXPECT_EQ(ListsOf(presence), Expected(records));
  // A departure from the first batch: that batch and every one after it are made anew.
  presence.RemoveRecord(3);
  records.erase(records.begin() + 2);
  EXPECT_EQ(ListsOf(presence), Expected(records));
  // One from the last, then a handle that has no record: the full batches stand.
  presence.RemoveRecord(static_cast<HostHandle>(2 * Presence::kListBatch + 1));
  records.pop_back();
  presence.RemoveRecord(9999);
  EXPECT_EQ(presence.records(), records.size());
  EXPECT_EQ(ListsOf(presence), Expected(records));
  presence.AddRecord(RecordOf(5000));
  records.push_back(RecordOf(5000));
  EXPECT_EQ(ListsOf(presence), Expected(records));
}

TEST(PresenceTest, NotesTellTheChangesDeparturesFirstAndTheListWhatWasTold) {
  Presence presence;
  EXPECT_EQ(presence.TakeChanges(), nullptr);
  EXPECT_EQ(Note(presence.List()), Json::parse(R"({"type":"presence","names":[]})"));
  presence.Joined(1, "Ann");
  presence.Joined(2, "Bob");
  // The list holds who every connection has been told of, not who arrived since.
  EXPECT_EQ(Note(presence.List()), Json::parse(R"({"type":"presence","names":[]})"));
  EXPECT_EQ(Note(presence.TakeChanges()), Json::parse(R"({"type":"presence","joined":["Ann","Bob"],"left":[]})"));
  EXPECT_EQ(Note(presence.List()), Json::parse(R"({"type":"presence","names":["Ann","Bob"]})"));
  EXPECT_EQ(presence.TakeChanges(), nullptr);

  // Ann leaves and comes back within one note: gone, then present after Bob.
  presence.Left(1);
  presence.Joined(3, "Ann");
  // Cid comes and goes between two notes: nobody hears of him.
  presence.Joined(4, "Cid");
  presence.Left(4);
  EXPECT_EQ(Note(presence.TakeChanges()), Json::parse(R"({"type":"presence","joined":["Ann"],"left":["Ann"]})"));
  EXPECT_EQ(Note(presence.List()), Json::parse(R"({"type":"presence","names":["Bob","Ann"]})"));

  presence.AddRecord(RecordOf(2));
  presence.Clear();
  EXPECT_EQ(presence.records(), 0u);
  EXPECT_EQ(Note(presence.List()), Json::parse(R"({"type":"presence","names":[]})"));
}

}  // namespace
}  // namespace slothost::room
