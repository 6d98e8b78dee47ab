#include "room/base/oplog.h"

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

struct Case {
  std::string in, out;
};

// Writes `text` with every byte outside printable ASCII as \xNN, for failure messages.
std::string Shown(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    char hex[8];
    std::snprintf(hex, sizeof hex, c < 0x20 || c >= 0x7f ? "<%02x>" : "%c", c);
    out += hex;
  }
  return out;
}

TEST(EscapeControl, NoTextCanBreakForgeOrSteerALine) {
  const Case cases[] = {
      {"plain text", "plain text"},
      {"two\nlines", "two\\x0alines"},
      {"cr\r", "cr\\x0d"},
      {"esc\x1b[2J", "esc\\x1b[2J"},
      {"del\x7f", "del\\x7f"},
      {"back\\x0a", "back\\\\x0a"},  // a literal backslash cannot pass for an escape
      {std::string("nul\0!", 5), "nul\\x00!"},
      // Well-formed UTF-8 that shows as itself passes.
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb0", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb0"},
      // C1 controls as UTF-8: CSI, OSC, NEL.
      {"a\xc2\x9b" "2Jb", "a\\u009b2Jb"},
      {"\xc2\x9d" "0;title\x07", "\\u009d0;title\\x07"},
      {"\xc2\x85", "\\u0085"},
      // Line and paragraph separators; bidirectional controls.
      {"x\xe2\x80\xa8y\xe2\x80\xa9z", "x\\u2028y\\u2029z"},
      {"name\xe2\x80\xaegpj.exe", "name\\u202egpj.exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
       "\\u2066\\u2069\\u200e\\u200f\\u061c"},
      // Malformed sequences, byte by byte: a raw C1 byte, Latin-1, a cut-off sequence,
      // an overlong slash and NUL, a surrogate, beyond U+10FFFF.
      {"a\x9b" "2J", "a\\x9b2J"},
      {"\xe9t\xe9", "\\xe9t\\xe9"},
      {"\xe2\x80", "\\xe2\\x80"},
      {"\xc0\xaf\xc0\x80", "\\xc0\\xaf\\xc0\\x80"},
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"\xe2\x80" "a", "\\xe2\\x80a"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControl(c.in), c.out) << Shown(c.in);
}

TEST(EscapeModuleText, KeepsTheModulesOwnEscapesAndEscapesTheRest) {
  const Case cases[] = {
      {"Refused download of \\x01", "Refused download of \\x01"},
      {"Downloading File: reels\\seven.svg", "Downloading File: reels\\seven.svg"},
      {"Refused download of \xc2\x9b\x9b\xe2\x80\xae", "Refused download of \\u009b\\x9b\\u202e"},
      {"cut\nline", "cut\\x0aline"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeModuleText(c.in), c.out) << Shown(c.in);
}

}  // namespace
}  // namespace slothost::room
