// The default Broadcast keeping the roster, observed through PLUGBROADCAST, the host calls it
// makes and the instance's roster.
#include "framework/roster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/testing/test_plugin.h"
#include "hostlib/testing/recording_host.h"
#include "util/coding.h"

namespace slothost {
namespace {

using host::HostCall;
using Kind = HostCall::Kind;

// The messages carry these numbers as the host's answers do: the id and byte identify the
// instance's own player, while every other player in the tests differs in at least one of the two.
constexpr HostHandle kHandle = 77;
constexpr int32_t kOwnId = 5001;
constexpr uint16_t kOwnByte = 3;

// A record with `key`, `id` and `byte`, its rest filled with `tag`.
tagKdBroadEnter Record(uint32_t key, int32_t id, uint8_t byte, uint8_t tag = 0) {
  tagKdBroadEnter r;
  // The fill comes first because it covers all 113 bytes; key (0 to 3), id (4 to 7) and byte (8)
  // then overwrite it, leaving the tag in bytes 9 to 112.
  r.bytes.fill(tag);
  EncodeFixed32(r.bytes.data(), key);
  EncodeSigned32(r.bytes.data() + 4, id);
  r.bytes[8] = byte;
  return r;
}

std::vector<uint8_t> List(const std::vector<tagKdBroadEnter>& records) {
  // Kind byte, 16-bit count, then 113 bytes a record, so two records make 3 + 2 * 113 = 229 bytes.
  // The count is taken from the vector and always agrees with what follows.
  std::vector<uint8_t> m(3);
  m[0] = kBroadcastList;
  EncodeFixed16(m.data() + 1, static_cast<uint16_t>(records.size()));
  for (const auto& r : records) m.insert(m.end(), r.bytes.begin(), r.bytes.end());
  return m;
}

std::vector<uint8_t> Enter(const tagKdBroadEnter& r) {
  std::vector<uint8_t> m{kBroadcastEnter};
  m.insert(m.end(), r.bytes.begin(), r.bytes.end());
  return m;
}

std::vector<uint8_t> Leave(uint32_t key) {
  std::vector<uint8_t> m(5);
  m[0] = kBroadcastLeave;
  EncodeFixed32(m.data() + 1, key);
  return m;
}

class RosterTest : public ::testing::Test {
 protected:
  // The player is set before PLUGTYPE creates the instance. The final Clear drops the calls made
  // during creation, so a test counts only its own; the player's id and byte stay set.
  void SetUp() override {
    host_.SetPlayer(kHandle, kOwnId, "Own");
    host_.SetPlayerByte(kHandle, kOwnByte);
    char name[256];
    PLUGTYPE(kHandle, name);
    plugin_ = testing::Instance(kHandle);
    ASSERT_NE(plugin_, nullptr);
    host_.Clear();
  }
  // host_ is a member and outlives this call, so the host is still there while the instance is
  // destroyed.
  void TearDown() override { PLUGDESTROY(kHandle); }

  int16_t Send(const std::vector<uint8_t>& m) {
    return PLUGBROADCAST(kHandle, m.data(), static_cast<uint16_t>(m.size()));
  }
  // The keys of the roster, front first.
  std::vector<uint32_t> Keys() const {
    std::vector<uint32_t> keys;
    for (const auto& r : plugin_->roster().records()) keys.push_back(r.entryKey());
    // Walking the records and asking for the count must agree, so each test that reads the keys
    // checks the count as well.
    EXPECT_EQ(keys.size(), plugin_->roster().count());
    return keys;
  }

  host::RecordingHost host_;
  Plugin* plugin_ = nullptr;
};

TEST_F(RosterTest, ListAddsEveryRecordNewestFirstAheadOfThoseThere) {
  EXPECT_EQ(Send(List({})), 1);
  EXPECT_TRUE(Keys().empty());

  Send(Enter(Record(9, 900, 9)));
  // The list holds the instance's own record too: a list adds it all the same.
  EXPECT_EQ(Send(List({Record(1, 100, 1), Record(2, kOwnId, kOwnByte), Record(3, 300, 3)})), 1);
  // Each record goes to the front in message order: 9 becomes 1 9, then 2 1 9, then 3 2 1 9.
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{3, 2, 1, 9}));
  // The earlier enter doesn't disturb this count: its byte 9 differs from the player's 3, which
  // settles the matter before the id is needed.
  EXPECT_EQ(host_.Count(Kind::kPlayerId, kHandle), 0u) << "a list asks the host nothing";
}

TEST_F(RosterTest, EnterSkipsOnlyTheInstancesOwnPlayer) {
  struct Case {
    const char* what;
    int32_t id;
    uint8_t byte;
    bool added;
    bool idAsked;
  };
  // The byte is compared first and the id is asked for only when the bytes match. Only a match of
  // both skips the record, so the second and third cases, with one match each, are added.
  const Case cases[] = {
      {"own player", kOwnId, kOwnByte, false, true},
      {"own byte, other id", kOwnId + 1, kOwnByte, true, true},
      {"other byte, own id", kOwnId, kOwnByte + 1, true, false},
      {"other player", 1, 0, true, false},
  };
  uint32_t key = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, since the checks below look at the first call and the number of id
    // calls for one message.
    host_.Clear();
    const size_t before = plugin_->roster().count();
    EXPECT_EQ(Send(Enter(Record(++key, c.id, c.byte))), 1);
    EXPECT_EQ(plugin_->roster().count(), before + (c.added ? 1 : 0));
    if (c.added) {
      EXPECT_EQ(Keys().front(), key);
    }
    EXPECT_EQ(host_.Kinds(kHandle).front(), Kind::kPlayerByte);
    EXPECT_EQ(host_.Count(Kind::kPlayerId, kHandle), c.idAsked ? 1u : 0u);
  }
}

TEST_F(RosterTest, TheWholeSixteenBitPlayerByteIsCompared) {
  // The host now answers 0x103, which is 259, against the record's 3. Cut to eight bits the two
  // would match, the id would match too, and the record would be skipped instead of added.
  host_.SetPlayerByte(kHandle, 0x100 | kOwnByte);
  Send(Enter(Record(1, kOwnId, kOwnByte)));
  EXPECT_EQ(Keys(), std::vector<uint32_t>{1});
}

TEST_F(RosterTest, LeaveRemovesOnlyTheNewestRecordWithTheKey) {
  // The tags tell the two copies of key 7 apart, which their keys can't. The roster becomes 7
  // (BB), 8, 7 (AA), and the leave must take the BB copy at the front.
  Send(Enter(Record(7, 1, 1, /*tag=*/0xAA)));
  Send(Enter(Record(8, 2, 2)));
  Send(Enter(Record(7, 1, 1, /*tag=*/0xBB)));  // a second copy of key 7 is added
  ASSERT_EQ(Keys(), (std::vector<uint32_t>{7, 8, 7}));

  EXPECT_EQ(Send(Leave(7)), 1);
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{8, 7}));
  EXPECT_EQ(std::next(plugin_->roster().records().begin())->bytes[100], 0xAA)
      << "the older copy stays";

  // A key that is not in the roster changes nothing, and the return value is still 1.
  EXPECT_EQ(Send(Leave(99)), 1);
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{8, 7}));
}

// A host that tells the instance of its own arrival too: the own record stays out of the
// records and the count, whatever comes after it, and a leave of its key removes the newest
// copy the instance holds, as if the own arrival had never been told.
TEST_F(RosterTest, TheOwnArrivalStaysOutWhateverFollows) {
  const tagKdBroadEnter own = Record(50, kOwnId, kOwnByte);
  Send(Enter(Record(50, kOwnId, kOwnByte + 1)));  // an older record of the same key, not own
  Send(Enter(Record(1, 100, 1)));
  Send(Enter(own));
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{1, 50}));
  Send(Enter(Record(2, 200, 2)));
  Send(Enter(own));  // told twice
  Send(Enter(Record(3, 300, 3)));
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{3, 2, 1, 50}));
  EXPECT_EQ(Send(Leave(2)), 1);
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{3, 1, 50}));
  EXPECT_EQ(Send(Leave(50)), 1);  // the older copy, the only one the roster holds
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{3, 1}));
  EXPECT_EQ(Send(Leave(50)), 1);  // nothing left of the key
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{3, 1}));
  Send(List({Record(4, 400, 4), own}));  // a list adds the own record all the same
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{50, 4, 3, 1}));
}

TEST_F(RosterTest, RecordsAreCopiedWhole) {
  std::vector<uint8_t> m = Enter(Record(5, 1, 1, 0x5A));
  Send(m);
  // Wiping the message after the call shows that the roster kept its own copy: a record still
  // pointing into the buffer would now read as zeros. Byte 112 is the record's last.
  std::fill(m.begin(), m.end(), 0);
  const tagKdBroadEnter& kept = plugin_->roster().records().front();
  EXPECT_EQ(kept.entryKey(), 5u);
  EXPECT_EQ(kept.entryPlayerId(), 1);
  EXPECT_EQ(kept.bytes[112], 0x5A);
}

TEST_F(RosterTest, OtherKindsChangeNothing) {
  Send(Enter(Record(1, 1, 1)));
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int kind = 0; kind <= 255; ++kind) {
    if (kind >= 1 && kind <= 3) continue;
    // At 116 bytes the message is long enough for a list of one, an enter or a leave, so only its
    // kind can be the reason it is ignored.
    std::vector<uint8_t> m = List({Record(2, 2, 2)});
    m[0] = static_cast<uint8_t>(kind);
    EXPECT_EQ(Send(m), 1) << kind;
  }
  EXPECT_EQ(Keys(), std::vector<uint32_t>{1});
}

TEST_F(RosterTest, AMessageShorterThanItsKindNeedsIsIgnored) {
  Send(Enter(Record(1, 1, 1)));
  const std::vector<uint8_t> list2 = List({Record(2, 2, 2), Record(3, 3, 3)});
  const std::vector<uint8_t> enter = Enter(Record(4, 4, 4));
  // It names the key that is in the roster, so a leave wrongly accepted at four bytes could show
  // as a missing record.
  const std::vector<uint8_t> leave = Leave(1);
  struct Case {
    const char* what;
    // A reference, so the vectors above must outlive the cases; the length is passed separately to
    // cut the message short without copying it.
    const std::vector<uint8_t>& message;
    size_t length;
  };
  const Case cases[] = {
      {"empty", enter, 0},
      {"list without its count", list2, 2},
      {"list with one record of two", list2, 3 + 113},
      {"list one byte short", list2, 3 + 2 * 113 - 1},
      {"enter one byte short", enter, 113},
      {"leave without its whole key", leave, 4},
  };
  for (const Case& c : cases) {
    host_.Clear();
    EXPECT_EQ(PLUGBROADCAST(kHandle, c.message.data(), static_cast<uint16_t>(c.length)), 1)
        << c.what;
    EXPECT_EQ(Keys(), std::vector<uint32_t>{1}) << c.what;
    // The length is checked before the host is asked anything, so even the short enter leaves no
    // call behind.
    EXPECT_TRUE(host_.calls().empty()) << c.what;
  }
  // Exactly long enough is enough; longer is fine too.
  EXPECT_EQ(PLUGBROADCAST(kHandle, list2.data(), 3 + 2 * 113), 1);
  std::vector<uint8_t> longLeave = Leave(1);
  longLeave.resize(40, 0xEE);
  Send(longLeave);
  EXPECT_EQ(Keys(), (std::vector<uint32_t>{3, 2}));
}

// Every roster of the process lives in one shared store. Many rosters, each told its own mix
// of the same broadcasts, must each hold exactly what a plain list walked from the front
// holds; rosters holding equal records share their storage whole; and nothing stays in the
// store once the rosters are gone.
TEST(RosterSharingTest, ManyRostersHoldWhatPlainListsHold) {
  const RosterStoreFigures before = RosterStoreNow();
  constexpr size_t kRosters = 24;
  {
    std::vector<std::unique_ptr<Roster>> rosters;
    std::vector<std::list<tagKdBroadEnter>> plain(kRosters);
    std::vector<int> hidden(kRosters);  // own arrivals told since the roster was last cleared
    for (size_t i = 0; i < kRosters; ++i) rosters.push_back(std::make_unique<Roster>());
    std::mt19937 random(4);
    uint8_t tag = 0;
    for (int step = 0; step < 3000; ++step) {
      const uint32_t key = random() % 8;  // few keys: many duplicates
      const unsigned op = random() % 100;
      // Most broadcasts go to every roster but one, as the host's go to all but the player's
      // own instance; some go to a few.
      const size_t skipped = random() % kRosters;
      const bool toFew = random() % 4 == 0;
      auto receives = [&](size_t i) { return i != skipped && (!toFew || i % 3 == static_cast<size_t>(step) % 3); };
      if (op < 48) {
        const tagKdBroadEnter r = Record(key, 1, 1, static_cast<uint8_t>(++tag % 4));
        for (size_t i = 0; i < kRosters; ++i) {
          if (!receives(i)) continue;
          rosters[i]->AddFront(r);
          plain[i].push_front(r);
        }
      } else if (op < 50 + 43) {
        for (size_t i = 0; i < kRosters; ++i) {
          if (!receives(i)) continue;
          auto it = plain[i].begin();
          while (it != plain[i].end() && it->entryKey() != key) ++it;
          const bool expected = it != plain[i].end();
          if (expected) plain[i].erase(it);
          ASSERT_EQ(rosters[i]->RemoveFirst(key), expected) << "step " << step << " roster " << i;
        }
      } else if (op < 50 + 43 + 2) {
        // An arrival told to every roster, the arriving player's own included, which skips
        // it: it keeps the record hidden.
        const tagKdBroadEnter r = Record(key, 1, 1, static_cast<uint8_t>(++tag % 4));
        for (size_t i = 0; i < kRosters; ++i) {
          if (i == skipped) {
            rosters[i]->AddHiddenFront(r);
            ++hidden[i];
            continue;
          }
          rosters[i]->AddFront(r);
          plain[i].push_front(r);
        }
      } else if (op < 97) {  // a list, as to newcomers: the same lists come again and again
        std::vector<tagKdBroadEnter> records;
        for (unsigned n = random() % 4; n > 0; --n) {
          records.push_back(Record(random() % 4, 1, 1));
        }
        const std::vector<uint8_t> m = List(records);
        for (size_t i = 0; i < kRosters; ++i) {
          if (!receives(i) && i != skipped) continue;
          rosters[i]->AddFront(std::get<ListBroadcast>(*DecodeBroadcast(m.data(), m.size())));
          for (const auto& r : records) plain[i].push_front(r);
        }
      } else {
        rosters[skipped]->Clear();
        plain[skipped].clear();
        hidden[skipped] = 0;
      }
      for (size_t i = 0; i < kRosters; ++i) {
        ASSERT_EQ(rosters[i]->count(), plain[i].size()) << "step " << step << " roster " << i;
        ASSERT_TRUE(std::equal(rosters[i]->records().begin(), rosters[i]->records().end(),
                               plain[i].begin(), plain[i].end(),
                               [](const tagKdBroadEnter& a, const tagKdBroadEnter& b) {
                                 return a.bytes == b.bytes;
                               }))
            << "step " << step << " roster " << i;
        for (size_t j = 0; j < i; ++j) {
          const bool equal = std::equal(plain[i].begin(), plain[i].end(), plain[j].begin(),
                                        plain[j].end(), [](const auto& a, const auto& b) {
                                          return a.bytes == b.bytes;
                                        });
          // Rosters that keep hidden records may hold the same records in lists of their
          // own; sharing always means holding the same.
          const bool shares = rosters[i]->SharesStorageWith(*rosters[j]);
          if (shares || (hidden[i] == 0 && hidden[j] == 0)) {
            ASSERT_EQ(shares, equal) << "step " << step << " rosters " << i << " and " << j;
          }
        }
      }
    }
  }
  EXPECT_EQ(RosterStoreNow().cells, before.cells);
  EXPECT_EQ(RosterStoreNow().records, before.records);
}

// A room as the host keeps it: each newcomer is told everyone present, itself included, and
// the others are told of it; departures go to all. Every roster then holds the same records,
// and the store holds each record and each cell once.
TEST(RosterSharingTest, ARoomOfEqualRostersHoldsEachRecordOnce) {
  constexpr uint32_t kPlayers = 300;
  const RosterStoreFigures before = RosterStoreNow();
  std::vector<std::unique_ptr<Roster>> rosters;
  std::vector<tagKdBroadEnter> present;
  for (uint32_t p = 1; p <= kPlayers; ++p) {
    const tagKdBroadEnter r = Record(p, static_cast<int32_t>(p), 1, static_cast<uint8_t>(p));
    // Those present are told before the newcomer's roster exists. With three players they reach 3
    // 2 1 one enter at a time, and the newcomer reaches the same order from the list 1 2 3.
    for (auto& roster : rosters) roster->AddFront(r);
    present.push_back(r);
    rosters.push_back(std::make_unique<Roster>());
    const std::vector<uint8_t> m = List(present);
    rosters.back()->AddFront(std::get<ListBroadcast>(*DecodeBroadcast(m.data(), m.size())));
  }
  // One from the middle, the oldest at the back of every roster, and the newest at the front.
  for (uint32_t leaving : {150u, 1u, 300u}) {
    // rosters[i] belongs to present[i], so the roster is erased first, while the player's position
    // can still be looked up in present; both then stay in step.
    rosters.erase(rosters.begin() + (std::find_if(present.begin(), present.end(),
                                                  [&](const auto& r) {
                                                    return r.entryKey() == leaving;
                                                  }) -
                                     present.begin()));
    present.erase(std::find_if(present.begin(), present.end(),
                               [&](const auto& r) { return r.entryKey() == leaving; }));
    for (auto& roster : rosters) ASSERT_TRUE(roster->RemoveFirst(leaving));
  }
  ASSERT_EQ(rosters.front()->count(), present.size());
  // present runs oldest first and a roster newest first, hence the reverse iterators.
  EXPECT_TRUE(std::equal(rosters.front()->records().begin(), rosters.front()->records().end(),
                         present.rbegin(), present.rend(),
                         [](const auto& a, const auto& b) { return a.bytes == b.bytes; }));
  for (const auto& roster : rosters) EXPECT_TRUE(roster->SharesStorageWith(*rosters.front()));
  // 297 players remain, so the store may have grown by 297 records and 297 cells, where separate
  // copies would need 297 * 297 = 88209 of each.
  EXPECT_EQ(RosterStoreNow().records - before.records, present.size());
  EXPECT_EQ(RosterStoreNow().cells - before.cells, present.size());
}

// A room whose host tells every arrival to every instance, the arriving player's own
// included: each newcomer is told everyone present before it, then the arrival goes to all,
// and the newcomer's roster keeps its own record hidden. Every roster holds everyone but its
// own player, and the store still holds each record and about one cell per player, not one
// per player and roster.
TEST(RosterSharingTest, ARoomThatTellsEveryArrivalToAllHoldsEachRecordOnce) {
  constexpr uint32_t kPlayers = 300;
  const RosterStoreFigures before = RosterStoreNow();
  {
    std::vector<std::unique_ptr<Roster>> rosters;
    std::vector<tagKdBroadEnter> present;  // oldest first, as `rosters`
    auto check = [&] {
      for (size_t i = 0; i < rosters.size(); ++i) {
        std::vector<tagKdBroadEnter> expected;
        for (size_t j = present.size(); j-- > 0;) {
          if (j != i) expected.push_back(present[j]);
        }
        ASSERT_EQ(rosters[i]->count(), expected.size()) << "roster " << i;
        ASSERT_TRUE(std::equal(rosters[i]->records().begin(), rosters[i]->records().end(),
                               expected.begin(), expected.end(),
                               [](const auto& a, const auto& b) { return a.bytes == b.bytes; }))
            << "roster " << i;
      }
    };
    for (uint32_t p = 1; p <= kPlayers; ++p) {
      const tagKdBroadEnter r = Record(p, static_cast<int32_t>(p), 1, static_cast<uint8_t>(p));
      rosters.push_back(std::make_unique<Roster>());
      if (!present.empty()) {
        const std::vector<uint8_t> m = List(present);
        rosters.back()->AddFront(std::get<ListBroadcast>(*DecodeBroadcast(m.data(), m.size())));
      }
      present.push_back(r);
      for (size_t i = 0; i + 1 < rosters.size(); ++i) rosters[i]->AddFront(r);
      rosters.back()->AddHiddenFront(r);
    }
    check();
    EXPECT_EQ(RosterStoreNow().records - before.records, present.size());
    EXPECT_LE(RosterStoreNow().cells - before.cells, 2 * present.size());
    // Departures from the middle, the front and the back, each told to everyone left.
    for (uint32_t leaving : {150u, 1u, 300u, 2u}) {
      const size_t at = static_cast<size_t>(
          std::find_if(present.begin(), present.end(),
                       [&](const auto& r) { return r.entryKey() == leaving; }) -
          present.begin());
      rosters.erase(rosters.begin() + static_cast<std::ptrdiff_t>(at));
      present.erase(present.begin() + static_cast<std::ptrdiff_t>(at));
      for (auto& roster : rosters) ASSERT_TRUE(roster->RemoveFirst(leaving));
    }
    check();
    EXPECT_LE(RosterStoreNow().cells - before.cells, 3 * present.size());
  }
  EXPECT_EQ(RosterStoreNow().cells, before.cells);
  EXPECT_EQ(RosterStoreNow().records, before.records);
}

}  // namespace
}  // namespace slothost
