// The results of Plugin's default operations, defined once: plugin.cc returns them, and the
// entry points answer them when an operation throws or a handle has no instance.
#pragma once

#include <cstdint>

namespace slothost::plugin_defaults {

inline constexpr int16_t kProcess = 0;
inline constexpr int16_t kDialog = 2;
inline constexpr int16_t kData = 0;
inline constexpr int16_t kMouse = 1;
inline constexpr int16_t kButton = 1;
inline constexpr int16_t kNextDll = 0;
inline constexpr int16_t kCommand = 2;
inline constexpr int16_t kBroadcast = 1;
inline constexpr int16_t kReceive = 1;
inline constexpr uint32_t kSupportFilesSize = 0;
// What the entry points answer where the default operation would ask the file system: no
// size, and "no version information" with the buffers untouched.
inline constexpr uint32_t kDllSize = 0;
inline constexpr int16_t kDllVerify = 1;

}  // namespace slothost::plugin_defaults
