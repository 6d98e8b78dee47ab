/*
 * Carries out file operations as Linux system calls and reports a failure as a negative errno in
 * the return value, so callers need not look at errno. PosixFileSystem makes the calls;
 * FaultInjectingFileSystem counts each one under its mutex, then either fails it or hands it
 * through FileSystemWrapper to the file system it wraps. Which object the program uses is held in
 * one atomic pointer, read by GetFileSystem and replaced by SetFileSystem, with a shared
 * PosixFileSystem standing in while the pointer is null.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace slothost::platform {

namespace {

// Repeats a call while a signal interrupts it; turns -1 into -errno.
template <typename F>
auto Retry(F call) -> decltype(call()) {
  // errno is read straight after the call, before anything else can change it. The number of
  // repeats has no limit, so a signal does not end a blocking call such as a waiting lock.
  for (;;) {
    auto result = call();
    if (result >= 0) return result;
    if (errno != EINTR) return -errno;
  }
}

// isSymlink can come out true for a descriptor opened on a link itself with O_PATH and O_NOFOLLOW,
// but not from StatPath, which follows links. Device and inode identify a file only as a pair,
// since inode numbers repeat across devices.
void FillStat(const struct stat& st, FileStat* out) {
  out->size = st.st_size;
  out->isDirectory = S_ISDIR(st.st_mode);
  out->isRegular = S_ISREG(st.st_mode);
  out->isSymlink = S_ISLNK(st.st_mode);
  out->device = st.st_dev;
  out->inode = st.st_ino;
}

}  // namespace

// O_CLOEXEC is added whatever the caller passes, so the descriptor is not inherited by a program
// started with exec.
int PosixFileSystem::Open(const char* path, int flags, uint32_t mode) {
  return Retry([&] { return ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
}

int PosixFileSystem::OpenAt(int dirFd, const char* path, int flags, uint32_t mode) {
  return Retry([&] { return ::openat(dirFd, path, flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
}

// A build without the system call number and a kernel without the call both give -ENOSYS, so a
// caller has one value to test before falling back.
int PosixFileSystem::OpenAt2(int dirFd, const char* path, int flags, uint64_t resolve) {
#ifdef SYS_openat2
  // The braces zero the struct. mode has to be 0 unless a file is being created, or openat2 fails
  // with EINVAL.
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  // The size tells the kernel which layout of open_how it is given. Only EINTR is repeated:
  // EAGAIN, which openat2 can return when a rename races with a "..", goes back to the caller.
  return Retry(
      [&] { return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how)); });
#else
  (void)dirFd, (void)path, (void)flags, (void)resolve;
  return -ENOSYS;
#endif
}

// Does not use Retry: the number is already free after EINTR, and a second close could hit a
// descriptor that another thread has just been given.
int PosixFileSystem::Close(int fd) {
  // A close interrupted by a signal has still released the descriptor on Linux.
  if (::close(fd) == 0) return 0;
  return errno == EINTR ? 0 : -errno;
}

int64_t PosixFileSystem::Read(int fd, void* buffer, size_t count) {
  return Retry([&] { return static_cast<int64_t>(::read(fd, buffer, count)); });
}

// May write fewer bytes than asked and returns that number; only an interrupted call is repeated,
// not the rest of a partial write.
int64_t PosixFileSystem::Write(int fd, const void* buffer, size_t count) {
  return Retry([&] { return static_cast<int64_t>(::write(fd, buffer, count)); });
}

// Leaves the descriptor's file position alone, unlike Read.
int64_t PosixFileSystem::ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  return Retry([&] { return static_cast<int64_t>(::pread(fd, buffer, count, offset)); });
}

int64_t PosixFileSystem::WriteAt(int fd, const void* buffer, size_t count, int64_t offset) {
  return Retry([&] { return static_cast<int64_t>(::pwrite(fd, buffer, count, offset)); });
}

int64_t PosixFileSystem::Seek(int fd, int64_t offset, int whence) {
  return Retry([&] { return static_cast<int64_t>(::lseek(fd, offset, whence)); });
}

int PosixFileSystem::Truncate(int fd, int64_t length) {
  return Retry([&] { return ::ftruncate(fd, length); });
}

int PosixFileSystem::Lock(int fd, LockRequest request, int64_t offset, int64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);  // F_OFD_* requires l_pid to be 0
  // Both lock requests ask for a write lock, which Linux grants only on a descriptor that is open
  // for writing.
  fl.l_type = request == LockRequest::kUnlock ? F_UNLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  // A length of 0 covers everything from the offset to the end of the file, however far it grows.
  fl.l_len = length;
  // These locks belong to the open file description and not to the process, so two separate opens
  // in one process exclude each other. An unlock takes the non-waiting command.
  int cmd = request == LockRequest::kExclusiveWait ? F_OFD_SETLKW : F_OFD_SETLK;
  int result = Retry([&] { return ::fcntl(fd, cmd, &fl); });
  // F_OFD_SETLK reports a held range as EAGAIN or EACCES; report it one way.
  return result == -EACCES ? -EAGAIN : result;
}

// On failure `stat` is left as it was, so the result has to be checked before it is read.
int PosixFileSystem::Stat(int fd, FileStat* stat) {
  struct stat st;
  int result = Retry([&] { return ::fstat(fd, &st); });
  if (result == 0) FillStat(st, stat);
  return result;
}

int PosixFileSystem::StatPath(const char* path, FileStat* stat) {
  struct stat st;
  int result = Retry([&] { return ::stat(path, &st); });
  if (result == 0) FillStat(st, stat);
  return result;
}

int PosixFileSystem::ReadLink(const char* path, std::string* target) {
  char buffer[4096];
  const ssize_t n = ::readlink(path, buffer, sizeof buffer);
  if (n < 0) return -errno;
  // readlink cuts a long target without saying so, so a completely full buffer counts as too long;
  // 4095 bytes is the longest target returned.
  if (static_cast<size_t>(n) == sizeof buffer) return -ENAMETOOLONG;
  target->assign(buffer, static_cast<size_t>(n));
  return 0;
}

int PosixFileSystem::ListDirectory(const char* path, std::vector<std::string>* names) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return -errno;
  // Cleared once the directory is open: after a failed opendir the caller's list is unchanged,
  // while after a read error it holds the names read so far. Names stay in the order readdir gives
  // them.
  names->clear();
  int err = 0;
  try {
    for (;;) {
      // readdir returns null both at the end and on an error, and only errno tells them apart. It
      // is zeroed on each round because adding a name may have changed it.
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      names->emplace_back(entry->d_name);
    }
    // Saved before closedir, which may overwrite errno.
    err = errno;
  } catch (...) {  // memory ran out for the names: the directory is closed all the same
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  return err == 0 ? 0 : -err;
}

int PosixFileSystem::MakeDirectory(const char* path, uint32_t mode) {
  return Retry([&] { return ::mkdir(path, static_cast<mode_t>(mode)); });
}

// FaultInjectingFileSystem

void FaultInjectingFileSystem::FailNthCall(int n, Fault fault, FsCall call, bool persistent) {
  std::lock_guard<std::mutex> lock(mu_);
  // An n of 0 or less disarms the injector. With n = 3 and kRead, two reads pass and the third
  // fails; later reads pass too unless `persistent` is set. The totals in calls_ are kept.
  armed_ = n > 0;
  nth_ = n;
  fault_ = fault;
  faultCall_ = call;
  persistent_ = persistent;
  matched_ = 0;
  injected_ = 0;
}

void FaultInjectingFileSystem::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  armed_ = false;
  matched_ = 0;
  injected_ = 0;
}

int FaultInjectingFileSystem::FaultsInjected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return injected_;
}

int FaultInjectingFileSystem::CallCount(FsCall call) const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_[static_cast<int>(call)];
}

// Decides the fate of one call and counts it even when nothing is armed. `fault` is written only
// when the result is true, so callers may leave it uninitialised until then. The lock is released
// on return, before the real operation runs.
bool FaultInjectingFileSystem::Hit(FsCall call, Fault* fault) {
  std::lock_guard<std::mutex> lock(mu_);
  ++calls_[static_cast<int>(FsCall::kAny)];
  ++calls_[static_cast<int>(call)];
  if (!armed_) return false;
  bool isWrite = call == FsCall::kWrite || call == FsCall::kWriteAt;
  // An armed short write passes over other kinds of call without advancing matched_, so n then
  // counts writes alone.
  if (fault_ == Fault::kShortWrite && !isWrite) return false;
  if (faultCall_ != FsCall::kAny && faultCall_ != call) return false;
  ++matched_;
  if (matched_ < nth_ || (matched_ > nth_ && !persistent_)) return false;
  ++injected_;
  *fault = fault_;
  return true;
}

// kShortWrite does not get here: Hit reports it for the two write calls only, and both handle it
// first.
int FaultInjectingFileSystem::ErrorOf(Fault fault) {
  return fault == Fault::kEnospc ? -ENOSPC : -EIO;
}

int64_t FaultInjectingFileSystem::ShortWrite(int fd, const void* buffer, size_t count,
                                             int64_t offset, bool positioned) {
  // Half, rounded down: 9 bytes become 4, and a single byte becomes 0, which is returned without
  // writing.
  size_t part = count / 2;
  if (part == 0) return 0;
  // Calls the base class by name, so the shortened write is not counted or failed a second time.
  return positioned ? FileSystemWrapper::WriteAt(fd, buffer, part, offset)
                    : FileSystemWrapper::Write(fd, buffer, part);
}

int FaultInjectingFileSystem::Open(const char* path, int flags, uint32_t mode) {
  Fault fault;
  if (Hit(FsCall::kOpen, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::Open(path, flags, mode);
}

int FaultInjectingFileSystem::OpenAt(int dirFd, const char* path, int flags, uint32_t mode) {
  Fault fault;
  if (Hit(FsCall::kOpen, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::OpenAt(dirFd, path, flags, mode);
}

// Counts as kOpen, like Open and OpenAt. The injected error is -EIO or -ENOSPC and not -ENOSYS, so
// it does not look like a kernel without openat2.
int FaultInjectingFileSystem::OpenAt2(int dirFd, const char* path, int flags, uint64_t resolve) {
  Fault fault;
  if (Hit(FsCall::kOpen, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::OpenAt2(dirFd, path, flags, resolve);
}

int FaultInjectingFileSystem::Close(int fd) {
  Fault fault;
  if (Hit(FsCall::kClose, &fault)) {
    // The descriptor is released all the same, as close(2) does on Linux after EIO.
    FileSystemWrapper::Close(fd);
    return ErrorOf(fault);
  }
  return FileSystemWrapper::Close(fd);
}

int64_t FaultInjectingFileSystem::Read(int fd, void* buffer, size_t count) {
  Fault fault;
  if (Hit(FsCall::kRead, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::Read(fd, buffer, count);
}

int64_t FaultInjectingFileSystem::Write(int fd, const void* buffer, size_t count) {
  Fault fault;
  if (Hit(FsCall::kWrite, &fault)) {
    if (fault == Fault::kShortWrite) return ShortWrite(fd, buffer, count, 0, false);
    return ErrorOf(fault);
  }
  return FileSystemWrapper::Write(fd, buffer, count);
}

int64_t FaultInjectingFileSystem::ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  Fault fault;
  if (Hit(FsCall::kReadAt, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::ReadAt(fd, buffer, count, offset);
}

int64_t FaultInjectingFileSystem::WriteAt(int fd, const void* buffer, size_t count,
                                          int64_t offset) {
  Fault fault;
  if (Hit(FsCall::kWriteAt, &fault)) {
    if (fault == Fault::kShortWrite) return ShortWrite(fd, buffer, count, offset, true);
    return ErrorOf(fault);
  }
  return FileSystemWrapper::WriteAt(fd, buffer, count, offset);
}

int64_t FaultInjectingFileSystem::Seek(int fd, int64_t offset, int whence) {
  Fault fault;
  if (Hit(FsCall::kSeek, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::Seek(fd, offset, whence);
}

int FaultInjectingFileSystem::Truncate(int fd, int64_t length) {
  Fault fault;
  if (Hit(FsCall::kTruncate, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::Truncate(fd, length);
}

int FaultInjectingFileSystem::Lock(int fd, LockRequest request, int64_t offset, int64_t length) {
  Fault fault;
  if (Hit(FsCall::kLock, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::Lock(fd, request, offset, length);
}

int FaultInjectingFileSystem::Stat(int fd, FileStat* stat) {
  Fault fault;
  if (Hit(FsCall::kStat, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::Stat(fd, stat);
}

int FaultInjectingFileSystem::StatPath(const char* path, FileStat* stat) {
  Fault fault;
  if (Hit(FsCall::kStatPath, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::StatPath(path, stat);
}

int FaultInjectingFileSystem::ListDirectory(const char* path, std::vector<std::string>* names) {
  Fault fault;
  if (Hit(FsCall::kListDirectory, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::ListDirectory(path, names);
}

int FaultInjectingFileSystem::ReadLink(const char* path, std::string* target) {
  Fault fault;
  if (Hit(FsCall::kReadLink, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::ReadLink(path, target);
}

int FaultInjectingFileSystem::MakeDirectory(const char* path, uint32_t mode) {
  Fault fault;
  if (Hit(FsCall::kMakeDirectory, &fault)) return ErrorOf(fault);
  return FileSystemWrapper::MakeDirectory(path, mode);
}

// The installed FileSystem

namespace {
// Null means the default. The pointer is set at compile time, so it can be read even while other
// static objects are being constructed.
std::atomic<FileSystem*> installed{nullptr};
}  // namespace

FileSystem* DefaultFileSystem() {
  // Built on first use, which C++ makes safe when several threads arrive together.
  static PosixFileSystem posix;
  return &posix;
}

FileSystem* GetFileSystem() {
  // Pairs with the release in SetFileSystem: a thread that sees a new pointer also sees the object
  // as it was when installed.
  FileSystem* fs = installed.load(std::memory_order_acquire);
  return fs != nullptr ? fs : DefaultFileSystem();
}

// Returns the file system that was in effect, never null, so passing the result back restores it;
// passing null returns to the default. No ownership is taken, so `fs` must stay alive while it is
// installed or in use.
FileSystem* SetFileSystem(FileSystem* fs) {
  FileSystem* previous = installed.exchange(fs, std::memory_order_acq_rel);
  return previous != nullptr ? previous : DefaultFileSystem();
}

}  // namespace slothost::platform
