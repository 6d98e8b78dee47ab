// The module through its entry points, as a host drives it: the instance start over an
// existing score file (what a player waits for on entering the room) with the memory the
// live instance keeps, the commands behind a spin and a download with the system calls each
// makes, and the scoreboard.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <span>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_support.h"
#include "framework/roster.h"
#include "hostapi/slothost.h"
#include "scorestore/score_rank.h"
#include "protocol/broadcast.h"
#include "protocol/messages.h"

namespace slothost::bench {
namespace {

constexpr HostHandle kHandle = 0x5107;

// A screen directory holding a score file of `records` records in `order`, made once.
std::string ScreenDirectory(IdOrder order, int64_t records) {
  const std::string dir =
      ScratchDirectory() + "/screens-" + IdOrderName(order) + "-" + std::to_string(records);
  if (!std::filesystem::exists(dir + "/SLOTS.DAT")) {
    std::filesystem::create_directories(dir);
    WriteScoreFile(dir + "/SLOTS.DAT", order, records);
  }
  return dir;
}

// A player whose record is in the middle of the file.
void ArriveAsKnownPlayer(BenchHost& host, int64_t records) {
  const int32_t id = static_cast<int32_t>(records / 2);
  host.SetPlayer(kHandle, id, "Player" + std::to_string(id));
}

bool Start(HostHandle h) {
  char name[256];
  return PLUGTYPE(h, name) == 0x1003;
}

// Times PLUGTYPE of kHandle over and over, its PLUGDESTROY untimed.
void TimeStarts(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(Start(kHandle));
    state.PauseTiming();
    PLUGDESTROY(kHandle);
    state.ResumeTiming();
  }
}

int16_t Command(HostHandle h, const std::vector<uint8_t>& bytes) {
  return PLUGCOMMAND(h, bytes.data(), static_cast<uint16_t>(bytes.size()));
}

// PLUGTYPE of a known player over an existing file; PLUGDESTROY is not timed.
void BM_InstanceStart(benchmark::State& state, IdOrder order) {
  const int64_t records = state.range(0);
  BenchHost host;
  BenchHost::UseScreenDirectory(ScreenDirectory(order, records));
  ArriveAsKnownPlayer(host, records);
  {
    SeamCallCounter counter;
    const int64_t before = LiveHeapBytes();
    if (!Start(kHandle)) {
      state.SkipWithError("the instance did not start");
      return;
    }
    state.counters["bytes_per_record"] =
        static_cast<double>(LiveHeapBytes() - before) / static_cast<double>(records);
    state.counters["seam_calls"] = counter.Calls();
    PLUGDESTROY(kHandle);
  }
  TimeStarts(state);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK_CAPTURE(BM_InstanceStart, sequential, IdOrder::kSequential)
    ->Apply(RecordCounts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstanceStart, reverse, IdOrder::kReverse)
    ->Apply(RecordCounts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InstanceStart, random, IdOrder::kRandom)
    ->Apply(RecordCounts)
    ->Unit(benchmark::kMillisecond);

// PLUGTYPE of a known player while another instance of the process has the same score file
// open: the start finds the shared index and reads only what was appended since, the cost of
// every start but the first. PLUGDESTROY is not timed.
void BM_InstanceStartWithStoreOpen(benchmark::State& state) {
  constexpr HostHandle kHolder = 0x5108;
  const int64_t records = state.range(0);
  BenchHost host;
  BenchHost::UseScreenDirectory(ScreenDirectory(IdOrder::kRandom, records));
  host.SetPlayer(kHolder, 1, "Player1");
  ArriveAsKnownPlayer(host, records);
  if (!Start(kHolder)) {
    state.SkipWithError("the first instance did not start");
    return;
  }
  {
    SeamCallCounter counter;
    const int64_t before = LiveHeapBytes();
    if (!Start(kHandle)) {
      state.SkipWithError("the instance did not start");
      PLUGDESTROY(kHolder);
      return;
    }
    state.counters["bytes_added"] = static_cast<double>(LiveHeapBytes() - before);
    state.counters["seam_calls"] = counter.Calls();
    PLUGDESTROY(kHandle);
  }
  TimeStarts(state);
  PLUGDESTROY(kHolder);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_InstanceStartWithStoreOpen)->Apply(RecordCounts)->Unit(benchmark::kMicrosecond);

// The heap that `instances` live instances of known players keep together over 1,000,000
// records, and the time to start them all one after another.
void BM_InstancesMemory(benchmark::State& state) {
  constexpr int64_t kRecords = 1'000'000;
  const int instances = static_cast<int>(state.range(0));
  BenchHost host;
  BenchHost::UseScreenDirectory(ScreenDirectory(IdOrder::kRandom, kRecords));
  for (int i = 0; i < instances; ++i) {
    const int32_t id = static_cast<int32_t>(1 + i * (kRecords / instances));
    host.SetPlayer(kHandle + 1 + i, id, "Player" + std::to_string(id));
  }
  for (auto _ : state) {
    const int64_t before = LiveHeapBytes();
    int started = 0;
    for (int i = 0; i < instances; ++i) started += Start(kHandle + 1 + i) ? 1 : 0;
    state.PauseTiming();
    const int64_t held = LiveHeapBytes() - before;
    for (int i = 0; i < instances; ++i) PLUGDESTROY(kHandle + 1 + i);
    if (started != instances) {
      state.SkipWithError("an instance did not start");
      break;
    }
    state.counters["total_bytes"] = static_cast<double>(held);
    state.counters["bytes_per_instance"] = static_cast<double>(held) / instances;
    state.ResumeTiming();
  }
  state.counters["instances"] = instances;
  state.counters["records"] = static_cast<double>(kRecords);
}
BENCHMARK(BM_InstancesMemory)->Arg(100)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// One command, timed through PLUGCOMMAND on a running instance over 1,000,000 records; the
// seam calls of one command are counted apart from the timing.
void RunCommand(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  constexpr int64_t kRecords = 1'000'000;
  BenchHost host;
  const std::string dir = ScratchDirectory() + "/screens-commands";
  std::filesystem::create_directories(dir);
  WriteScoreFile(dir + "/SLOTS.DAT", IdOrder::kRandom, kRecords);
  BenchHost::UseScreenDirectory(dir);
  ArriveAsKnownPlayer(host, kRecords);
  if (!Start(kHandle)) {
    state.SkipWithError("the instance did not start");
    return;
  }
  PLUGPROCESS(kHandle);
  {
    SeamCallCounter counter;
    Command(kHandle, bytes);
    state.counters["seam_calls"] = counter.Calls();
  }
  for (auto _ : state) benchmark::DoNotOptimize(Command(kHandle, bytes));
  PLUGDESTROY(kHandle);
}

void BM_CmdSaveCredits(benchmark::State& state) {
  RunCommand(state, {5, 0x10, 0x27, 0, 0});
}
BENCHMARK(BM_CmdSaveCredits);

void BM_CmdJackpot(benchmark::State& state) {
  RunCommand(state, {6, 1, 0, 0, 0});
}
BENCHMARK(BM_CmdJackpot);

// One CmdSendFile of a download under way: a full batch of 64 chunks of 252 bytes and
// ReplyFileMore. The file is opened again, untimed, when it has been sent whole.
void BM_CmdSendFileBatch(benchmark::State& state) {
  constexpr size_t kBatchBytes = 64 * kMaxFileChunk;
  constexpr size_t kBatches = 256;
  BenchHost host;
  const std::string dir = ScreenDirectory(IdOrder::kSequential, 10'000);
  BenchHost::UseScreenDirectory(dir);
  {
    std::ofstream file(dir + "/reels.bin", std::ios::binary | std::ios::trunc);
    std::vector<char> bytes(kBatchBytes * kBatches + 1, 'R');
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ArriveAsKnownPlayer(host, 10'000);
  if (!Start(kHandle)) {
    state.SkipWithError("the instance did not start");
    return;
  }
  PLUGPROCESS(kHandle);
  const std::vector<uint8_t> open = {1, 'r', 'e', 'e', 'l', 's', '.', 'b', 'i', 'n', 0};
  const std::vector<uint8_t> send = {2};
  Command(kHandle, open);
  {
    SeamCallCounter counter;
    host.ClearSent();
    Command(kHandle, send);
    state.counters["seam_calls"] = counter.Calls();
  }
  if (host.sent() != 65 || host.lastKind() != static_cast<uint8_t>(ReplyKind::ReplyFileMore)) {
    state.SkipWithError("the download did not send a full batch");
    PLUGDESTROY(kHandle);
    return;
  }
  for (auto _ : state) {
    Command(kHandle, send);
    if (host.lastKind() != static_cast<uint8_t>(ReplyKind::ReplyFileMore)) {
      state.PauseTiming();
      Command(kHandle, open);
      state.ResumeTiming();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBatchBytes));
  PLUGDESTROY(kHandle);
}
BENCHMARK(BM_CmdSendFileBatch);

// CmdScoreboard through PLUGCOMMAND: the file read and ranked, eleven lines sent.
void BM_Scoreboard(benchmark::State& state, IdOrder order) {
  const int64_t records = state.range(0);
  BenchHost host;
  BenchHost::UseScreenDirectory(ScreenDirectory(order, records));
  ArriveAsKnownPlayer(host, records);
  if (!Start(kHandle)) {
    state.SkipWithError("the instance did not start");
    return;
  }
  PLUGPROCESS(kHandle);
  const std::vector<uint8_t> scoreboard = {8};
  {
    SeamCallCounter counter;
    host.ClearSent();
    Command(kHandle, scoreboard);
    state.counters["seam_calls"] = counter.Calls();
  }
  if (host.sent() != 11) {
    state.SkipWithError("the scoreboard did not send eleven lines");
    PLUGDESTROY(kHandle);
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Command(kHandle, scoreboard));
  state.counters["records"] = static_cast<double>(records);
  PLUGDESTROY(kHandle);
}
BENCHMARK_CAPTURE(BM_Scoreboard, sequential, IdOrder::kSequential)
    ->Apply(RecordCounts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scoreboard, reverse, IdOrder::kReverse)
    ->Apply(RecordCounts)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Scoreboard, random, IdOrder::kRandom)
    ->Apply(RecordCounts)
    ->Unit(benchmark::kMillisecond);

// The ranking alone, as the score store gives it: the file read in blocks and ranked.
void BM_RankScoreboard(benchmark::State& state, IdOrder order) {
  const int64_t records = state.range(0);
  const std::string path = ScreenDirectory(order, records) + "/SLOTS.DAT";
  const std::string player = "Player" + std::to_string(records / 2);
  for (auto _ : state) benchmark::DoNotOptimize(ReadScoreboard(path.c_str(), player));
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK_CAPTURE(BM_RankScoreboard, random, IdOrder::kRandom)
    ->Apply(RecordCounts)
    ->Unit(benchmark::kMillisecond);

// What one arrival and one departure cost the room per instance present: `instances` live
// instances, each holding every one of them in its roster (as the room's newcomers learn
// them), are told through PLUGBROADCAST of one more player entering and then leaving. With
// `oldest`, the one present longest leaves instead and the newcomer stays, so that the
// rosters turn over as in a room where players come and go. per_instance: the time of one
// broadcast to one instance, in seconds, arrival and departure taken together.
void BM_BroadcastPerInstance(benchmark::State& state, bool oldest) {
  constexpr int64_t kRecords = 1000;
  const int instances = static_cast<int>(state.range(0));
  BenchHost host;
  BenchHost::UseScreenDirectory(ScreenDirectory(IdOrder::kRandom, kRecords));
  // Every record carries the room's player byte, which this host answers with 0: each
  // instance asks for its player's id, as in the room.
  auto record = [](uint32_t key) {
    return tagKdBroadEnter::Make(key, static_cast<int32_t>(key), 0, "Player");
  };
  std::vector<HostHandle> present;
  std::vector<tagKdBroadEnter> records;
  for (int i = 0; i < instances; ++i) {
    const HostHandle h = kHandle + 1 + static_cast<HostHandle>(i);
    host.SetPlayer(h, static_cast<int32_t>(h), "Player");
    if (!Start(h)) {
      state.SkipWithError("an instance did not start");
      for (HostHandle started : present) PLUGDESTROY(started);
      return;
    }
    present.push_back(h);
    records.push_back(record(h));
  }
  for (size_t start = 0; start < records.size(); start += kMaxBroadcastListRecords) {
    const size_t n = std::min(kMaxBroadcastListRecords, records.size() - start);
    const std::vector<uint8_t> list =
        EncodeBroadcastList(std::span(records).subspan(start, n));
    for (HostHandle h : present) PLUGBROADCAST(h, list.data(), static_cast<uint16_t>(list.size()));
  }
  std::deque<uint32_t> keys(present.begin(), present.end());
  uint32_t next = kHandle + 1 + static_cast<uint32_t>(instances);
  for (auto _ : state) {
    const std::vector<uint8_t> enter = EncodeBroadcastEnter(record(next));
    for (HostHandle h : present) PLUGBROADCAST(h, enter.data(), static_cast<uint16_t>(enter.size()));
    keys.push_back(next++);
    uint32_t leaving = keys.back();
    if (oldest) leaving = keys.front(), keys.pop_front();
    else keys.pop_back();
    const std::vector<uint8_t> leave = EncodeBroadcastLeave(leaving);
    for (HostHandle h : present) PLUGBROADCAST(h, leave.data(), static_cast<uint16_t>(leave.size()));
  }
  for (HostHandle h : present) PLUGDESTROY(h);
  state.counters["instances"] = instances;
  state.counters["per_instance"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 2 * instances,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_BroadcastPerInstance, newest_leaves, false)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BroadcastPerInstance, oldest_leaves, true)
    ->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The rosters of a host that tells every arrival to every instance, the arriving player's
// own included (which skips its own record), measured through the entry points: `instances`
// players arrive one after another; each newcomer is told everyone present before it, in
// lists as long as a list may be, then its arrival goes to every instance present, its own
// included. The instances are started first, so that roster_bytes is the heap the rosters
// add; per_instance is the time of one broadcast to one instance, the lists included. One
// iteration: the rosters hold everyone afterwards.
void BM_RostersOwnArrivalToo(benchmark::State& state) {
  constexpr int64_t kRecords = 1000;
  const int instances = static_cast<int>(state.range(0));
  BenchHost host;
  BenchHost::UseScreenDirectory(ScreenDirectory(IdOrder::kRandom, kRecords));
  auto record = [](HostHandle h) {
    return tagKdBroadEnter::Make(h, static_cast<int32_t>(h), 0, "Player");
  };
  std::vector<HostHandle> started;
  for (int i = 0; i < instances; ++i) {
    const HostHandle h = kHandle + 1 + static_cast<HostHandle>(i);
    host.SetPlayer(h, static_cast<int32_t>(h), "Player");
    if (!Start(h)) {
      state.SkipWithError("an instance did not start");
      for (HostHandle s : started) PLUGDESTROY(s);
      return;
    }
    started.push_back(h);
  }
  for (auto _ : state) {
    const int64_t before = LiveHeapBytes();
    std::vector<tagKdBroadEnter> present;
    double broadcasts = 0;
    for (int i = 0; i < instances; ++i) {
      const HostHandle newcomer = started[static_cast<size_t>(i)];
      for (size_t start = 0; start < present.size(); start += kMaxBroadcastListRecords) {
        const size_t n = std::min(kMaxBroadcastListRecords, present.size() - start);
        const std::vector<uint8_t> list =
            EncodeBroadcastList(std::span(present).subspan(start, n));
        PLUGBROADCAST(newcomer, list.data(), static_cast<uint16_t>(list.size()));
        ++broadcasts;
      }
      present.push_back(record(newcomer));
      const std::vector<uint8_t> enter = EncodeBroadcastEnter(present.back());
      for (int j = 0; j <= i; ++j) {
        PLUGBROADCAST(started[static_cast<size_t>(j)], enter.data(),
                      static_cast<uint16_t>(enter.size()));
      }
      broadcasts += i + 1;
    }
    state.PauseTiming();
    state.counters["roster_bytes"] = static_cast<double>(LiveHeapBytes() - before);
    state.counters["store_cells"] = static_cast<double>(RosterStoreNow().cells);
    state.counters["per_instance"] = benchmark::Counter(
        broadcasts, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.ResumeTiming();
  }
  for (HostHandle h : started) PLUGDESTROY(h);
  state.counters["instances"] = instances;
}
BENCHMARK(BM_RostersOwnArrivalToo)->Arg(2000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace slothost::bench

BENCHMARK_MAIN();
