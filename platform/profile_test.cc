#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/testing/scratch_dir.h"

namespace slothost::platform {
namespace {

class ProfileTest : public ScratchDirTest {
 protected:
  std::string Read(const char* section, const char* key, const char* defaultValue, const char* file,
                   uint32_t size = 256) {
    char out[256];
    std::memset(out, '#', sizeof out);
    uint32_t n = GetPrivateProfileString(section, key, defaultValue, out, size, file);
    EXPECT_EQ(n, std::strlen(out)) << "the result is the count copied";
    return out;
  }
};

struct IniCase {
  const char* text;
  const char* section;
  const char* key;
  const char* defaultValue;
  const char* expected;
};

TEST_F(ProfileTest, ReadsValuesAsWindowsDoes) {
  const IniCase cases[] = {
      // Plain lookup; missing section or key gives the default.
      {"[Config]\nSCREENPATH=d:\\screens\\\n", "Config", "SCREENPATH", "dflt", "d:\\screens\\"},
      {"[Config]\nSCREENPATH=x\n", "Other", "SCREENPATH", "dflt", "dflt"},
      {"[Config]\nSCREENPATH=x\n", "Config", "OTHER", "dflt", "dflt"},
      {"", "Config", "k", "dflt", "dflt"},
      // Keys before any section belong to none.
      {"k=v\n[s]\n", "s", "k", "dflt", "dflt"},
      // Any CR or LF ends a line.
      {"[s]\rk=v\rj=w", "s", "j", "dflt", "w"},
      {"[s]\r\n\r\nk=v\r\n", "s", "k", "dflt", "v"},
      {"[s]\n\rk=v\n\r", "s", "k", "dflt", "v"},
      {"[s]\nk=v", "s", "k", "dflt", "v"},
      // Lines, names and values are trimmed of blanks.
      {"  \t[s]\t \n \t k \t= \t v w \t \n", "s", "k", "dflt", "v w"},
      {"[ s \t]\nk=v\n", "s", "k", "dflt", "v"},
      // A section name runs to the last ']'.
      {"[a]b]\nk=v\n", "a]b", "k", "dflt", "v"},
      {"[a]b]\nk=v\n", "a", "k", "dflt", "dflt"},
      {"[s] tail\nk=v\n", "s", "k", "dflt", "v"},
      {"[]\nk=v\n", "", "k", "dflt", "v"},
      // A '[' without its ']' opens no section; the line is a key of the one it stands in.
      {"[Config\nk=v\n", "Config", "k", "dflt", "dflt"},
      {"[s]\n[Config\nk=v\n", "s", "k", "dflt", "v"},
      {"[s]\n[k=v\n", "s", "[k", "dflt", "v"},
      // A UTF-8 byte order mark at the start is skipped, only there.
      {"\xEF\xBB\xBF[Config]\nk=v\n", "Config", "k", "dflt", "v"},
      {"\xEF\xBB\xBFk=v\n[s]\n", "s", "k", "dflt", "dflt"},
      {"[s]\n\xEF\xBB\xBFk=v\n", "s", "\xEF\xBB\xBFk", "dflt", "v"},
      // A Ctrl-Z ends the text of the file.
      {"[Config]\nSCREENPATH=c:\\x\\\x1A", "Config", "SCREENPATH", "dflt", "c:\\x\\"},
      {"[s]\nk=v\x1A" "\nj=w\n", "s", "j", "dflt", "dflt"},
      {"[s]\nk=a\x1A" "b\n", "s", "k", "dflt", "a"},
      {"\x1A" "[s]\nk=v\n", "s", "k", "dflt", "dflt"},
      // The first '=' splits; later ones stay in the value.
      {"[s]\nk=a=b\n", "s", "k", "dflt", "a=b"},
      {"[s]\nk = = b\n", "s", "k", "dflt", "= b"},
      // ';' starts a comment only as a line's first non-blank character.
      {"[s]\n;k=v\n", "s", "k", "dflt", "dflt"},
      {"[s]\n  ;k=v\n", "s", "k", "dflt", "dflt"},
      {"[s]\nk=v ;x\n", "s", "k", "dflt", "v ;x"},
      {"[s]\nx;y=1\n", "s", "x;y", "dflt", "1"},
      {";[s]\n[t]\nk=v\n", "s", "k", "dflt", "dflt"},
      // A line without '=' is a key without value: its lookup gives the default.
      {"[s]\nk\n", "s", "k", "dflt", "dflt"},
      {"[s]\nk\nk=v\n", "s", "k", "dflt", "dflt"},
      {"[s]\nother\nk=v\n", "s", "k", "dflt", "v"},
      // Names match without regard to case, after trimming the caller's names.
      {"[CONFIG]\nscreenpath=v\n", "config", "ScreenPath", "dflt", "v"},
      {"[s]\nk=v\n", "  S\t", " K ", "dflt", "v"},
      {"[\xC4rger]\n\xD6l=v\n", "\xE4RGER", "\xF6L", "dflt", "v"},
      // The first matching section is the only one searched; the first key wins.
      {"[s]\na=1\n[S]\nb=2\n", "s", "b", "dflt", "dflt"},
      {"[s]\na=1\n[S]\na=2\n", "s", "a", "dflt", "1"},
      {"[t]\na=0\n[s]\na=1\n", "s", "a", "dflt", "1"},
      {"[s]\nk=1\nK=2\n", "s", "k", "dflt", "1"},
      // A value quoted at both ends with the same quote loses the pair.
      {"[s]\nk=\"v w\"\n", "s", "k", "dflt", "v w"},
      {"[s]\nk='v'\n", "s", "k", "dflt", "v"},
      {"[s]\nk=\" v \"\n", "s", "k", "dflt", " v "},
      {"[s]\nk=\"a\"b\"\n", "s", "k", "dflt", "a\"b"},
      {"[s]\nk=\"v'\n", "s", "k", "dflt", "\"v'"},
      {"[s]\nk=\"v\n", "s", "k", "dflt", "\"v"},
      {"[s]\nk=\"\n", "s", "k", "dflt", "\""},
      {"[s]\nk=\"\"\n", "s", "k", "dflt", ""},
      // "k=" gives the empty text, not the default.
      {"[s]\nk=\n", "s", "k", "dflt", ""},
      {"[s]\nk=  \n", "s", "k", "dflt", ""},
      // The default loses trailing spaces and a pair of quotes.
      {"", "s", "k", "dflt   ", "dflt"},
      {"", "s", "k", "  dflt", "  dflt"},
      {"", "s", "k", "'dflt'", "dflt"},
      {"", "s", "k", "\"d f\"  ", "d f"},
      {"", "s", "k", "'", "'"},
      {"", "s", "k", "", ""},
  };
  for (const IniCase& c : cases) {
    Put("t.ini", c.text);
    EXPECT_EQ(Read(c.section, c.key, c.defaultValue, "t.ini"), c.expected)
        << "text: \"" << c.text << "\" [" << c.section << "] " << c.key;
  }
}

TEST_F(ProfileTest, ZeroByteInTheFileEndsTheValue) {
  Put("t.ini", std::string("[s]\nk=ab\0cd\nj=after\n", 20));
  EXPECT_EQ(Read("s", "k", "dflt", "t.ini"), "ab");
  EXPECT_EQ(Read("s", "j", "dflt", "t.ini"), "after");
}

TEST_F(ProfileTest, NullDefaultIsEmpty) {
  EXPECT_EQ(Read("s", "k", nullptr, "missing.ini"), "");
}

TEST_F(ProfileTest, CopiesAtMostSizeMinusOne) {
  Put("t.ini", "[s]\nk=abcdef\n");
  EXPECT_EQ(Read("s", "k", "", "t.ini", 4), "abc");
  EXPECT_EQ(Read("s", "k", "", "t.ini", 7), "abcdef");
  EXPECT_EQ(Read("s", "k", "", "t.ini", 1), "");
  EXPECT_EQ(Read("s", "missing", "012345", "t.ini", 3), "01");
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(GetPrivateProfileString("s", "k", "", out, 0, "t.ini"), 0u);
  EXPECT_EQ(out[0], '#') << "size 0 leaves the buffer alone";
}

TEST_F(ProfileTest, BareNameIsFoundInWindirWithoutRegardToCase) {
  Put("win/HALVERIN.INI", "[Config]\nSCREENPATH=from windir\n");
  Put("halverin.ini", "[Config]\nSCREENPATH=from cwd\n");
  EXPECT_EQ(Read("Config", "SCREENPATH", "dflt", "halverin.ini"), "from cwd")
      << "an unset SLOTHOST_WINDIR means the current directory";
  SetEnv("SLOTHOST_WINDIR", Abs("win"));
  EXPECT_EQ(Read("Config", "SCREENPATH", "dflt", "halverin.ini"), "from windir");
  SetEnv("SLOTHOST_WINDIR", Abs("nowhere"));
  EXPECT_EQ(Read("Config", "SCREENPATH", "dflt", "halverin.ini"), "dflt")
      << "a bare name is not searched for elsewhere";
}

TEST_F(ProfileTest, NameWithSeparatorIsFromTheCurrentDirectory) {
  Put("Sub/App.Ini", "[s]\nk=sub\n");
  Put("win/Sub/App.Ini", "[s]\nk=windir\n");
  SetEnv("SLOTHOST_WINDIR", Abs("win"));
  EXPECT_EQ(Read("s", "k", "dflt", "sub\\app.ini"), "sub");
  EXPECT_EQ(Read("s", "k", "dflt", "./SUB/APP.INI"), "sub");
  SetEnv("SLOTHOST_DRIVE_C", Abs("win"));
  EXPECT_EQ(Read("s", "k", "dflt", "C:\\sub\\app.ini"), "windir");
  EXPECT_EQ(Read("s", "k", "dflt", "D:\\sub\\app.ini"), "dflt");
}

}  // namespace
}  // namespace slothost::platform
