// The profile reader on arbitrary INI text. The first byte chooses the size of the output
// buffer; the rest is the file. Each input is written to a file of the process's scratch
// directory and read back with several sections and keys, into that buffer and into one
// large enough for the whole value: the small buffer gets the whole value's beginning.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/check.h"
#include "fuzz/scratch.h"
#include "platform/platform.h"

namespace {

const std::string& IniPath() {
  static const std::string path = (slothost::fuzz::ScratchDir() / "halverin.ini").string();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t outSize = data[0];
  {
    std::ofstream out(IniPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  static const char* const kQueries[][2] = {
      {"Config", "SCREENPATH"},
      {"config", "screenpath"},
      {" Config ", " DOWNLOADPATH "},
      {"", ""},
      {"[", "="},
      {"Config", ";SCREENPATH"},
  };
  for (const auto& q : kQueries) {
    // The whole value, read with room to spare (an INI line is far shorter).
    std::string whole(8192, '\0');
    const uint32_t wholeLength = slothost::platform::GetPrivateProfileString(
        q[0], q[1], "  def ", whole.data(), static_cast<uint32_t>(whole.size()), IniPath().c_str());
    FUZZ_CHECK(wholeLength < whole.size() && whole[wholeLength] == '\0');
    whole.resize(wholeLength);
    // Exactly outSize bytes on the heap, so that ASan sees a write beyond them; what they
    // receive is the whole value's beginning.
    char* out = outSize ? static_cast<char*>(std::malloc(outSize)) : nullptr;
    const uint32_t n = slothost::platform::GetPrivateProfileString(q[0], q[1], "  def ", out,
                                                                   outSize, IniPath().c_str());
    if (outSize == 0) {
      FUZZ_CHECK(n == 0);
    } else {
      FUZZ_CHECK(n < outSize && out[n] == '\0');
      FUZZ_CHECK(n == std::min<uint32_t>(wholeLength, outSize - 1));
      FUZZ_CHECK(whole.compare(0, n, out, n) == 0);
    }
    std::free(out);
  }
  return 0;
}
