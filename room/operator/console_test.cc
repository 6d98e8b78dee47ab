// The words of a console line: blanks split them, quotes hold a name's blanks, and a word
// quoted for the line reads back as itself.
#include "room/operator/console.h"

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

using Words = std::vector<std::string>;

// Every row must split. `who ""` still yields a second, empty word, and `Mia" "Lee` stays one word
// because quotes may open in the middle of it. A backslash escapes only inside quotes and only
// before a quote or another backslash, so `a\b` keeps both characters.
TEST(ConsoleWordsTest, BlanksSplitAndQuotesHoldANamesBlanks) {
  struct Case {
    const char* line;
    Words words;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"who", {"who"}},
      {"eject mallory 60", {"eject", "mallory", "60"}},
      {"eject \"mallory 60\" 10", {"eject", "mallory 60", "10"}},
      {"  credit   \"Mia  Lee\"\t-5  ", {"credit", "Mia  Lee", "-5"}},
      {"who \"\"", {"who", ""}},
      {"who Mia\" \"Lee", {"who", "Mia Lee"}},
      {R"(who "say \"hi\" \\ o")", {"who", R"(say "hi" \ o)"}},
      {R"(who back\slash)", {"who", R"(back\slash)"}},
      {R"(who "a\b")", {"who", R"(a\b)"}},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto words = SplitConsoleWords(c.line, &error);
    ASSERT_TRUE(words) << c.line << ": " << error;
    EXPECT_EQ(*words, c.words) << c.line;
  }
}

TEST(ConsoleWordsTest, AnOpenQuoteIsRefused) {
  // In the last line the closing quote is escaped by the backslash before it, so the word never
  // ends.
  for (const char* line : {"eject \"mallory 60 10", "who \"", R"(who "a\")"}) {
    std::string error;
    EXPECT_FALSE(SplitConsoleWords(line, &error)) << line;
    EXPECT_NE(error.find("quote"), std::string::npos) << line << ": " << error;
  }
}

TEST(ConsoleWordsTest, AQuotedWordReadsBackAsItself) {
  for (const char* word : {"mallory", "mallory 60", "", "tab\there", "\"quoted\"", "back\\slash",
                           "trailing\\", "Zoë"}) {
    // The words on both sides show that the quoted one neither vanishes when empty nor swallows
    // what follows.
    const std::string line = "who " + QuoteConsoleWord(word) + " 5";
    std::string error;
    const auto words = SplitConsoleWords(line, &error);
    ASSERT_TRUE(words) << line << ": " << error;
    EXPECT_EQ(*words, (Words{"who", word, "5"})) << line;
  }
  // Reading back would also pass for a needlessly quoted word, so the plain spelling is checked
  // apart.
  EXPECT_EQ(QuoteConsoleWord("mallory"), "mallory");
}

}  // namespace
}  // namespace slothost::room
