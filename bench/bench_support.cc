/*
 * Builds the inputs of the benchmarks and takes their non-time measurements. ScoreFile names a
 * file in the scratch directory and has WriteScoreFile fill it once per name. Heap use is read
 * from the allocator, and seam calls are counted by a wrapper around the current file system.
 */
#include "bench/bench_support.h"

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "scorestore/score_file.h"
#include "util/coding.h"

namespace slothost::bench {

namespace {

void RemoveScratch();

std::string MakeScratch() {
  // mkdtemp overwrites the six X's in place, so the pattern becomes the path of the new directory.
  std::string pattern = (std::filesystem::temp_directory_path() / "slothost-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  return pattern;
}

void RemoveScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDirectory(), ignored);
}

}  // namespace

const char* IdOrderName(IdOrder order) {
  switch (order) {
    case IdOrder::kSequential:
      return "sequential";
    case IdOrder::kReverse:
      return "reverse";
    case IdOrder::kRandom:
      return "random";
  }
  return "?";
}

const std::string& ScratchDirectory() {
  static const std::string dir = [] {
    std::string made = MakeScratch();
    std::atexit(RemoveScratch);
    return made;
  }();
  return dir;
}

void WriteScoreFile(const std::string& path, IdOrder order, int64_t records) {
  std::vector<int32_t> ids(static_cast<size_t>(records));
  std::iota(ids.begin(), ids.end(), 1);
  if (order == IdOrder::kReverse) std::reverse(ids.begin(), ids.end());
  // The fixed seed makes runs repeatable. The shuffle and the credits draw from this one
  // generator, so sequential and reverse files carry the same credits by position, not by id.
  std::mt19937 random(20261222);
  if (order == IdOrder::kRandom) std::shuffle(ids.begin(), ids.end(), random);

  // The offset just past the last record is also the file's size.
  std::vector<uint8_t> bytes(static_cast<size_t>(ScoreRecordOffset(records)));
  EncodeSigned32(bytes.data(), kInitialJackpot);
  uint8_t* out = bytes.data() + kScoreHeaderSize;
  for (int32_t id : ids) {
    ScoreRecord record;
    record.id = id;
    record.credits = static_cast<int32_t>(random() % 1'000'000);
    std::snprintf(record.name, sizeof record.name, "Player%d", id);
    EncodeScoreRecord(record, out);
    out += kScoreRecordSize;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string ScoreFile(IdOrder order, int64_t records, const std::string& tag) {
  static std::map<std::string, bool> written;
  std::string name = std::string(IdOrderName(order)) + "-" + std::to_string(records) + tag;
  std::string path = ScratchDirectory() + "/" + name + ".DAT";
  // operator[] enters a new name as false, and it turns true only after the write, so a write that
  // throws is tried again on the next call.
  if (!written[name]) {
    WriteScoreFile(path, order, records);
    written[name] = true;
  }
  return path;
}

int64_t LiveHeapBytes() {
  struct mallinfo2 info = mallinfo2();
  // hblkhd adds the blocks malloc maps separately, which uordblks leaves out.
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// counting_ is declared before use_, so it exists before it is installed and outlives the
// installation on destruction.
SeamCallCounter::SeamCallCounter() : counting_(platform::GetFileSystem()), use_(&counting_) {}

SeamCallCounter::~SeamCallCounter() = default;

int SeamCallCounter::Calls(platform::FsCall call) const {
  return counting_.CallCount(call);
}

}  // namespace slothost::bench
