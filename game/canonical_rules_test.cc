/*
 * Pins the rules text from two sides: one test compares its hash with a fixed value, the other
 * splits it into lines and checks their order, wording and spacing.
 */
#include "game/canonical_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/economy.h"

namespace slothost::game {
namespace {

// Text after the last line feed is not returned as a line; it leaves `from` short of the size and
// fails the check below.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(text.substr(from, end - from));
  }
  EXPECT_EQ(from, text.size()) << "the last line ends with a line feed";
  return lines;
}

TEST(CanonicalRules, HashesToThePublishedValue) {
  // Recomputed from the published rules by the steps of docs/ROOM_PROTOCOL.md: a change of
  // any strip, pay, limit or of the text's form changes it.
  EXPECT_EQ(RulesHash(kDefaultJackpotShare),
            "e7edaa1a972f8bedf9e889abfe60bc62686e171a401da3feaf655aa656f15625");
}

TEST(CanonicalRules, WritesEveryRuleOnItsOwnLineInOrder) {
  const std::vector<std::string> lines = Lines(CanonicalRules(3));
  // 4 opening lines, 3 strips, 10 pay rows and 2 jackpot lines; asserted first because the
  // indexing below relies on it.
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[0], "rules 1");
  EXPECT_EQ(lines[3], "bets 1 10");
  EXPECT_EQ(lines[4].substr(0, 47), "strip 0 lemon orange cherry plum bell bar lemon");
  EXPECT_EQ(lines[5].substr(0, 8), "strip 1 ");
  EXPECT_EQ(lines[7], "pay line jackpot jackpot jackpot 10000 meter 10");
  EXPECT_EQ(lines[14], "pay line cherry cherry cherry 10");
  EXPECT_EQ(lines[15], "pay cherries 2 2");
  EXPECT_EQ(lines[16], "pay cherries 1 1");
  EXPECT_EQ(lines[17], "jackpot reset 100000");
  EXPECT_EQ(lines[18], "jackpot share 3");
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("  "), std::string::npos) << line;
    EXPECT_NE(line.back(), ' ') << line;
  }
  // The share is part of the text, so 3 and the default 2 hash differently.
  EXPECT_NE(RulesHash(3), RulesHash(kDefaultJackpotShare));
}

}  // namespace
}  // namespace slothost::game
