// The handle-based file functions and the layer's error reporting.
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/file_system.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace slothost::platform {

namespace internal {

namespace {
// Kept per thread, so one thread's failure does not disturb another's. The functions below leave
// it alone when they succeed, so it means something only after a result that reports a failure or
// a short count.
thread_local uint16_t lastError = 0;
}  // namespace

// Takes a positive errno. The kind settles the codes that depend on the operation: EIO becomes a
// read fault for a read, a write fault for a write and a general failure for an open.
uint16_t DosErrorFromErrno(int err, IoKind kind) {
  // A lock the file system cannot take at all: EINVAL for a well-formed request means that
  // it has no open-file-description locks.
  if (kind == IoKind::kLock && (err == EINVAL || err == ENOLCK || err == EOPNOTSUPP)) {
    return kErrorNotSupported;
  }
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ENXIO:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrorPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
      return kErrorAccessDenied;
    case EBADF:
      // On a handle of the table, the descriptor lacks the access asked for.
      return kind == IoKind::kRead || kind == IoKind::kWrite ? kErrorAccessDenied
                                                             : kErrorInvalidHandle;
    case EAGAIN:
      return kErrorLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case EINVAL:
      if (kind == IoKind::kSeek) return kErrorNegativeSeek;
      if (kind == IoKind::kOpen) return kErrorInvalidAccess;
      return kErrorInvalidParameter;
    case EOVERFLOW:
      return kErrorInvalidParameter;
    default:
      if (kind == IoKind::kRead) return kErrorReadFault;
      if (kind == IoKind::kWrite) return kErrorWriteFault;
      return kErrorGeneralFailure;
  }
}

// Takes the negative code just as a FileSystem call returned it, 64-bit so that byte counts and
// offsets pass unchanged. It returns the DOS code as well, so a caller can record it and store it
// in one statement.
uint16_t Fail(int64_t negErrno, IoKind kind) {
  lastError = DosErrorFromErrno(static_cast<int>(-negErrno), kind);
  return lastError;
}

uint16_t LastErrorOfThread() {
  return lastError;
}

}  // namespace internal

using internal::Fail;
using internal::IoKind;

namespace {

// HFILE -> descriptor, in static storage: the table needs no memory of its own, so an open
// never fails for want of it, and nothing of it is left behind when the module is unloaded.
// Its destructor is trivial, so handles may outlive the other static objects. A slot holds
// its descriptor + 1; 0 marks a free slot. Slot 0 is never handed out, so every handle is
// positive.
class HandleTable {
 public:
  // Handles run from 1 to this value; the array has one slot more because slot 0 stays unused.
  static constexpr size_t kMaxHandles = 32767;

  // Hands out the lowest free number: with 1, 2 and 3 open, closing 2 makes the next call return
  // 2. The lock spans the search and the store, so two threads cannot take the same slot. When the
  // table is full the descriptor stays open and remains the caller's to close.
  HFILE Add(int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    auto free = std::find(slots_.begin() + 1, slots_.end(), 0);
    if (free == slots_.end()) return HFILE_ERROR;
    *free = fd + 1;
    return static_cast<HFILE>(free - slots_.begin());
  }

  // The descriptor of `file`, or -1.
  int Get(HFILE file) {
    std::lock_guard<std::mutex> lock(mu_);
    if (file <= 0 || static_cast<size_t>(file) >= slots_.size()) return -1;
    // A free slot holds 0 and so yields -1, the same answer as a handle out of range.
    return slots_[static_cast<size_t>(file)] - 1;
  }

  // Takes `file` out of the table; returns its descriptor, or -1.
  int Remove(HFILE file) {
    std::lock_guard<std::mutex> lock(mu_);
    if (file <= 0 || static_cast<size_t>(file) >= slots_.size()) return -1;
    // Read and cleared under one lock, so of two threads closing the same handle only one gets the
    // descriptor.
    const int fd = slots_[static_cast<size_t>(file)] - 1;
    slots_[static_cast<size_t>(file)] = 0;
    return fd;
  }

 private:
  std::mutex mu_;
  std::array<int, kMaxHandles + 1> slots_{};
};

HandleTable& Handles() {
  // constinit makes the build fail if the table ever needs run-time construction, so it is ready
  // even for code that runs during static initialization.
  static constinit HandleTable table;
  return table;
}

constexpr uint16_t kUintError = 0xFFFF;

// The descriptor of `file`; records an invalid handle when there is none.
int FdOf(HFILE file) {
  int fd = Handles().Get(file);
  // The kind matters: with kRead or kWrite, EBADF would be reported as access denied instead of an
  // invalid handle.
  if (fd < 0) Fail(-EBADF, IoKind::kOther);
  return fd;
}

// An access value of 3 would come out as O_RDONLY, so OpenFile and _lopen turn it away before they
// get here.
int AccessFlags(unsigned access) {
  return access == OF_WRITE ? O_WRONLY : access == OF_READWRITE ? O_RDWR : O_RDONLY;
}

// Either fd is non-negative and error is 0, or fd is -1 and error holds the DOS code that Fail has
// already recorded. The path is filled in on failure too, since Finish reports it either way.
struct Opened {
  int fd = -1;
  std::string path;
  uint16_t error = 0;
};

// Opens `path` (already after the path rules) with `flags`; a directory is refused.
Opened OpenResolved(const std::string& path, int flags) {
  Opened result;
  result.path = path;
  FileSystem* fs = GetFileSystem();
  int fd = fs->Open(path.c_str(), flags, 0666);
  if (fd < 0) {
    result.error = Fail(fd, IoKind::kOpen);
    return result;
  }
  FileStat st;
  // open(2) accepts a directory for reading, so the check comes after it, and on the descriptor,
  // so that what is tested is what was opened. The descriptor has to be closed on refusal because
  // the caller sees only the error.
  int statResult = fs->Stat(fd, &st);
  if (statResult < 0 || st.isDirectory) {
    fs->Close(fd);
    result.error = Fail(statResult < 0 ? statResult : -EISDIR, IoKind::kOpen);
    return result;
  }
  result.fd = fd;
  return result;
}

// Applies the path rules and opens an existing file; `search` adds the bare-name search.
Opened OpenExisting(const char* path, int flags, bool search) {
  Opened result;
  if (search && internal::IsBareName(path) && *path != '\0') {
    std::string windir = internal::WindowsDirectory();
    // For "a.ini" and a Windows directory of /w the order is a.ini, /w/a.ini, /w/system/a.ini.
    const std::string places[] = {std::string(path), windir + "/" + path,
                                  windir + "/system/" + path};
    for (const std::string& place : places) {
      internal::Resolved resolved = internal::Resolve(place.c_str());
      // The first place that resolves settles the search: if opening it fails, that error is
      // returned and later places are not tried.
      if (resolved.error == 0) return OpenResolved(resolved.path, flags);
    }
    result.path = path;
    result.error = Fail(-ENOENT, IoKind::kOpen);
    return result;
  }
  internal::Resolved resolved = internal::Resolve(path);
  if (resolved.error != 0) {
    result.path = resolved.path;
    result.error = Fail(resolved.error, IoKind::kOpen);
    return result;
  }
  return OpenResolved(resolved.path, flags);
}

// Opens `path` with `flags`, which create the file, after the path rules without searching:
// the last component need not exist.
Opened OpenCreating(const char* path, int flags) {
  internal::Resolved resolved = internal::Resolve(path);
  // A missing file is no error here, because the open that follows carries O_CREAT and makes it.
  // Other failures of the path rules end the call.
  if (resolved.error != 0 && resolved.error != -ENOENT) {
    Opened opened;
    opened.path = resolved.path;
    opened.error = Fail(resolved.error, IoKind::kOpen);
    return opened;
  }
  return OpenResolved(resolved.path, flags);
}

// Puts an open descriptor into the table; closes it when the table is full.
HFILE Register(Opened* opened) {
  HFILE file = Handles().Add(opened->fd);
  if (file == HFILE_ERROR) {
    // Add does not take the descriptor when the table is full, so it would leak without this
    // close.
    GetFileSystem()->Close(opened->fd);
    opened->fd = -1;
    opened->error = Fail(-EMFILE, IoKind::kOpen);
  }
  return file;
}

// The end of OpenFile and OpenOrCreate: the path and error into `of`, and the descriptor into
// the table (closed again for an existence test, which returns 0).
HFILE Finish(Opened* opened, OFSTRUCT* of, bool existenceTest) {
  // A path too long for the field is cut to leave room for the terminating zero.
  size_t n = std::min(opened->path.size(), sizeof of->szPathName - 1);
  std::memcpy(of->szPathName, opened->path.data(), n);
  of->szPathName[n] = '\0';
  if (opened->fd < 0) {
    of->nErrCode = opened->error;
    return HFILE_ERROR;
  }
  // The 0 returned cannot be mistaken for an open file, as slot 0 is never handed out. With
  // OF_CREATE the file has already been created or emptied by this point.
  if (existenceTest) {
    GetFileSystem()->Close(opened->fd);
    return 0;
  }
  HFILE file = Register(opened);
  of->nErrCode = opened->error;
  return file;
}

}  // namespace

HFILE OpenFile(const char* path, OFSTRUCT* of, uint16_t style) {
  OFSTRUCT local;
  // Gives the rest of the function a structure to fill, so that no later step has to test for
  // null.
  if (of == nullptr) of = &local;
  std::memset(of, 0, sizeof *of);
  of->cBytes = sizeof *of;
  of->fFixedDisk = 1;

  // Besides these two bits only OF_CREATE and OF_EXIST are looked at; other style bits have no
  // effect.
  unsigned access = style & 0x3u;
  Opened opened;
  if (path == nullptr) {
    opened.error = Fail(-ENOENT, IoKind::kOpen);
  } else if (access == 0x3u) {
    opened.path = path;
    opened.error = Fail(-EINVAL, IoKind::kOpen);
  } else if ((style & OF_CREATE) != 0) {
    // A create that asks for read access is opened for reading and writing.
    opened = OpenCreating(path, (access == OF_WRITE ? O_WRONLY : O_RDWR) | O_CREAT | O_TRUNC);
  } else {
    opened = OpenExisting(path, AccessFlags(access), /*search=*/true);
  }

  return Finish(&opened, of, (style & OF_EXIST) != 0);
}

HFILE OpenOrCreate(const char* path, OFSTRUCT* of) {
  OFSTRUCT local;
  if (of == nullptr) of = &local;
  std::memset(of, 0, sizeof *of);
  of->cBytes = sizeof *of;
  of->fFixedDisk = 1;
  Opened opened;
  if (path == nullptr) {
    opened.error = Fail(-ENOENT, IoKind::kOpen);
  } else {
    // Without O_TRUNC an existing file keeps its contents, unlike OF_CREATE in OpenFile.
    opened = OpenCreating(path, O_RDWR | O_CREAT);
  }
  return Finish(&opened, of, false);
}

HFILE _lopen(const char* path, int mode) {
  unsigned access = static_cast<unsigned>(mode) & 0x3u;
  if (path == nullptr) {
    Fail(-ENOENT, IoKind::kOpen);
    return HFILE_ERROR;
  }
  if (access == 0x3u) {
    Fail(-EINVAL, IoKind::kOpen);
    return HFILE_ERROR;
  }
  // Unlike OpenFile, a bare name is not looked for in the Windows directories, and the error is
  // available only through LastError.
  Opened opened = OpenExisting(path, AccessFlags(access), /*search=*/false);
  if (opened.fd < 0) return HFILE_ERROR;
  return Register(&opened);
}

// Works out the absolute target itself and moves only once that is known to be in range, so a
// refused seek leaves the position as it was. From position 2, an offset of -3 gives -1 and is
// reported as a negative seek.
int32_t _llseek(HFILE file, int32_t offset, int origin) {
  int fd = FdOf(file);
  if (fd < 0) return HFILE_ERROR;
  FileSystem* fs = GetFileSystem();
  int64_t base = 0;
  if (origin == 1) {
    base = fs->Seek(fd, 0, SEEK_CUR);
  } else if (origin == 2) {
    FileStat st;
    int result = fs->Stat(fd, &st);
    // A failed call puts its negative code into base, so the one check below serves both origins.
    base = result < 0 ? result : st.size;
  } else if (origin != 0) {
    Fail(-EINVAL, IoKind::kOther);
    return HFILE_ERROR;
  }
  if (base < 0) {
    Fail(base, IoKind::kSeek);
    return HFILE_ERROR;
  }
  int64_t target = base + offset;
  // The new position is returned as a 32-bit value, so targets past INT32_MAX are refused even
  // though the file system could reach them.
  if (target < 0 || target > INT32_MAX) {
    Fail(target < 0 ? -EINVAL : -EOVERFLOW, IoKind::kSeek);
    return HFILE_ERROR;
  }
  int64_t reached = fs->Seek(fd, target, SEEK_SET);
  if (reached < 0) {
    Fail(reached, IoKind::kSeek);
    return HFILE_ERROR;
  }
  return static_cast<int32_t>(reached);
}

uint16_t _lread(HFILE file, void* buffer, uint16_t count) {
  int fd = FdOf(file);
  if (fd < 0) return kUintError;
  FileSystem* fs = GetFileSystem();
  auto* out = static_cast<char*>(buffer);
  uint16_t total = 0;
  // One Read may return fewer bytes than asked, so the loop goes on until the count is met or a
  // read returns 0 at the end of the file.
  while (total < count) {
    int64_t n = fs->Read(fd, out + total, count - total);
    if (n < 0) {
      Fail(n, IoKind::kRead);
      // Bytes read before the error are still handed over, with the error recorded. A short count
      // therefore means either the end of the file or a fault.
      return total > 0 ? total : kUintError;
    }
    if (n == 0) break;
    total = static_cast<uint16_t>(total + n);
  }
  return total;
}

uint16_t _lwrite(HFILE file, const void* buffer, uint16_t count) {
  int fd = FdOf(file);
  if (fd < 0) return kUintError;
  FileSystem* fs = GetFileSystem();
  // Writing zero bytes sets the file's length to the current position: a 10-byte file positioned
  // at 4 is cut to 4 bytes, and a position past the end extends it.
  if (count == 0) {
    int64_t position = fs->Seek(fd, 0, SEEK_CUR);
    if (position < 0) {
      Fail(position, IoKind::kWrite);
      return kUintError;
    }
    int result = fs->Truncate(fd, position);
    if (result < 0) {
      Fail(result, IoKind::kWrite);
      return kUintError;
    }
    return 0;
  }
  int64_t n = fs->Write(fd, buffer, count);
  if (n < 0) {
    Fail(n, IoKind::kWrite);
    return kUintError;
  }
  // A short write is not retried but counted as a full disk. If 2 of 4 bytes go out, the result is
  // 2 and LastError gives kErrorDiskFull.
  if (n < count) Fail(-ENOSPC, IoKind::kWrite);
  return static_cast<uint16_t>(n);
}

HFILE _lclose(HFILE file) {
  // The handle leaves the table before the descriptor is closed. In the other order, another open
  // could be given the same descriptor number while the old handle still led to it. The handle is
  // gone even if the close fails.
  int fd = Handles().Remove(file);
  if (fd < 0) {
    Fail(-EBADF, IoKind::kOther);
    return HFILE_ERROR;
  }
  int result = GetFileSystem()->Close(fd);
  if (result < 0) {
    // Closing can bring up an error from earlier writes, so EIO here is reported as a write fault.
    Fail(result, IoKind::kWrite);
    return HFILE_ERROR;
  }
  return 0;
}

int64_t FileSize(HFILE file) {
  int fd = FdOf(file);
  if (fd < 0) return -1;
  FileStat st;
  int result = GetFileSystem()->Stat(fd, &st);
  if (result < 0) {
    Fail(result, IoKind::kOther);
    return -1;
  }
  return st.size;
}

std::optional<FileIdentity> IdentifyFile(HFILE file) {
  int fd = FdOf(file);
  if (fd < 0) return std::nullopt;
  FileStat st;
  int result = GetFileSystem()->Stat(fd, &st);
  if (result < 0) {
    Fail(result, IoKind::kOther);
    return std::nullopt;
  }
  // Handles opened on the same file, by whatever name, agree in device and inode; the size is that
  // of the moment of the call.
  return FileIdentity{st.device, st.inode, st.size};
}

// Reads at the given offset without moving the handle's position. Unlike _lread, an error after
// some bytes makes the whole call fail with -1; a count below the one asked for means the end of
// the file.
int64_t ReadAt(HFILE file, int64_t offset, void* buffer, size_t count) {
  int fd = FdOf(file);
  if (fd < 0) return -1;
  if (offset < 0) {
    Fail(-EINVAL, IoKind::kSeek);
    return -1;
  }
  FileSystem* fs = GetFileSystem();
  auto* out = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < count) {
    int64_t n = fs->ReadAt(fd, out + total, count - total, offset + static_cast<int64_t>(total));
    if (n < 0) {
      Fail(n, IoKind::kRead);
      return -1;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(total);
}

bool WriteAt(HFILE file, int64_t offset, const void* buffer, size_t count) {
  int fd = FdOf(file);
  if (fd < 0) return false;
  if (offset < 0) {
    Fail(-EINVAL, IoKind::kSeek);
    return false;
  }
  // Zero bytes change nothing here, where _lwrite would set the length; the handle and the offset
  // have been checked all the same.
  if (count == 0) return true;
  int64_t n = GetFileSystem()->WriteAt(fd, buffer, count, offset);
  if (n < 0) {
    Fail(n, IoKind::kWrite);
    return false;
  }
  // Part of the data is not a success, but the bytes that were written stay: 1 of 2 written gives
  // false with the first byte changed.
  if (static_cast<size_t>(n) < count) {
    Fail(-ENOSPC, IoKind::kWrite);
    return false;
  }
  return true;
}

namespace {

bool LockCall(HFILE file, LockRequest request, int64_t offset, int64_t length) {
  int fd = FdOf(file);
  if (fd < 0) return false;
  if (offset < 0 || length < 0) {
    // Reported as kOther because EINVAL under kLock would come out as "not supported" instead of
    // an invalid parameter.
    Fail(-EINVAL, IoKind::kOther);
    return false;
  }
  int result = GetFileSystem()->Lock(fd, request, offset, length);
  if (result < 0) {
    Fail(result, IoKind::kLock);
    return false;
  }
  return true;
}

}  // namespace

// Blocks until the range is free. The lock belongs to the open file, not the process, so two
// handles opened separately on one file exclude each other even within one thread.
bool LockRange(HFILE file, int64_t offset, int64_t length) {
  return LockCall(file, LockRequest::kExclusiveWait, offset, length);
}

bool TryLockRange(HFILE file, int64_t offset, int64_t length) {
  // When another holder has the range, EAGAIN comes back at once and LastError gives
  // kErrorLockViolation.
  return LockCall(file, LockRequest::kExclusiveTry, offset, length);
}

bool UnlockRange(HFILE file, int64_t offset, int64_t length) {
  return LockCall(file, LockRequest::kUnlock, offset, length);
}

uint16_t LastError() {
  return internal::LastErrorOfThread();
}

// Returns string literals, so the result is never null and must not be freed. A code added to
// DosErrorFromErrno needs a case here too, or it reads as "unknown error".
const char* ErrorText(uint16_t code) {
  switch (code) {
    case 0:
      return "no error";
    case kErrorFileNotFound:
      return "file not found";
    case kErrorPathNotFound:
      return "path not found";
    case kErrorTooManyOpenFiles:
      return "too many open files";
    case kErrorAccessDenied:
      return "access denied";
    case kErrorInvalidHandle:
      return "invalid handle";
    case kErrorInvalidAccess:
      return "invalid access code";
    case kErrorWriteFault:
      return "write fault";
    case kErrorReadFault:
      return "read fault";
    case kErrorGeneralFailure:
      return "general failure";
    case kErrorLockViolation:
      return "lock violation";
    case kErrorNotSupported:
      return "not supported";
    case kErrorInvalidParameter:
      return "invalid parameter";
    case kErrorDiskFull:
      return "disk full";
    case kErrorNegativeSeek:
      return "seek before the start of the file";
    default:
      return "unknown error";
  }
}

}  // namespace slothost::platform
