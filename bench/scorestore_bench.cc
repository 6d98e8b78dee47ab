// The score store: what an instance start pays to build its index over the score file, the
// memory the index keeps, and the cost of the lookups and writes behind the commands.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "bench/bench_support.h"
#include "platform/platform.h"
#include "scorestore/btree_score.h"

namespace slothost::bench {
namespace {

platform::HFILE OpenScoreFile(const std::string& path) {
  platform::OFSTRUCT of{};
  platform::HFILE file =
      platform::OpenFile(path.c_str(), &of, platform::OF_READWRITE | platform::OF_SHARE_DENY_NONE);
  if (file == platform::HFILE_ERROR) throw std::runtime_error("cannot open " + path);
  return file;
}

// One instance's tree built over the file, as the instance start builds it, and destroyed.
// Counters: the heap bytes per record the loaded tree holds, and the seam calls of one load.
void BM_Load(benchmark::State& state, IdOrder order) {
  const int64_t records = state.range(0);
  const std::string path = ScoreFile(order, records);
  {
    SeamCallCounter counter;
    int64_t before = LiveHeapBytes();
    BTreeScore tree(OpenScoreFile(path));
    if (!tree.Load(1) || tree.size() != static_cast<size_t>(records)) {
      state.SkipWithError("load failed");
      return;
    }
    state.counters["bytes_per_record"] =
        static_cast<double>(LiveHeapBytes() - before) / static_cast<double>(records);
    state.counters["seam_calls"] = counter.Calls();
  }
  for (auto _ : state) {
    BTreeScore tree(OpenScoreFile(path));
    benchmark::DoNotOptimize(tree.Load(1));
  }
  state.counters["records"] = static_cast<double>(records);
  state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK_CAPTURE(BM_Load, sequential, IdOrder::kSequential)
    ->Apply(RecordCounts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, reverse, IdOrder::kReverse)
    ->Apply(RecordCounts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, random, IdOrder::kRandom)
    ->Apply(RecordCounts)
    ->Unit(benchmark::kMillisecond);

// A lookup of a present id, ids asked in random order.
void BM_FindValue(benchmark::State& state, IdOrder order) {
  const int64_t records = state.range(0);
  BTreeScore tree(OpenScoreFile(ScoreFile(order, records)));
  tree.Load(1);
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> ids(1, static_cast<int32_t>(records));
  for (auto _ : state) benchmark::DoNotOptimize(tree.FindValue(ids(random)));
}
BENCHMARK_CAPTURE(BM_FindValue, random, IdOrder::kRandom)->Apply(RecordCounts);

// A change of credits of a present player: one 4-byte positioned write.
void BM_Update(benchmark::State& state) {
  const int64_t records = state.range(0);
  BTreeScore tree(OpenScoreFile(ScoreFile(IdOrder::kRandom, records, "-update")));
  tree.Load(1);
  {
    SeamCallCounter counter;
    tree.Update(1, 5000, nullptr);
    state.counters["seam_calls"] = counter.Calls();
  }
  int32_t credits = 0;
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> ids(1, static_cast<int32_t>(records));
  for (auto _ : state) benchmark::DoNotOptimize(tree.Update(ids(random), ++credits, nullptr));
}
BENCHMARK(BM_Update)->Arg(1'000'000);

// A new player's record appended under the append lock.
void BM_Insert(benchmark::State& state) {
  const std::string path = ScratchDirectory() + "/insert.DAT";
  WriteScoreFile(path, IdOrder::kSequential, state.range(0));
  BTreeScore tree(OpenScoreFile(path));
  tree.Load(1);
  char name[41] = "Newcomer";
  {
    SeamCallCounter counter;
    tree.Insert(-1, 5000, name);
    state.counters["seam_calls"] = counter.Calls();
  }
  int32_t id = static_cast<int32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tree.Insert(++id, 5000, name));
}
BENCHMARK(BM_Insert)->Arg(1'000'000);

}  // namespace
}  // namespace slothost::bench

BENCHMARK_MAIN();
