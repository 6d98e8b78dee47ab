// Terminated texts written into a caller's buffer of a given size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace slothost {

// Copies `text` into the `size` bytes at `buffer` as a terminated text, cut to fit, and
// returns the count of characters copied. Nothing is written when `buffer` is null or
// `size` is 0.
inline size_t CopyCut(char* buffer, size_t size, std::string_view text) {
  if (buffer == nullptr || size == 0) return 0;
  const size_t n = std::min(text.size(), size - 1);
  if (n != 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// The same for a terminated `text`, which is read no further than what fits.
inline size_t CopyCut(char* buffer, size_t size, const char* text) {
  if (buffer == nullptr || size == 0) return 0;
  return CopyCut(buffer, size, std::string_view(text, strnlen(text, size - 1)));
}

}  // namespace slothost
