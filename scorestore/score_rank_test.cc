/*
 * Checks the ranking in two ways: against boards written out by hand, and against a slow reference
 * implementation on random tables. Boards are mostly compared as text made by Describe, so a
 * mismatch prints both in full. The hand-written cases cover ties, negative scores, names that
 * fill their field and players who miss the list.
 */
#include "scorestore/score_rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace slothost {
namespace {

using Records = std::vector<std::pair<int32_t, std::string>>;

// The scoreboard as repeated exchanges of neighbours produce it: the reference the ranking
// must agree with, line for line.
Scoreboard ReferenceScoreboard(Records entries, const std::string& player) {
  const size_t n = entries.size();
  // Only a strictly greater score moves past its neighbour, so equal scores stay in file order and
  // the sort is stable. Reading from the end then puts the later of two equal records first.
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    // Written as i + 1 < n because n - 1 would wrap around for an empty table.
    for (size_t i = 0; i + 1 < n; ++i) {
      if (entries[i].first > entries[i + 1].first) {
        std::swap(entries[i], entries[i + 1]);
        exchanged = true;
      }
    }
  }
  Scoreboard board;
  board.records = static_cast<uint32_t>(n);
  for (size_t k = 0; k < n && k < 10; ++k) {
    const auto& [score, name] = entries[n - 1 - k];
    ScoreboardLine line;
    line.score = score;
    std::copy(name.begin(), name.end(), line.name.begin());
    if (name == player) board.playerShown = true;
    board.lines.push_back(line);
  }
  if (!board.playerShown) {
    int64_t place = static_cast<int64_t>(n) + 1;
    // Walks down from the best entry, so the first match is the player's highest-ranked record.
    // Index n - 1 gives place 1.
    for (size_t i = n; i-- > 0;) {
      if (entries[i].second == player) {
        place = static_cast<int64_t>(n - i);
        break;
      }
    }
    board.standing = static_cast<int32_t>(place + 1);
  }
  return board;
}

// Leaves out the record count and the read flag, so comparisons through this text don't cover
// them.
std::string Describe(const Scoreboard& board) {
  std::string text;
  for (const ScoreboardLine& line : board.lines) {
    text += std::to_string(line.score) + ":" + std::string(line.Name()) + " ";
  }
  text += board.playerShown ? "shown" : "standing " + std::to_string(board.standing);
  return text;
}

TEST(ScoreRankTest, OrdersHighestFirstAndTellsTheStanding) {
  struct Case {
    const char* what;
    Records records;
    std::string player;
    std::string expected;
  };
  // A missing player stands at n + 1 and is sent as n + 2: 2 for the empty table, 5 for the three
  // tied records, 4 for the two that differ from the player in letter case.
  const Case cases[] = {
      {"no records", {}, "ann", "standing 2"},
      {"three records", {{5, "a"}, {9, "b"}, {7, "c"}}, "b", "9:b 7:c 5:a shown"},
      {"tie: the later record first",
       {{5, "first"}, {5, "second"}, {5, "third"}},
       "x",
       "5:third 5:second 5:first standing 5"},
      {"negative credits below zero",
       {{-1, "neg"}, {0, "zero"}, {-2147483647 - 1, "min"}, {3, "pos"}},
       "min",
       "3:pos 0:zero -1:neg -2147483648:min shown"},
      {"case counts", {{5, "Ann"}, {4, "ann"}}, "ANN", "5:Ann 4:ann standing 4"},
      {"the player's best record counts",
       {{1, "p"}, {50, "p"}, {2, "q"}},
       "p",
       "50:p 2:q 1:p shown"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(RankScoreboard(c.records, c.player)), c.expected) << c.what;
  }
}

TEST(ScoreRankTest, FifteenRecordsShowTheTenBest) {
  Records records;
  for (int i = 0; i < 15; ++i) records.push_back({i * 10, "p" + std::to_string(i)});

  // The scores run from 0 to 140, so p5 to p14 fill the ten lines and p4, with 40, is the first to
  // miss them.
  const Scoreboard eleventh = RankScoreboard(records, "p4");
  ASSERT_EQ(eleventh.lines.size(), 10u);
  EXPECT_EQ(eleventh.lines.front().score, 140);
  EXPECT_EQ(eleventh.lines.back().score, 50);
  EXPECT_FALSE(eleventh.playerShown);
  EXPECT_EQ(eleventh.standing, 12);  // eleventh place, sent as p + 1

  // The lowest of fifteen records has place 15, sent as 16.
  EXPECT_EQ(RankScoreboard(records, "p0").standing, 16);
  EXPECT_EQ(RankScoreboard(records, "nobody").standing, 17);  // n + 2
  EXPECT_TRUE(RankScoreboard(records, "p5").playerShown);
  EXPECT_EQ(RankScoreboard(records, "p5").standing, 0);
}

TEST(ScoreRankTest, NameEndsAtItsTerminatorOrAfterFortyCharacters) {
  ScoreboardBuilder builder("bob");
  // The bytes behind the zero must affect neither the match with "bob" nor the name shown.
  char padded[41] = "bob\0garbage behind the terminator";
  builder.Add(7, padded);
  char full[41];
  // All 41 bytes are filled, leaving no terminator, so the name has to stop at 40 by its length
  // limit.
  std::fill(std::begin(full), std::end(full), 'z');
  builder.Add(8, full);
  const Scoreboard board = builder.Finish();
  ASSERT_EQ(board.lines.size(), 2u);
  EXPECT_EQ(board.lines[0].Name(), std::string(40, 'z'));
  EXPECT_EQ(board.lines[1].Name(), "bob");
  EXPECT_TRUE(board.playerShown);
}

TEST(ScoreRankTest, AgreesWithRepeatedNeighbourExchanges) {
  // The fixed seed makes each run rank the same tables, so a failing round can be repeated.
  std::mt19937 random(20261222);
  for (int round = 0; round < 400; ++round) {
    // Zero to 39 records, which gives empty tables, tables shorter than the list and tables that
    // overflow it.
    const int n = static_cast<int>(random() % 40);
    const int spread = 1 + static_cast<int>(random() % 12);  // small spreads give many ties
    Records records;
    for (int i = 0; i < n; ++i) {
      // Shifting by half the spread mixes negative and positive scores: a spread of 12 gives -6 to
      // 5.
      records.push_back({static_cast<int32_t>(random() % spread) - spread / 2,
                         "n" + std::to_string(random() % 6)});
    }
    // Records use n0 to n5 only, so n6 and n7 are players without any record.
    const std::string player = "n" + std::to_string(random() % 8);
    EXPECT_EQ(Describe(RankScoreboard(records, player)),
              Describe(ReferenceScoreboard(records, player)))
        << "round " << round << " n " << n << " player " << player;
  }
}

}  // namespace
}  // namespace slothost
