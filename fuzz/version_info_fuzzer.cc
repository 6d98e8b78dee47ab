// The version-information reader on arbitrary bytes: read as a whole executable file, and
// wrapped as the version block of an NE file and of a PE file, so that mutations reach the
// block parsers without first having to find valid headers. Whatever is read is queried the
// way DllVerify queries it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/check.h"
#include "platform/testing/exe_builder.h"
#include "platform/version_info.h"
#include "util/coding.h"

namespace {

using namespace slothost;

void QueryAll(const std::vector<uint8_t>& block) {
  if (block.empty()) return;
  // The information is always in the 16-bit layout, its root length its size.
  FUZZ_CHECK(block.size() >= 4 && block.size() <= 0xFFFF);
  FUZZ_CHECK(DecodeFixed16(block.data()) == block.size());
  // A copy of exactly the block's size, so that ASan sees any read beyond it.
  std::vector<uint8_t> copy(block);
  const void* value = nullptr;
  uint32_t length = 0;
  char translation[9] = "040904e4";
  if (platform::VerQueryValue(copy.data(), "\\VarFileInfo\\Translation", &value, &length) &&
      length >= 4) {
    const uint8_t* entry = static_cast<const uint8_t*>(value);
    std::snprintf(translation, sizeof translation, "%04x%04x", DecodeFixed16(entry),
                  DecodeFixed16(entry + 2));
  }
  static const char* const kNames[] = {"CompanyName", "FileVersion", "FileDescription",
                                       "InternalName", ""};
  for (const char* name : kNames) {
    char path[64];
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%s\\%s", translation, name);
    if (platform::VerQueryValue(copy.data(), path, &value, &length)) {
      const uint8_t* v = static_cast<const uint8_t*>(value);
      FUZZ_CHECK(v >= copy.data() && v + length <= copy.data() + copy.size());
    }
  }
  if (platform::VerQueryValue(copy.data(), "\\", &value, &length)) {
    const uint8_t* v = static_cast<const uint8_t*>(value);
    FUZZ_CHECK(v >= copy.data() && v + length <= copy.data() + copy.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QueryAll(platform::VersionInfoFromImage(data, size));
  if (size <= 0xFFFF) {
    const std::vector<uint8_t> block(data, data + size);
    for (const platform::testing::Image& image :
         {platform::testing::BuildNe(block), platform::testing::BuildPe(block, size % 2 == 1)}) {
      QueryAll(platform::VersionInfoFromImage(image.bytes.data(), image.bytes.size()));
    }
  }
  return 0;
}
