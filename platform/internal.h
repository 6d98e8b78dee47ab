// Pieces shared by the platform layer's own sources; not for use outside platform/.
#pragma once

#include <cstdint>
#include <string>

namespace slothost::platform::internal {

// What a failed call was doing, where an errno means different DOS errors (EIO is a read
// fault on a read and a write fault on a write).
enum class IoKind { kOpen, kRead, kWrite, kSeek, kLock, kOther };

// The one place where an errno value becomes a DOS error code.
uint16_t DosErrorFromErrno(int err, IoKind kind);

// Records the failure `negErrno` (-errno, as the seam returns it) as the thread's LastError
// and returns its DOS error code.
uint16_t Fail(int64_t negErrno, IoKind kind);

// A path after the path rules.
struct Resolved {
  std::string path;  // the Unix path (relative paths stay relative to the cwd)
  // 0 when every component exists; -ENOENT when only the last is missing (it keeps the
  // given spelling); -ENOTDIR when a directory on the way is missing or not a directory;
  // -ENXIO for an unmapped drive.
  int error = 0;
};

// Applies the path rules to `path`, without the bare-name search.
Resolved Resolve(const char* path);

// True for a name without separator and without drive.
bool IsBareName(const char* path);

// The Windows directory: SLOTHOST_WINDIR, or "." when it is unset or empty.
std::string WindowsDirectory();

// The thread's last DOS error (LastError).
uint16_t LastErrorOfThread();

// Case-folds one byte with the Windows-1252 case pairs (upper to lower).
unsigned char FoldCase(unsigned char c);

}  // namespace slothost::platform::internal
