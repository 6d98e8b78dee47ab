// The roster every instance keeps of the players present. When a player leaves, the host
// tells every other instance, so a departure costs the room thread the number of instances
// times what one roster pays here; an arrival likewise.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_support.h"
#include "framework/roster.h"

namespace slothost::bench {
namespace {

tagKdBroadEnter Record(uint32_t key) {
  return tagKdBroadEnter::Make(key, static_cast<int32_t>(key), 1);
}

// A roster of N players; the one present longest leaves and a newcomer enters, so that the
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

}  // namespace
}  // namespace slothost::bench

BENCHMARK_MAIN();
