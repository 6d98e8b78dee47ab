/*
 * Checks how setting text becomes a Settings value and which inputs are refused. Text goes through
 * ParseIni into a map of sections, then ApplyIni puts it on a Settings that already holds the
 * defaults; other tests call ApplyRoomSetting directly with one key and value. Most cases sit in
 * small tables, with a fresh Settings for each row so that no row affects the next. Only the
 * download directory test touches the disk, in a temporary tree.
 */
#include "room/base/settings.h"

#include <stdlib.h>

#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

TEST(ParseListen, AcceptsNumericAddressesOnly) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:7717", true, "127.0.0.1", 7717},
      {"0.0.0.0:0", true, "0.0.0.0", 0},
      {"[::1]:80", true, "::1", 80},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":7717", false, "", 0},
      {"localhost:7717", false, "", 0},
      {"127.0.0.1:77x", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    uint16_t port = 1;
    EXPECT_EQ(ParseListen(c.text, &host, &port), c.ok) << c.text;
    // The host and port are compared for accepted text only; after a refusal the test expects
    // nothing of them.
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(Settings, TheDefaultIniGivesTheDefaults) {
  IniFile ini;
  std::string error;
  ASSERT_TRUE(ParseIni(DefaultIniText(), &ini, &error)) << error;
  Settings s;
  ASSERT_TRUE(ApplyIni(ini, &s, &error)) << error;
  EXPECT_EQ(s.listenHost, "127.0.0.1");
  EXPECT_EQ(s.listenPort, 7717);
  EXPECT_EQ(s.screenPath, "screens\\");
  // The one value here that differs from a fresh Settings, whose downloadPath is empty, so it must
  // have come from the INI text.
  EXPECT_EQ(s.downloadPath, "download\\");
  EXPECT_TRUE(s.signup);
  EXPECT_EQ(s.threads, 0);  // one socket thread per processor
}

TEST(Settings, ThreadsTakesACountOrZero) {
  for (const auto& [value, threads] : {std::pair{"0", 0}, {"1", 1}, {"256", 256}}) {
    Settings s;
    std::string error;
    ASSERT_TRUE(ApplyRoomSetting("THREADS", value, &s, &error)) << value << ": " << error;
    EXPECT_EQ(s.threads, threads) << value;
  }
}

TEST(Settings, BadValuesNameTheSetting) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"NODEBYTE", "256"},       {"NODEBYTE", "-1"},      {"SIGNUP", "perhaps"},
      {"PROCESSINTERVAL", "5"},  {"LISTEN", "1.2.3.4"},   {"ORIGINS", "evil.example"},
      {"PWHASH", "none"},        {"LOGINDELAY", "x"},     {"NOSUCH", "1"},
      {"THREADS", "257"},        {"THREADS", "-1"},       {"THREADS", "four"},
      {"FAILUREMEMORY", "0"},    {"FAILUREMEMORY", "86401"},
  };
  // Several rows sit just outside a limit: 256 does not fit the uint8_t nodeByte, and 257 threads
  // is one more than the 256 accepted above.
  for (const Case& c : cases) {
    Settings s;
    std::string error;
    EXPECT_FALSE(ApplyRoomSetting(c.key, c.value, &s, &error)) << c.key << "=" << c.value;
    EXPECT_NE(error.find(c.key), std::string::npos) << error;
  }
}

TEST(ParseIni, SectionsAndKeysIgnoreCaseAndMalformedLinesFail) {
  IniFile ini;
  std::string error;
  ASSERT_TRUE(ParseIni("; comment\n[Room]\n  Listen = 1.2.3.4:5 \n\n[config]\nScreenPath=x\\\n",
                       &ini, &error));
  EXPECT_EQ(ini["room"]["listen"], "1.2.3.4:5");
  EXPECT_EQ(ini["config"]["screenpath"], "x\\");
  IniFile bad;
  EXPECT_FALSE(ParseIni("[Room]\nno equals sign\n", &bad, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  // A setting that no section reads is refused, not dropped.
  EXPECT_FALSE(ParseIni("; comment\nLISTEN=127.0.0.1:1\n[Room]\n", &bad, &error));
  EXPECT_NE(error.find("line 2: LISTEN comes before any section"), std::string::npos) << error;
}

TEST(ResolveModulePath, TakesRelativePathsFromTheDataDirectory) {
  EXPECT_EQ(*ResolveModulePath("/d", "screens\\"), "/d/screens/");
  EXPECT_EQ(*ResolveModulePath("/d", "/abs/dir"), "/abs/dir");
  EXPECT_FALSE(ResolveModulePath("/d", "C:\\SLOTS"));
}

TEST(PrivateFilesInDownloads, RefusesADownloadDirectoryThatHoldsTheDataDirectory) {
  // A writable array, since mkdtemp replaces the X's in place with the name it made.
  char pattern[] = "/tmp/slotroom-settingsXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path base = pattern;
  std::filesystem::create_directories(base / "data" / "download");
  std::filesystem::create_directory_symlink(base / "data", base / "data" / "download" / "up");
  struct Case {
    const char* screenPath;
    const char* downloadPath;
    bool refused;
  } cases[] = {
      {"screens\\", "download\\", false},
      {"screens\\", "", false},      // the screen directory
      {"screens\\", "reels", false},  // one that does not exist yet
      {"screens\\", ".\\", true},
      {"screens\\", ".", true},
      {"screens\\", "..\\", true},
      {"screens\\", "download\\..", true},
      {"screens\\", "download\\up\\", true},  // a link back to the data directory
      {".\\", "", true},                       // the score file beside the private files
      {"screens\\", "/", true},
  };
  for (const Case& c : cases) {
    Settings s;
    s.dataDir = base / "data";
    s.screenPath = c.screenPath;
    s.downloadPath = c.downloadPath;
    const auto why = PrivateFilesInDownloads(s);
    EXPECT_EQ(why.has_value(), c.refused) << c.screenPath << " " << c.downloadPath;
    if (why) {
      EXPECT_EQ(why->find('\n'), std::string::npos) << *why;
    }
  }
  // Removes the link itself without following it, so the loop through "up" does no harm.
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace slothost::room
