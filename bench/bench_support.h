// Shared pieces of the benchmark programs: score files of a chosen size and id order in a
// scratch directory, live heap bytes, and a count of the calls that cross the platform seam.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace slothost::bench {

// The order in which a score file holds its player ids.
enum class IdOrder { kSequential, kReverse, kRandom };

const char* IdOrderName(IdOrder order);

// The directory of this run's score files, made at first use and removed at exit.
const std::string& ScratchDirectory();

// The path of a score file of `records` records (ids 1..records in `order`, credits from a
// fixed pseudo-random sequence, names "Player<id>"), written at first use and kept for the
// rest of the run. `tag` tells apart files that a benchmark changes.
std::string ScoreFile(IdOrder order, int64_t records, const std::string& tag = "");

// Writes such a file to `path`, replacing it.
void WriteScoreFile(const std::string& path, IdOrder order, int64_t records);

// Bytes the process holds from the heap now, small and mapped blocks together.
int64_t LiveHeapBytes();

// Counts every call that crosses the platform seam while it is installed.
class SeamCallCounter {
 public:
  SeamCallCounter();
  ~SeamCallCounter();
  SeamCallCounter(const SeamCallCounter&) = delete;
  SeamCallCounter& operator=(const SeamCallCounter&) = delete;

  // Calls of `call` (kAny: all) since the counter was installed.
  int Calls(platform::FsCall call = platform::FsCall::kAny) const;

 private:
  platform::FaultInjectingFileSystem counting_;
  platform::ScopedFileSystem use_;
};

// Sizes the record-count benchmarks run at.
inline void RecordCounts(benchmark::internal::Benchmark* b) {
  for (int64_t n : {10'000, 100'000, 1'000'000}) b->Arg(n);
}

}  // namespace slothost::bench
