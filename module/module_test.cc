// The entry points linked statically with the slot host, against the recording host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "hostapi/slothost.h"
#include "hostlib/testing/recording_host.h"

namespace slothost {
namespace {

TEST(ModuleStatic, TypeMakesARegisteredSlotHost) {
  char pattern[] = "/tmp/slothost-staticXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::ofstream(dir + "/halverin.ini") << "[Config]\nSCREENPATH=" << dir << "/\n";
  setenv("SLOTHOST_WINDIR", dir.c_str(), 1);
  {
    // The inner block ends the recorder's life while the configuration directory and variable
    // still exist.
    host::RecordingHost host;
    host.SetPlayer(5, 1001, "Ann");
    char name[256];
    EXPECT_EQ(PLUGTYPE(5, name), 0x1003) << host.Dump();
    // Explicit lengths keep the two zeros after the nine characters of the name in both strings.
    EXPECT_EQ(std::string(name, 11), std::string("slots.dll\0\0", 11));
    EXPECT_EQ(host.Count(host::HostCall::Kind::kRegister, 5), 1u);
    EXPECT_NE(HostLookup(5), nullptr);
    // Called while the recorder is still installed, so host calls made during the teardown reach
    // it and not the previous delegate.
    PLUGDESTROY(5);
  }
  unsetenv("SLOTHOST_WINDIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace slothost
