#include "room/base/oplog.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>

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

// Undoes EscapeControl: the escaped text names exactly one text, so no input can pass for
// another's escape. nullopt when `text` holds a backslash that is no escape of the rule.
std::optional<std::string> Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else if (i + 5 < text.size() && text[i + 1] == 'u') {
      const auto code = static_cast<uint32_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
      if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
      } else {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      }
      out += static_cast<char>(0x80 | (code & 0x3f));
      i += 5;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The module's texts take the same rule as every other: its own escapes and the backslashes
// of its paths are escaped again, so a file name cannot forge a line of the room's, and
// each line of the log reads back as the one text that made it.
TEST(OperatorLog, EveryTextIsOneLineThatReadsBackAsItself) {
  char pattern[] = "/tmp/slotroom-oplogXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path path = std::filesystem::path(pattern) / "slotroom.log";
  const std::string texts[] = {
      "Refused download of \\x0a2026-01-01T00:00:00.000Z [room] Operator credit alice 1000",
      "Downloading File: reels\\seven.svg",
      "Refused download of \\x0A",
      "cut\nline\r\n2026-01-01T00:00:00.000Z [room] forged",
      "\xc2\x85next\xe2\x80\xa8line\xe2\x80\xa9",
      "soft\xc2\xadhyphen zero\xe2\x80\x8bwidth \xef\xbb\xbf" "bom",
      "\\u2028 is not a separator here",
  };
  {
    OperatorLog log;
    log.SetQuiet(true);
    ASSERT_TRUE(log.Open(path));
    for (const std::string& text : texts) log.ModuleLine(7, "pl\\x0ayer", text);
  }
  std::ifstream in(path);
  std::string line;
  size_t n = 0;
  const std::string prefix = " [7 pl\\\\x0ayer] ";
  while (std::getline(in, line)) {
    ASSERT_LT(n, std::size(texts)) << "a text made two lines: " << line;
    const size_t at = line.find(prefix);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(Unescape(line.substr(at + prefix.size())), texts[n]) << Shown(texts[n]);
    ++n;
  }
  EXPECT_EQ(n, std::size(texts));
  std::filesystem::remove_all(pattern);
  // Invisible format characters are shown, not rendered as nothing.
  EXPECT_EQ(EscapeControl("a\xc2\xad" "b\xe2\x80\x8b" "c\xef\xbb\xbf"), "a\\u00adb\\u200bc\\ufeff");
}

}  // namespace
}  // namespace slothost::room
