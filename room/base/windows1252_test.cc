#include "room/base/windows1252.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace slothost::room {
namespace {

TEST(Windows1252Test, ConvertsNamesBothWays) {
  struct Case {
    const char* utf8;
    const char* cp1252;
  };
  const Case cases[] = {
      {"Bob", "Bob"},
      {"Zo\xc3\xab", "Zo\xeb"},                  // ë
      {"\xc3\x89lodie", "\xc9lodie"},           // É
      {"\xe2\x82\xac" "5", "\x80" "5"},          // €
      {"\xc5\xa0" "ime", "\x8aime"},            // Š
      {"\xc5\xb8", "\x9f"},                     // Ÿ
      {"\xe2\x80\x9cq\xe2\x80\x9d", "\x93q\x94"},  // “q”
      {"\xc3\xbf", "\xff"},                     // ÿ
  };
  for (const Case& c : cases) {
    bool exact = false;
    EXPECT_EQ(ToWindows1252(c.utf8, &exact), c.cp1252) << c.utf8;
    EXPECT_TRUE(exact) << c.utf8;
    EXPECT_EQ(FromWindows1252(c.cp1252), c.utf8) << c.utf8;
  }
}

TEST(Windows1252Test, MarksWhatTheCodePageCannotHold) {
  const struct {
    const char* utf8;
    const char* cp1252;
  } cases[] = {
      {"\xe6\x97\xa5", "?"},            // a CJK character
      {"a\xf0\x9f\x98\x80" "b", "a?b"},  // an emoji, four bytes
      {"\xc2\x81", "?"},                // U+0081: its byte is undefined in the code page
      {"\xc3", "?"},                    // cut short
      {"\xc0\xaf", "??"},               // overlong '/'
      {"\xed\xa0\x80", "???"},          // a surrogate
      {"\xff", "?"},
  };
  for (const auto& c : cases) {
    bool exact = true;
    EXPECT_EQ(ToWindows1252(c.utf8, &exact), c.cp1252) << c.utf8;
    EXPECT_FALSE(exact) << c.utf8;
  }
  const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
  EXPECT_EQ(FromWindows1252("\x81\x8d\x8f\x90\x9d"), replacement + replacement + replacement +
                                                         replacement + replacement);
}

TEST(Windows1252Test, EveryDefinedByteSurvivesTheRoundTrip) {
  for (int b = 1; b < 256; ++b) {
    if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) continue;
    const std::string byte(1, static_cast<char>(b));
    bool exact = false;
    EXPECT_EQ(ToWindows1252(FromWindows1252(byte), &exact), byte) << "byte " << b;
    EXPECT_TRUE(exact) << "byte " << b;
  }
}

// The room's case pairs are the module's: two bytes fold together exactly when its
// lstrcmpi calls them equal.
TEST(Windows1252Test, FoldsCaseAsTheModulesLstrcmpi) {
  for (int x = 1; x < 256; ++x) {
    for (int y = 1; y < 256; ++y) {
      const char a[2] = {static_cast<char>(x), 0};
      const char b[2] = {static_cast<char>(y), 0};
      const bool same = FoldWindows1252(static_cast<unsigned char>(x)) ==
                        FoldWindows1252(static_cast<unsigned char>(y));
      ASSERT_EQ(same, platform::lstrcmpi(a, b) == 0) << "bytes " << x << " and " << y;
    }
  }
  EXPECT_TRUE(SameNameIgnoringCase("ZO\xc3\x8b", "zo\xc3\xab"));       // ZOË, zoë
  EXPECT_TRUE(SameNameIgnoringCase("\xc5\xb8ves", "\xc3\xbf" "VES"));  // Ÿves, ÿVES
  EXPECT_FALSE(SameNameIgnoringCase("Zoe", "Zo\xc3\xab"));
  EXPECT_FALSE(SameNameIgnoringCase("\xc3\x97", "\xc3\xb7"));  // × and ÷ are no pair
  EXPECT_EQ(NameKey("Zo\xc3\x8b"), "zo\xc3\xab");
}

}  // namespace
TEST(Windows1252Test, NamesThatRenderAlikeShareALookAlikeKey) {
  const struct {
    const char* a;
    const char* b;
    bool alike;
  } cases[] = {
      {"alice", "Alice", true},
      {"alice", "aIice", true},                     // capital I for l
      {"alice", "a1ice", true},                     // the digit 1
      {"bob", "b0b", true},                         // the digit 0
      {"ali\xc2\xad" "ce", "alice", true},             // a soft hyphen
      {"\xc2\xad" "alice", "alice", true},
      {"two words", "two\xc2\xa0" "words", true},      // a no-break space
      {"two words", "two  words", true},            // a run of spaces
      {"o'neil", "o\xe2\x80\x99neil", true},        // ’ for '
      {"a-b", "a\xe2\x80\x93" "b", true},              // – for -
      {"a...", "a\xe2\x80\xa6", true},              // … for ...
      {"modern", "rnodern", true},                  // rn for m
      {"w", "vv", true},
      {"x2", "x\xc2\xb2", true},                   // ² for 2
      {"Zo\xc3\xab", "Zoe", false},                 // ë is not e
      {"alice", "alicia", false},
      {"ali", "all", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LookAlikeKey(c.a) == LookAlikeKey(c.b), c.alike) << c.a << " / " << c.b;
  }
}

}  // namespace slothost::room
