// The roster every instance keeps of the players present. When a player leaves, the host
// tells every other instance, so a departure costs the room thread the number of instances
// times what one roster pays per broadcast; an arrival likewise. Rosters share their storage
// (framework/roster.h): a lone roster pays for every change, a room's equal rosters pay once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "framework/roster.h"

namespace slothost::bench {
namespace {

tagKdBroadEnter Record(uint32_t key) {
  return tagKdBroadEnter::Make(key, static_cast<int32_t>(key), 1);
}

// One roster alone, of N players; the one present longest leaves and a newcomer enters, so that the
// roster keeps N records. bytes_per_record: the heap the roster holds per record.
void BM_RosterLeaveAndEnter(benchmark::State& state) {
  const uint32_t players = static_cast<uint32_t>(state.range(0));
  const int64_t before = LiveHeapBytes();
  Roster roster;
  for (uint32_t key = 1; key <= players; ++key) roster.AddFront(Record(key));
  state.counters["bytes_per_record"] =
      static_cast<double>(LiveHeapBytes() - before) / static_cast<double>(players);
  uint32_t oldest = 1;
  uint32_t next = players + 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(roster.RemoveFirst(oldest++));
    roster.AddFront(Record(next++));
  }
  state.counters["players"] = players;
}
BENCHMARK(BM_RosterLeaveAndEnter)->Arg(100)->Arg(1000)->Arg(5000);

// The room's rosters as the host keeps them: P instances, each told everyone present when it
// enters (in lists of 500 as the room sends them) and of every later arrival and departure.
// Each iteration the player present longest leaves (P - 1 instances told) and a newcomer
// enters. Two habits of hosts:
//   room         the newcomer is told everyone, itself included, the others of its arrival
//                (the room's habit);
//   own_too      the newcomer is told everyone before it, then the arrival goes to every
//                instance, the newcomer's own included, which skips its own record.
//   ns_per_broadcast  room time per instance per broadcast, the newcomer's lists included
//   roster_bytes      the heap all P rosters hold together
void BM_RoomRosters(benchmark::State& state, bool ownArrivalToo) {
  const uint32_t players = static_cast<uint32_t>(state.range(0));
  constexpr size_t kListBatch = 500;
  const int64_t before = LiveHeapBytes();
  std::deque<std::unique_ptr<Roster>> rosters;  // oldest first, as `present`
  std::deque<uint32_t> present;
  uint32_t next = 1;
  auto tellList = [&](Roster& newcomer) {
    std::vector<tagKdBroadEnter> batch;
    for (size_t start = 0; start < present.size(); start += kListBatch) {
      batch.clear();
      for (size_t i = start; i < present.size() && i < start + kListBatch; ++i) {
        batch.push_back(Record(present[i]));
      }
      const std::vector<uint8_t> m = EncodeBroadcastList(batch);
      newcomer.AddFront(std::get<ListBroadcast>(*DecodeBroadcast(m.data(), m.size())));
    }
  };
  auto enter = [&] {
    const tagKdBroadEnter record = Record(next);
    if (ownArrivalToo) {
      auto& newcomer = rosters.emplace_back(std::make_unique<Roster>());
      tellList(*newcomer);
      present.push_back(next++);
      for (size_t i = 0; i + 1 < rosters.size(); ++i) rosters[i]->AddFront(record);
      newcomer->AddHiddenFront(record);
      return;
    }
    for (auto& roster : rosters) roster->AddFront(record);
    present.push_back(next++);
    tellList(*rosters.emplace_back(std::make_unique<Roster>()));
  };
  for (uint32_t p = 0; p < players; ++p) enter();
  state.counters["roster_bytes"] = static_cast<double>(LiveHeapBytes() - before);
  for (auto _ : state) {
    const uint32_t oldest = present.front();
    present.pop_front();
    rosters.pop_front();
    for (auto& roster : rosters) benchmark::DoNotOptimize(roster->RemoveFirst(oldest));
    enter();
  }
  const double broadcastsPerIteration = 2.0 * (players - 1);
  state.counters["ns_per_broadcast"] = benchmark::Counter(
      broadcastsPerIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
  state.counters["players"] = players;
  state.counters["store_cells"] = static_cast<double>(RosterStoreNow().cells);
}
BENCHMARK_CAPTURE(BM_RoomRosters, room, false)
    ->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_RoomRosters, own_too, true)
    ->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace slothost::bench

BENCHMARK_MAIN();
