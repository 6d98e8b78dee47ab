/*
 * Ranks score records in one pass while keeping only a short sorted list of the best, then works
 * out the asking player's place. Both entry points, one for records in memory and one for a file
 * on disk, feed a ScoreboardBuilder in file order and end with Finish. That order matters, because
 * a record's index is its position in the calls to Add and decides between equal scores.
 */
#include "scorestore/score_rank.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "util/coding.h"

namespace slothost {

namespace {

constexpr size_t kMaxNameChars = kScoreNameSize - 1;

}  // namespace

std::string_view ScoreboardLine::Name() const {
  return std::string_view(name.data(), strnlen(name.data(), kMaxNameChars));
}

// The name is cut as Name() cuts a stored one, at the first zero byte or after 40 characters, so
// the two compare alike. Without a zero byte, find gives npos and min picks 40.
ScoreboardBuilder::ScoreboardBuilder(std::string_view playerName)
    : player_(playerName.substr(0, std::min(playerName.find('\0'), kMaxNameChars))) {
  // One more than is kept, since Add inserts before it drops the last entry.
  top_.reserve(kScoreboardLines + 1);
}

void ScoreboardBuilder::Add(int32_t score, const char* name) {
  const auto index = static_cast<uint32_t>(scores_.size());
  scores_.push_back(score);

  // The size test comes first, so back() is never reached on an empty list. A score equal to the
  // last line's still gets in, as its index is higher.
  if (top_.size() < kScoreboardLines || Above(score, index, top_.back().score, top_.back().index)) {
    Ranked entry{score, index, {}};
    std::memcpy(entry.name.data(), name, kScoreNameSize);
    // A later record of an equal score ranks above every earlier one, so it goes in front
    // of all entries with its score.
    auto at = std::find_if(top_.begin(), top_.end(),
                           [&](const Ranked& r) { return Above(score, index, r.score, r.index); });
    top_.insert(at, entry);
    if (top_.size() > kScoreboardLines) top_.pop_back();
  }

  const size_t len = player_.size();
  // The byte after the match must be zero, or "bob" would match "bobby". A 40-character name has
  // no such check, because Name() ignores the 41st byte.
  if (std::memcmp(name, player_.data(), len) == 0 && (len == kMaxNameChars || name[len] == '\0')) {
    // An equal score replaces the earlier best, since the later record ranks above it.
    if (!playerBest_ || !Above(scores_[*playerBest_], *playerBest_, score, index)) {
      playerBest_ = index;
    }
  }
}

void ScoreboardBuilder::AddRecord(const uint8_t* record49) {
  Add(DecodeSigned32(record49 + kScoreCreditsOffset),
      reinterpret_cast<const char*>(record49 + kScoreNameOffset));
}

Scoreboard ScoreboardBuilder::Finish() const {
  Scoreboard board;
  board.records = static_cast<uint32_t>(scores_.size());
  for (const Ranked& r : top_) {
    ScoreboardLine line;
    line.score = r.score;
    line.name = r.name;
    if (line.Name() == player_) board.playerShown = true;
    board.lines.push_back(line);
  }
  if (board.playerShown) return board;

  int64_t place = static_cast<int64_t>(scores_.size()) + 1;
  if (playerBest_) {
    const uint32_t best = *playerBest_;
    const int32_t bestScore = scores_[best];
    int64_t above = 0;
    // With twelve records of score 5 and the player only at index 1, the ten later ones count as
    // above, so the place is 11 and the standing 12.
    for (size_t j = 0; j < scores_.size(); ++j) {
      above += scores_[j] > bestScore || (scores_[j] == bestScore && j > best);
    }
    place = above + 1;
  }
  board.standing = static_cast<int32_t>(place + 1);
  return board;
}

Scoreboard RankScoreboard(const std::vector<std::pair<int32_t, std::string>>& records,
                          std::string_view playerName) {
  ScoreboardBuilder builder(playerName);
  for (const auto& [score, text] : records) {
    std::array<char, kScoreNameSize> name{};
    // Shorter names stay zero-padded by the initializer; longer text is cut at 41 bytes.
    std::memcpy(name.data(), text.data(), std::min<size_t>(text.size(), kScoreNameSize));
    builder.Add(score, name.data());
  }
  return builder.Finish();
}

std::optional<Scoreboard> ReadScoreboard(const char* scorePath, std::string_view playerName) {
  platform::OFSTRUCT of{};
  const platform::HFILE file =
      platform::OpenFile(scorePath, &of, platform::OF_READ | platform::OF_SHARE_DENY_NONE);
  if (file == platform::HFILE_ERROR) return std::nullopt;
  // Closes the handle on every way out, memory running out included.
  struct CloseOnExit {
    platform::HFILE file;
    ~CloseOnExit() { platform::_lclose(file); }
  } closer{file};

  ScoreboardBuilder builder(playerName);
  const int64_t size = platform::FileSize(file);
  // The size only spares reallocations; the read below goes ahead whatever it is.
  if (size > 0) builder.Reserve(static_cast<size_t>(WholeScoreRecords(size)));
  // A failed read ends the table at the records read before it.
  const bool read = ForEachScoreBlock(file, [&](int64_t, const uint8_t* records, size_t count) {
    for (size_t k = 0; k < count; ++k) builder.AddRecord(records + k * kScoreRecordSize);
  });
  Scoreboard board = builder.Finish();
  board.readFailed = !read;
  return board;
}

}  // namespace slothost
