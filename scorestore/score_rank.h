// The scoreboard over the records of the score file: the ten best balances, highest first,
// and the asking player's standing.
//
// The order is the one a stable ascending sort by credits gives, read from the top: a higher
// score ranks above a lower one (signed comparison), and of two equal scores the record that
// stands later in the file ranks above the earlier one. Ranking keeps the ten best records
// and one 32-bit score per record, so it takes O(n) time and 4·n bytes for n records.
//
// The standing is the player's place p counted from the top (1 for the best record) of the
// highest-ranked record whose name equals the player's name exactly (letter case counts),
// or n + 1 when no record bears the name. The value sent to the client is p + 1, a choice of
// this module that the page (web/js/scoreboard.js) turns back into the place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scorestore/score_file.h"

namespace slothost {

inline constexpr size_t kScoreboardLines = 10;

struct ScoreboardLine {
  int32_t score = 0;
  // The record's 41 name bytes as stored.
  std::array<char, kScoreNameSize> name{};

  // The name text: up to the first zero byte, at most 40 characters.
  std::string_view Name() const;
};

struct Scoreboard {
  std::vector<ScoreboardLine> lines;  // at most ten, highest first
  bool playerShown = false;           // the player's name is on one of the lines
  int32_t standing = 0;               // 0 when shown, else the place p + 1 (see above)
  uint32_t records = 0;               // records ranked
  bool readFailed = false;            // a read failed: the records before it were ranked
};

// Ranks records handed over in file order. It keeps the ten best, the player's best record
// so far, and every score (for the count behind the standing).
class ScoreboardBuilder {
 public:
  // `playerName` is compared with each record's name exactly.
  explicit ScoreboardBuilder(std::string_view playerName);

  // Makes room for `records` records ahead of adding them.
  void Reserve(size_t records) { scores_.reserve(records); }

  // Adds the next record of the file; `name` points to its 41 name bytes.
  void Add(int32_t score, const char* name);
  // Adds the next record from its 49 stored bytes (id, credits, name).
  void AddRecord(const uint8_t* record49);

  Scoreboard Finish() const;

 private:
  struct Ranked {
    int32_t score;
    uint32_t index;  // position in the file
    std::array<char, kScoreNameSize> name;
  };
  static bool Above(int32_t scoreA, uint32_t indexA, int32_t scoreB, uint32_t indexB) {
    return scoreA > scoreB || (scoreA == scoreB && indexA > indexB);
  }

  std::string player_;
  std::vector<Ranked> top_;  // sorted, best first, at most ten
  std::vector<int32_t> scores_;
  std::optional<uint32_t> playerBest_;  // index of the player's highest-ranked record
};

// The scoreboard of the records in file order, for `playerName`.
Scoreboard RankScoreboard(const std::vector<std::pair<int32_t, std::string>>& records,
                          std::string_view playerName);

// Reads the score file at `scorePath` through the platform layer (opened OF_READ |
// OF_SHARE_DENY_NONE, its whole records read in large blocks, a torn tail ignored) and ranks
// it. Nothing when the file cannot be opened (platform::LastError() tells why); when a read
// fails, the records before it, with `readFailed` set.
std::optional<Scoreboard> ReadScoreboard(const char* scorePath, std::string_view playerName);

}  // namespace slothost
