#include <string>

#include "platform/platform.h"

#include <gtest/gtest.h>

namespace slothost::platform {
namespace {

TEST(LstrcmpiTest, ComparesWithTheWindows1252CasePairs) {
  struct {
    const char* a;
    const char* b;
    int expected;
  } const cases[] = {
      {"", "", 0},
      {"abc", "ABC", 0},
      {"Hello World", "hELLO wORLD", 0},
      {"a", "z", -1},
      {"Z", "a", 1},
      {"abc", "ab", 1},
      {"ab", "ABC", -1},
      // Only letters pair: '[' and '{' differ by the case bit but are not letters.
      {"[", "{", -1},
      {"@", "`", -1},
      // Latin-1 letters of the code page.
      {"\xC0", "\xE0", 0},
      {"\xC9t\xC9", "\xE9T\xE9", 0},
      {"\xDE", "\xFE", 0},
      {"\xD7", "\xF7", -1},  // multiplication and division signs are not a pair
      {"\xDF", "\xFF", -1},  // sharp s has no capital here
      {"\x8A", "\x9A", 0},   // S caron
      {"\x8C", "\x9C", 0},   // OE
      {"\x8E", "\x9E", 0},   // Z caron
      {"\x9F", "\xFF", 0},   // Y diaeresis
      {"\x8B", "\x9B", -1},  // angle quotes are not letters
      // Bytes compare unsigned, after folding.
      {"\xE9", "e", 1},
      {"e", "\xC9", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lstrcmpi(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(lstrcmpi(c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

}  // namespace
}  // namespace slothost::platform
