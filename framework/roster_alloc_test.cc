// Running out of memory while rosters that share their storage take broadcasts: the k-th
// allocation throws, for k = 1, 2, ... until a run makes fewer than k allocations. The roster
// whose broadcast failed must hold what it held before, and every other roster what its
// broadcasts made of it. This binary replaces the global allocation functions
// (platform/testing/failing_allocation.h), so it holds these tests alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "framework/roster.h"
#include "platform/testing/failing_allocation.h"

namespace slothost {
namespace {

std::atomic<long> allocationCountdown{0};

bool CountdownReached() noexcept {
  return allocationCountdown.load(std::memory_order_relaxed) > 0 &&
         allocationCountdown.fetch_sub(1, std::memory_order_relaxed) == 1;
}

tagKdBroadEnter Record(uint32_t key, uint8_t tag) {
  return tagKdBroadEnter::Make(key, static_cast<int32_t>(key), 1,
                               std::string_view(reinterpret_cast<const char*>(&tag), 1));
}

using Plain = std::list<tagKdBroadEnter>;

bool Holds(const Roster& roster, const Plain& plain) {
  return roster.count() == plain.size() &&
         std::equal(roster.records().begin(), roster.records().end(), plain.begin(), plain.end(),
                    [](const auto& a, const auto& b) { return a.bytes == b.bytes; });
}

TEST(RosterAllocTest, AFailedBroadcastLeavesEveryRosterConsistent) {
  constexpr size_t kRosters = 5;
  const RosterStoreFigures before = RosterStoreNow();
  bool failed = true;
  for (long k = 1; failed && k < 5000; ++k) {
    SCOPED_TRACE(k);
    std::vector<std::unique_ptr<Roster>> rosters;
    std::vector<Plain> plain(kRosters);
    for (size_t i = 0; i < kRosters; ++i) {
      rosters.push_back(std::make_unique<Roster>());
      for (uint32_t key = 1; key <= 4; ++key) {  // equal rosters to begin with
        rosters[i]->AddFront(Record(key, 0));
        plain[i].push_front(Record(key, 0));
      }
    }
    // Arrivals, departures from the middle and the back, a list to one roster, and a second
    // copy of a key; each applied to every roster in turn.
    enum Op { kEnter, kLeave, kList };
    struct Step {
      Op op;
      uint32_t key;
      uint8_t tag;
    };
    const Step steps[] = {{kEnter, 5, 0}, {kLeave, 2, 0}, {kEnter, 3, 1},
                          {kList, 6, 0},  {kLeave, 1, 0}, {kLeave, 3, 0}};
    allocationCountdown = k;
    platform::testing::SetAllocationFailureRule(CountdownReached);
    for (const Step& s : steps) {
      for (size_t i = 0; i < kRosters; ++i) {
        try {
          Plain after = plain[i];  // the plain list's own allocations may fail as well
          if (s.op == kEnter) {
            after.push_front(Record(s.key, s.tag));
            rosters[i]->AddFront(Record(s.key, s.tag));
          } else if (s.op == kLeave) {
            auto it = std::find_if(after.begin(), after.end(),
                                   [&](const auto& r) { return r.entryKey() == s.key; });
            if (it != after.end()) after.erase(it);
            rosters[i]->RemoveFirst(s.key);
          } else {
            const std::vector<tagKdBroadEnter> records{Record(s.key, 0), Record(s.key + 1, 0)};
            after.push_front(records[0]);
            after.push_front(records[1]);
            const std::vector<uint8_t> m = EncodeBroadcastList(records);
            rosters[i]->AddFront(std::get<ListBroadcast>(*DecodeBroadcast(m.data(), m.size())));
          }
          plain[i] = std::move(after);
        } catch (const std::bad_alloc&) {
        }
      }
    }
    failed = allocationCountdown.load() == 0;
    platform::testing::SetAllocationFailureRule(nullptr);
    allocationCountdown = 0;
    for (size_t i = 0; i < kRosters; ++i) EXPECT_TRUE(Holds(*rosters[i], plain[i])) << "roster " << i;
    // And they go on working.
    for (size_t i = 0; i < kRosters; ++i) {
      rosters[i]->AddFront(Record(9, 9));
      plain[i].push_front(Record(9, 9));
      rosters[i]->RemoveFirst(4);
      plain[i].erase(std::find_if(plain[i].begin(), plain[i].end(),
                                  [](const auto& r) { return r.entryKey() == 4; }));
      EXPECT_TRUE(Holds(*rosters[i], plain[i])) << "roster " << i;
    }
    rosters.clear();
    EXPECT_EQ(RosterStoreNow().cells, before.cells);
    EXPECT_EQ(RosterStoreNow().records, before.records);
  }
  EXPECT_FALSE(failed) << "a run without a failure was never reached";
}

}  // namespace
}  // namespace slothost
