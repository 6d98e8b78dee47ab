/*
 * Checks the escaping of log text case by case: control bytes and backslashes change, while
 * printable text and bytes from 0x80 up pass through as they are. The case with a NUL gives its
 * length, or the string would end there.
 */
#include "room/oplog.h"

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

TEST(EscapeControl, NoTextCanBreakOrForgeALine) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"two\nlines", "two\\x0alines"},
      {"cr\r", "cr\\x0d"},
      {"esc\x1b[2J", "esc\\x1b[2J"},
      {"del\x7f", "del\\x7f"},
      {"back\\x0a", "back\\\\x0a"},  // a literal backslash cannot pass for an escape
      {std::string("nul\0!", 5), "nul\\x00!"},
      {"\xe9t\xe9", "\xe9t\xe9"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControl(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace slothost::room
