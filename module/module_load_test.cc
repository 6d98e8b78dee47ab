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
#include <map>
#include <string>
#include <vector>

#include "hostapi/slothost.h"

// A minimal host: a map of handles to instances, a fixed player, and counters.
namespace {

std::map<HostHandle, void*> gInstances;
int gRegisterCalls = 0;
std::vector<std::string> gLogs;

void PutText(const char* text, char* buffer, uint16_t size) {
  if (size == 0) return;
  std::snprintf(buffer, size, "%s", text);
}

}  // namespace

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
HOST_SERVICE int32_t HostPlayerId(HostHandle) {
  return 4711;
}
HOST_SERVICE uint16_t HostPlayerByte(HostHandle) {
  return 1;
}
HOST_SERVICE void HostPlayerName(HostHandle, char* b, uint16_t n) {
  PutText("Tester", b, n);
}
HOST_SERVICE void HostInstanceText(HostHandle, char* b, uint16_t n) {
  PutText("", b, n);
}
HOST_SERVICE void HostInfoText(HostHandle, char* b, uint16_t n) {
  PutText("", b, n);
}
HOST_SERVICE void HostSetStatus(HostHandle, const char*) {}
HOST_SERVICE void HostLog(HostHandle, const char* text) {
  gLogs.emplace_back(text);
}
HOST_SERVICE void HostSend(HostHandle, const void*, uint16_t) {}
HOST_SERVICE uintptr_t HostWindow(HostHandle) {
  return 0;
}
HOST_SERVICE int16_t BWCCMessageBox(uintptr_t, const char*, const char*, uint16_t) {
  return IDNO;
}

namespace {

const char* const kExports[] = {
    "LIBMAIN",    "PLUGACTIVATE", "PLUGBROADCAST", "PLUGBUTTON",  "PLUGCOMMAND",
    "PLUGDATA",   "PLUGDESTROY",  "PLUGDIALOG",    "PLUGDLLSIZE", "PLUGDLLVERIFY",
    "PLUGMOUSE",  "PLUGNEXTDLL",  "PLUGPAINT",     "PLUGPROCESS", "PLUGRECEIVE",
    "PLUGRESIZE", "PLUGTYPE",     "PLUGUNIQUE",    "WEP",
};

template <typename F>
F Symbol(void* module, const char* name) {
  void* p = dlsym(module, name);
  EXPECT_NE(p, nullptr) << name << ": " << dlerror();
  return reinterpret_cast<F>(p);
}

// A scratch directory holding the configuration, which points the score file there too.
class ModuleLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/slothost-loadXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ + "/halverin.ini") << "[Config]\nSCREENPATH=" << dir_ << "/\n";
    setenv("SLOTHOST_WINDIR", dir_.c_str(), 1);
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
  EXPECT_EQ(wep(0), 1);
  EXPECT_EQ(dlclose(module), 0);
  for (const std::string& line : gLogs) ADD_FAILURE() << "logged: " << line;
}

TEST(ModuleExports, ExactlyTheNineteenEntryPoints) {
  const std::string command =
      std::string(SLOTHOST_NM) + " -D --defined-only " + SLOTHOST_MODULE_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], kind[8], symbol[400];
    if (std::sscanf(line, "%63s %7s %399s", address, kind, symbol) == 3) names.push_back(symbol);
  }
  ASSERT_EQ(pclose(pipe), 0) << command;
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected(std::begin(kExports), std::end(kExports));
  EXPECT_EQ(names, expected);
}

}  // namespace
