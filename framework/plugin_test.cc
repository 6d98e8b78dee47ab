// DllSize through the file layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/testing/test_plugin.h"

namespace slothost {
namespace {

// A plug-in with a chosen client file name and support size. It keeps the name's pointer, not a
// copy, so the text must outlive it.
class ClientPlugin : public testing::TestPlugin {
 public:
  ClientPlugin(const char* file, uint32_t support)
      : TestPlugin(1), file_(file), support_(support) {}
  const char* ClientFileName() override { return file_; }
  uint32_t SupportFilesSize() override { return support_; }

 private:
  const char* file_;
  uint32_t support_;
};

TEST(DllSize, MissingClientFileCountsAsZero) {
  ClientPlugin plugin("no-such-client-module.dll", 123456);
  EXPECT_EQ(plugin.DllSize(), 123456u);
  ClientPlugin base("", 0);
  EXPECT_EQ(base.DllSize(), 0u);
}

TEST(DllSize, FileSizePlusSupportFiles) {
  // mkdtemp overwrites the X's in place, so this has to be a writable array.
  char dir[] = "/tmp/dllsizeXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/slots.dll";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string content(4321, 'x');
  std::fwrite(content.data(), 1, content.size(), f);
  // Closing flushes the buffered bytes; before that the file could measure shorter than 4321.
  std::fclose(f);
  const char* old = std::getenv("SLOTHOST_WINDIR");
  // Copied because the setenv below may invalidate the text getenv returned; afterwards old only
  // tells whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("SLOTHOST_WINDIR", dir, 1);

  // A bare name is searched for; the letter case of the name does not matter.
  EXPECT_EQ(ClientPlugin("slots.dll", 1000).DllSize(), 5321u);
  EXPECT_EQ(ClientPlugin("SLOTS.DLL", 0).DllSize(), 4321u);
  // 4294967295 + 4321 is 4320 more than 2^32.
  EXPECT_EQ(ClientPlugin("slots.dll", 0xFFFFFFFFu).DllSize(), 4320u) << "the sum wraps at 32 bits";

  if (old)
    setenv("SLOTHOST_WINDIR", saved.c_str(), 1);
  else
    unsetenv("SLOTHOST_WINDIR");
  // The file goes first, since rmdir removes only an empty directory.
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace slothost
