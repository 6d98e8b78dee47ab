// Loads the built libslothost.so as a host would: this program defines the host services
// itself (exported with ENABLE_EXPORTS), dlopens the module and calls it by name.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "hostapi/slothost.h"

// A minimal host: a map of handles to instances, a player per handle (4711 "Tester" unless a
// test names another), the messages sent to each client, and counters.
namespace {

struct Player {
  int32_t id;
  std::string name;
};

// Shared by the host services below and the tests. The instance pointers are not owned here, and
// SetUp empties all of this state before each fixture test.
std::map<HostHandle, void*> gInstances;
std::map<HostHandle, Player> gPlayers;
std::map<HostHandle, std::vector<std::string>> gSent;
int gRegisterCalls = 0;
std::vector<std::string> gLogs;

const Player& PlayerOf(HostHandle h) {
  static const Player kTester{4711, "Tester"};
  auto it = gPlayers.find(h);
  return it == gPlayers.end() ? kTester : it->second;
}

// Cuts the text to fit and always terminates it: "Tester" with size 4 becomes "Tes". With size 0
// there is no room even for the terminator, so nothing is written.
void PutText(const char* text, char* buffer, uint16_t size) {
  if (size == 0) return;
  std::snprintf(buffer, size, "%s", text);
}

}  // namespace

// C linkage keeps the names unmangled and default visibility keeps them exportable, so the
// module's undefined references can bind to them at dlopen.
#define HOST_SERVICE extern "C" __attribute__((visibility("default")))

HOST_SERVICE void HostRegister(HostHandle h, void* instance) {
  ++gRegisterCalls;
  gInstances[h] = instance;
}
HOST_SERVICE void* HostLookup(HostHandle h) {
  auto it = gInstances.find(h);
  return it == gInstances.end() ? nullptr : it->second;
}
HOST_SERVICE void HostRelease(HostHandle h) {
  gInstances.erase(h);
}
HOST_SERVICE int32_t HostPlayerId(HostHandle h) {
  return PlayerOf(h).id;
}
HOST_SERVICE uint16_t HostPlayerByte(HostHandle) {
  return 1;
}
HOST_SERVICE void HostPlayerName(HostHandle h, char* b, uint16_t n) {
  PutText(PlayerOf(h).name.c_str(), b, n);
}
HOST_SERVICE void HostInstanceText(HostHandle, char* b, uint16_t n) {
  PutText("", b, n);
}
HOST_SERVICE void HostInfoText(HostHandle, char* b, uint16_t n) {
  PutText("", b, n);
}
HOST_SERVICE void HostSetStatus(HostHandle, const char*) {}
// Lines are only collected here; the fixture tests turn any that remain at their end into
// failures.
HOST_SERVICE void HostLog(HostHandle, const char* text) {
  gLogs.emplace_back(text);
}
HOST_SERVICE void HostSend(HostHandle h, const void* bytes, uint16_t length) {
  // Built with an explicit length, so zero bytes inside a message are kept.
  gSent[h].emplace_back(static_cast<const char*>(bytes), length);
}
HOST_SERVICE uintptr_t HostWindow(HostHandle) {
  return 0;
}
HOST_SERVICE int16_t BWCCMessageBox(uintptr_t, const char*, const char*, uint16_t) {
  return IDNO;
}

namespace {

// Keep this in byte order: the export test compares it directly with a sorted list of symbols.
const char* const kExports[] = {
    "LIBMAIN",    "PLUGACTIVATE", "PLUGBROADCAST", "PLUGBUTTON",  "PLUGCOMMAND",
    "PLUGDATA",   "PLUGDESTROY",  "PLUGDIALOG",    "PLUGDLLSIZE", "PLUGDLLVERIFY",
    "PLUGMOUSE",  "PLUGNEXTDLL",  "PLUGPAINT",     "PLUGPROCESS", "PLUGRECEIVE",
    "PLUGRESIZE", "PLUGTYPE",     "PLUGUNIQUE",    "WEP",
};

template <typename F>
F Symbol(void* module, const char* name) {
  void* p = dlsym(module, name);
  // EXPECT rather than ASSERT, since a function that returns a value cannot use ASSERT. A missing
  // symbol is reported and comes back as null.
  EXPECT_NE(p, nullptr) << name << ": " << dlerror();
  return reinterpret_cast<F>(p);
}

// A scratch directory holding the configuration, which points the score file there too.
class ModuleLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/slothost-loadXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ + "/halverin.ini") << "[Config]\nSCREENPATH=" << dir_ << "/\n";
    // The last argument makes this replace a value inherited from the environment. It has to be
    // set before a test loads the module and calls into it.
    setenv("SLOTHOST_WINDIR", dir_.c_str(), 1);
    gInstances.clear();
    gPlayers.clear();
    gSent.clear();
    gRegisterCalls = 0;
    gLogs.clear();
  }
  void TearDown() override {
    unsetenv("SLOTHOST_WINDIR");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

TEST_F(ModuleLoadTest, LoadsCallsAndUnloads) {
  void* module = dlopen(SLOTHOST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  for (const char* name : kExports) Symbol<void*>(module, name);

  auto libMain = Symbol<decltype(&LIBMAIN)>(module, "LIBMAIN");
  auto unique = Symbol<decltype(&PLUGUNIQUE)>(module, "PLUGUNIQUE");
  auto type = Symbol<decltype(&PLUGTYPE)>(module, "PLUGTYPE");
  auto mouse = Symbol<decltype(&PLUGMOUSE)>(module, "PLUGMOUSE");
  auto broadcast = Symbol<decltype(&PLUGBROADCAST)>(module, "PLUGBROADCAST");
  auto destroy = Symbol<decltype(&PLUGDESTROY)>(module, "PLUGDESTROY");
  auto wep = Symbol<decltype(&WEP)>(module, "WEP");

  EXPECT_EQ(libMain(0, 0, 0, ""), 1);
  const uint8_t block[12] = {};
  EXPECT_EQ(unique(block), 1);

  char name[256];
  // The filler proves that PLUGTYPE itself wrote both zeros after the name: nine characters of
  // "slots.dll" and two zeros make the eleven bytes compared below.
  std::memset(name, '#', sizeof name);
  EXPECT_EQ(type(42, name), 0x1003);
  EXPECT_EQ(std::string(name, 11), std::string("slots.dll\0\0", 11));
  EXPECT_EQ(gRegisterCalls, 1);
  EXPECT_NE(HostLookup(42), nullptr);

  EXPECT_EQ(mouse(42, 1, 2, 3), 1);
  uint8_t enter[114] = {2, 9};
  EXPECT_EQ(broadcast(42, enter, sizeof enter), 1);

  destroy(42);
  destroy(43);  // no instance: nothing happens
  // WEP has to run before dlclose, because the pointers taken from the module must not be called
  // once it is unloaded.
  EXPECT_EQ(wep(0), 1);
  EXPECT_EQ(dlclose(module), 0);
  for (const std::string& line : gLogs) ADD_FAILURE() << "logged: " << line;
}

// Messages as the client sends and receives them, spelled out byte by byte.
std::string Long(int32_t value) {
  // Least significant byte first, shifted as unsigned so that negative values are well defined:
  // 100500 is 0x00018894 and gives 94 88 01 00, while -1 gives ff ff ff ff.
  const auto u = static_cast<uint32_t>(value);
  const char bytes[4] = {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
  return std::string(bytes, 4);
}
std::string Jackpot(int32_t contribution) {
  return '\x06' + Long(contribution);
}
std::string WinnerName(const std::string& name) {
  // The terminator is added as a char; adding the literal "\0" would append nothing.
  return '\x0a' + name + '\0';
}
std::string ReplyJackpot(int32_t total) {
  return '\x05' + Long(total);
}
std::string ReplyJackpotWon(const std::string& word) {
  std::string message = '\x0a' + word + " just won the Quorbel Jackpot!!";
  // The 255 bytes include the leading type byte; the rest after the text is zeros.
  message.resize(255, '\0');
  return message;
}
std::string ReplyPlayerScore(int32_t credits, const std::string& name, bool newPlayer) {
  // The name field has a fixed width of 41 bytes, so the whole message is 1 + 4 + 41 + 2 = 48
  // bytes.
  std::string field = name;
  field.resize(41, '\0');
  return '\x04' + Long(credits) + field + std::string{char(newPlayer ? 1 : 0), '\0'};
}

// Each message ends with a bar, so one message of two bytes differs from two of one byte: "05 06 |
// " against "05 | 06 | ". No messages give an empty string.
std::string Hex(const std::vector<std::string>& messages) {
  std::string text;
  for (const std::string& m : messages) {
    for (unsigned char c : m) {
      char piece[4];
      std::snprintf(piece, sizeof piece, "%02x ", c);
      text += piece;
    }
    text += "| ";
  }
  return text;
}

// The loaded module, its process-wide data as fresh as the load made it.
struct LoadedModule {
  // A constructor cannot use ASSERT, so a failed load leaves the entry points null and the tests
  // check module before using them.
  LoadedModule() : module(dlopen(SLOTHOST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_NE(module, nullptr) << dlerror();
    if (module == nullptr) return;
    type = Symbol<decltype(&PLUGTYPE)>(module, "PLUGTYPE");
    process = Symbol<decltype(&PLUGPROCESS)>(module, "PLUGPROCESS");
    command = Symbol<decltype(&PLUGCOMMAND)>(module, "PLUGCOMMAND");
    destroy = Symbol<decltype(&PLUGDESTROY)>(module, "PLUGDESTROY");
    EXPECT_EQ(Symbol<decltype(&LIBMAIN)>(module, "LIBMAIN")(0, 0, 0, ""), 1);
  }
  ~LoadedModule() {
    if (module == nullptr) return;
    EXPECT_EQ(Symbol<decltype(&WEP)>(module, "WEP")(0), 1);
    EXPECT_EQ(dlclose(module), 0);
  }
  // PLUGTYPE and the start exchange for a player.
  void Arrive(HostHandle h, int32_t id, const std::string& name) {
    // The player is entered first, so that host calls made during PLUGTYPE and PLUGPROCESS already
    // find the right id and name. gSent is not cleared here, which lets a test read the start
    // replies of several arrivals.
    gPlayers[h] = {id, name};
    char buffer[256];
    EXPECT_EQ(type(h, buffer), 0x1003);
    EXPECT_EQ(process(h), 1);
  }
  void Leave(HostHandle h) {
    destroy(h);
    gInstances.erase(h);
  }
  // One command; what the client of `h` received for it.
  std::vector<std::string> Command(HostHandle h, const std::string& message) {
    // Cleared first, so what is found afterwards was sent for this command alone. Anything sent to
    // another handle is a failure, and a command without a reply returns an empty list.
    gSent.clear();
    EXPECT_EQ(command(h, reinterpret_cast<const uint8_t*>(message.data()),
                      static_cast<uint16_t>(message.size())),
              1);
    for (const auto& [other, sent] : gSent) {
      if (other != h) ADD_FAILURE() << "handle " << other << " received " << Hex(sent);
    }
    return gSent[h];
  }

  void* module;
  decltype(&PLUGTYPE) type = nullptr;
  decltype(&PLUGPROCESS) process = nullptr;
  decltype(&PLUGCOMMAND) command = nullptr;
  decltype(&PLUGDESTROY) destroy = nullptr;
};

// Two players share the jackpot as the game plays it: both saw it at J above 100000, Ann wins
// it, and each hears of it once at the next contribution below J, Ann as "You" (the winner
// name differs from hers only in case). The score file keeps the jackpot over an unloading of
// the module; the winner's name does not outlive it.
TEST_F(ModuleLoadTest, TwoPlayersShareTheJackpotAcrossAReload) {
  struct Step {
    HostHandle h;
    std::string command;
    std::vector<std::string> replies;
  };
  auto play = [](LoadedModule& m, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      // Compared as hex text so that a mismatch prints readable bytes; the trace names the step.
      EXPECT_EQ(Hex(m.Command(steps[i].h, steps[i].command)), Hex(steps[i].replies));
    }
  };
  // The first four bytes of the score file, which hold the jackpot. A missing file gives an empty
  // string, so the comparison fails without an exception.
  auto header = [&] {
    std::ifstream file(dir_ + "/SLOTS.DAT", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return bytes.substr(0, 4);
  };
  {
    LoadedModule m;
    ASSERT_NE(m.module, nullptr);
    m.Arrive(1, 1, "Ann");
    m.Arrive(2, 2, "Bob");
    EXPECT_EQ(Hex(gSent[1]), Hex({ReplyPlayerScore(5000, "Ann", true)}));
    EXPECT_EQ(Hex(gSent[2]), Hex({ReplyPlayerScore(5000, "Bob", true)}));
    // A contribution of -1 takes the jackpot instead of subtracting one: 100000 + 500 is 100500,
    // and the win puts it back to 100000. Bob's 7 then makes 100007, his 1 makes 100008 and Ann's
    // 2 makes 100010. The win notice comes before the total, and once only per player.
    play(m, {
                {1, Jackpot(500), {ReplyJackpot(100500)}},
                {2, Jackpot(0), {ReplyJackpot(100500)}},
                {1, Jackpot(-1), {ReplyJackpot(100000)}},
                {1, WinnerName("ANN"), {}},
                {2, Jackpot(7), {ReplyJackpotWon("ANN"), ReplyJackpot(100007)}},
                {2, Jackpot(1), {ReplyJackpot(100008)}},
                {1, Jackpot(2), {ReplyJackpotWon("You"), ReplyJackpot(100010)}},
                {1, Jackpot(0), {ReplyJackpot(100010)}},
            });
    EXPECT_EQ(header(), Long(100010));
    m.Leave(1);
    m.Leave(2);
  }
  {
    LoadedModule m;
    ASSERT_NE(m.module, nullptr);
    m.Arrive(3, 3, "Cy");
    m.Arrive(4, 4, "Dee");
    // Dee must see 100010 before Cy wins, or she would have no win to hear of. Cy sends no winner
    // name, so the empty word shows that "ANN" was not kept from the first load.
    play(m, {
                {4, Jackpot(0), {ReplyJackpot(100010)}},
                {3, Jackpot(-1), {ReplyJackpot(100000)}},
                {4, Jackpot(1), {ReplyJackpotWon(""), ReplyJackpot(100001)}},
            });
    EXPECT_EQ(header(), Long(100001));
    m.Leave(3);
    m.Leave(4);
  }
  for (const std::string& line : gLogs) ADD_FAILURE() << "logged: " << line;
}

TEST(ModuleExports, ExactlyTheNineteenEntryPoints) {
  // Lists just the dynamic symbols the module defines, so its references to the host services do
  // not appear.
  const std::string command =
      std::string(SLOTHOST_NM) + " -D --defined-only " + SLOTHOST_MODULE_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], kind[8], symbol[400];
    // Each width is one less than its buffer, leaving room for the terminator; lines without all
    // three fields are skipped.
    if (std::sscanf(line, "%63s %7s %399s", address, kind, symbol) == 3) names.push_back(symbol);
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected(std::begin(kExports), std::end(kExports));
  // Equality catches an extra export as well as a missing one.
  EXPECT_EQ(names, expected);
}

}  // namespace
