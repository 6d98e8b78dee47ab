// The platform layer: the stand-in for the Windows 3.1 file, profile and text services
// that the module was written against. Every file, profile and version-information call of
// the module goes through these functions; no other part of the module includes <unistd.h>.
//
// Conventions:
//  1. Paths follow the platform's path rules (both separators, drive letters mapped through
//     SLOTHOST_DRIVE_<X>, case-insensitive resolution of existing components, bare names
//     searched in the current directory, then SLOTHOST_WINDIR, then SLOTHOST_WINDIR/system).
//     The environment is read at each call.
//  2. A file handle (HFILE) is a small positive number, an index into the layer's own table;
//     HFILE_ERROR (-1) reports failure. Every handle has its own open file description, so
//     its own file position; descriptors are opened close-on-exec.
//  3. The POSIX calls behind these functions go through the FileSystem seam (file_system.h),
//     so a test can put a fault-injecting wrapper in front of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace slothost::platform {

using HFILE = int16_t;
inline constexpr HFILE HFILE_ERROR = -1;

// OpenFile styles, as the original platform numbers them.
inline constexpr uint16_t OF_READ = 0x0000;
inline constexpr uint16_t OF_WRITE = 0x0001;
inline constexpr uint16_t OF_READWRITE = 0x0002;
inline constexpr uint16_t OF_SHARE_DENY_NONE = 0x0040;
inline constexpr uint16_t OF_CREATE = 0x1000;
inline constexpr uint16_t OF_EXIST = 0x4000;

// DOS error codes placed in OFSTRUCT::nErrCode.
inline constexpr uint16_t kErrorFileNotFound = 2;
inline constexpr uint16_t kErrorPathNotFound = 3;
inline constexpr uint16_t kErrorTooManyOpenFiles = 4;
inline constexpr uint16_t kErrorAccessDenied = 5;
inline constexpr uint16_t kErrorInvalidHandle = 6;
inline constexpr uint16_t kErrorInvalidAccess = 12;
inline constexpr uint16_t kErrorWriteFault = 29;
inline constexpr uint16_t kErrorReadFault = 30;
inline constexpr uint16_t kErrorGeneralFailure = 31;
inline constexpr uint16_t kErrorLockViolation = 33;
inline constexpr uint16_t kErrorNotSupported = 50;  // e.g. a lock the file system cannot take
inline constexpr uint16_t kErrorInvalidParameter = 87;
inline constexpr uint16_t kErrorDiskFull = 112;
inline constexpr uint16_t kErrorNegativeSeek = 131;

struct OFSTRUCT {
  uint8_t cBytes;
  uint8_t fFixedDisk;
  uint16_t nErrCode;  // 0 on success, else a DOS error code
  uint16_t Reserved1;
  uint16_t Reserved2;
  char szPathName[128];  // the Unix path that was opened, cut to fit
};

// Opens, creates or tests a file. OF_EXIST reports existence and leaves nothing open
// (returns 0 on success). OF_CREATE creates or truncates, relative to the current
// directory, without searching, and opens read/write (write-only with OF_WRITE). Sharing
// flags are accepted and ignored; a directory cannot be opened (access denied). On failure
// returns HFILE_ERROR with the DOS error in of->nErrCode (2 not found, 3 path not found or
// unmapped drive, 5 access denied). `of` may be null.
HFILE OpenFile(const char* path, OFSTRUCT* of, uint16_t style);
// Opens `path` read/write, creating it empty when it does not exist. Unlike OF_CREATE it
// never truncates: of two processes that both found the file missing, the one that creates
// it second keeps what the first has written. Relative to the current directory, without
// searching; failures as OpenFile's.
HFILE OpenOrCreate(const char* path, OFSTRUCT* of);
// Opens an existing file with OF_READ, OF_WRITE or OF_READWRITE (sharing flags ignored).
HFILE _lopen(const char* path, int mode);
// Origin 0 start, 1 current, 2 end. Returns the new position, or HFILE_ERROR (also for a
// position before the start).
int32_t _llseek(HFILE file, int32_t offset, int origin);
// Returns the count read (0 at the end) or 0xFFFF (HFILE_ERROR as UINT) on failure.
uint16_t _lread(HFILE file, void* buffer, uint16_t count);
// Returns the count written or 0xFFFF on failure. A count of 0 truncates the file at the
// handle's position. A short write (fewer bytes than asked, the disk being full) returns
// the count written and sets LastError to kErrorDiskFull; it is not retried.
uint16_t _lwrite(HFILE file, const void* buffer, uint16_t count);
// Returns 0, or HFILE_ERROR for a handle that is not open.
HFILE _lclose(HFILE file);

// Extensions that the score store needs beyond the original services.
// Size of the open file, or -1.
int64_t FileSize(HFILE file);
// Which file an open handle leads to (device and inode), and its size now.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
};
// The identity of the handle's file; nothing when the handle is not open or fstat failed.
std::optional<FileIdentity> IdentifyFile(HFILE file);
// Reads up to `count` bytes at `offset` without moving the handle's position; returns the
// count read (short only at the end of the file) or -1.
int64_t ReadAt(HFILE file, int64_t offset, void* buffer, size_t count);
// Writes all `count` bytes at `offset` without moving the handle's position; false when
// the write failed or was short (a short write is not retried: LastError kErrorDiskFull).
bool WriteAt(HFILE file, int64_t offset, const void* buffer, size_t count);
// Exclusive open-file-description lock (F_OFD_SETLKW) on [offset, offset + length);
// length 0 means to the end of the file and beyond. Waits for the lock.
bool LockRange(HFILE file, int64_t offset, int64_t length);
bool UnlockRange(HFILE file, int64_t offset, int64_t length);
// As LockRange, but false at once (LastError kErrorLockViolation) when the range is held
// through another open file description. A file system that cannot take the lock at all
// (EINVAL, ENOLCK, EOPNOTSUPP) gives kErrorNotSupported.
bool TryLockRange(HFILE file, int64_t offset, int64_t length);
// Asks the system to back the whole large pages (2 MiB) inside [start, start + bytes) with
// large pages when they are first touched: an array of many megabytes then takes a few page
// faults instead of one per 4 KiB. A hint only; where the system has no large pages, nothing
// changes.
void AdviseLargePages(void* start, size_t bytes);
// DOS error code of the last failed call of this layer on this thread (successful calls
// leave it alone).
uint16_t LastError();
// Short text for a DOS error code, e.g. "access denied".
const char* ErrorText(uint16_t code);

// The Unix path that `path` names after the path rules (separators, drive mapping, case
// folding of each existing component; components that do not exist keep the given
// spelling). No bare-name search. Null for a path on an unmapped drive.
std::optional<std::string> ResolvePath(const char* path);

// Reads `key` of `section` of an INI file as Windows does. A bare file name is looked up in
// SLOTHOST_WINDIR (case-insensitively), a name with a separator from the current directory.
// Copies at most size - 1 characters and a terminator; returns the count copied.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                 char* out, uint32_t size, const char* fileName);

// Compares two 8-bit texts without regard to letter case, with the case pairs of the
// Windows-1252 code page. Returns -1, 0 or +1.
int lstrcmpi(const char* a, const char* b);

// A buffered binary read stream ("rb") that puts no sharing restriction on the file.
class ReadStream {
 public:
  virtual ~ReadStream() = default;
  // Returns false on failure. Origins as fseek (SEEK_SET, SEEK_CUR, SEEK_END).
  virtual bool Seek(int64_t offset, int origin) = 0;
  virtual int64_t Tell() = 0;
  // Returns the count read; fewer than `count` at the end of the file or on an error.
  virtual size_t Read(void* buffer, size_t count) = 0;
};

// Opens `path` (after the path rules, no bare-name search) for reading; null when it cannot
// be opened or is a directory (LastError tells why). Nothing is locked or shared-denied.
std::unique_ptr<ReadStream> OpenReadStream(const char* path);
// A read stream over an already open descriptor, starting at the descriptor's current
// offset; the stream owns `fd` and closes it. Null for a negative fd. Reads go through the
// FileSystem seam.
std::unique_ptr<ReadStream> ReadStreamFromFd(int fd);

}  // namespace slothost::platform
