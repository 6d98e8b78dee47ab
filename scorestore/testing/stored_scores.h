// Test helper: a score file read back through the score store, the jackpot and every whole
// record with its offset, for tests that judge what a host left on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scorestore/score_file.h"

namespace slothost {

struct StoredScores {
  bool read = false;  // false: the file could not be opened or its header read
  int32_t jackpot = 0;
  struct Entry {
    int64_t offset = 0;
    ScoreRecord record;
  };
  std::vector<Entry> records;  // the whole records, in file order
};

inline StoredScores ReadStoredScores(const std::string& path) {
  StoredScores scores;
  platform::HFILE file =
      platform::OpenFile(path.c_str(), nullptr, platform::OF_READ | platform::OF_SHARE_DENY_NONE);
  if (file == platform::HFILE_ERROR) return scores;
  scores.read = ReadScoreHeader(file, &scores.jackpot) &&
                ForEachRecord(file, [&scores](int64_t offset, const ScoreRecord& record) {
                  scores.records.push_back({offset, record});
                });
  platform::_lclose(file);
  return scores;
}

}  // namespace slothost
