// Test support: how many descriptors of this process lead to one file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace slothost::platform::testing {

// The entries of /proc/self/fd whose link names `file` (resolved as the kernel names it).
inline size_t DescriptorsOf(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::weakly_canonical(file, ec);
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::filesystem::path link = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && link == target) ++count;
  }
  return count;
}

}  // namespace slothost::platform::testing
