// The seam between the platform layer and the operating system. Every POSIX call of the
// layer goes through the FileSystem installed here, so a test can put a wrapper in front of
// it (FaultInjectingFileSystem) and make the Nth call fail.
//
// Conventions:
//  1. Every operation returns a non-negative value on success and -errno on failure; no
//     operation reports through the global errno. The layer turns the code into its DOS
//     error in one place (DosErrorFromErrno in files.cc).
//  2. Descriptors are plain POSIX file descriptors; Open adds O_CLOEXEC to every open.
//  3. PosixFileSystem retries calls interrupted by a signal (EINTR) and nothing else; Read
//     and Write make one call and may return a short count.
//  4. The installed FileSystem is process-wide; installing one while another thread is in
//     the layer is the caller's affair (tests install before they start).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace slothost::platform {

// What Stat reports of a file.
struct FileStat {
  int64_t size = 0;
  bool isDirectory = false;
  bool isRegular = false;
  bool isSymlink = false;  // only a descriptor of the link itself (O_PATH | O_NOFOLLOW) is one
  uint64_t device = 0;     // st_dev and st_ino: together they name the file
  uint64_t inode = 0;
};

// Kinds of open-file-description lock request (fcntl F_OFD_SETLKW / F_OFD_SETLK).
enum class LockRequest {
  kExclusiveWait,  // F_WRLCK with F_OFD_SETLKW: waits for the range
  kExclusiveTry,   // F_WRLCK with F_OFD_SETLK: -EAGAIN when another holds it
  kUnlock,         // F_UNLCK with F_OFD_SETLK
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // open(2) / openat(2); `flags` are the O_ flags of <fcntl.h>. Returns the descriptor.
  virtual int Open(const char* path, int flags, uint32_t mode) = 0;
  virtual int OpenAt(int dirFd, const char* path, int flags, uint32_t mode) = 0;
  // openat2(2) with the RESOLVE_ flags `resolve` of <linux/openat2.h> and no mode; -ENOSYS
  // where the kernel has no openat2.
  virtual int OpenAt2(int dirFd, const char* path, int flags, uint64_t resolve) = 0;
  virtual int Close(int fd) = 0;
  // read(2) / write(2) / pread(2) / pwrite(2): one call, the count transferred.
  virtual int64_t Read(int fd, void* buffer, size_t count) = 0;
  virtual int64_t Write(int fd, const void* buffer, size_t count) = 0;
  virtual int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) = 0;
  virtual int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) = 0;
  // lseek(2), `whence` SEEK_SET / SEEK_CUR / SEEK_END; returns the new offset.
  virtual int64_t Seek(int fd, int64_t offset, int whence) = 0;
  // ftruncate(2).
  virtual int Truncate(int fd, int64_t length) = 0;
  // fcntl(2) record lock on [offset, offset + length); length 0 reaches past the end.
  virtual int Lock(int fd, LockRequest request, int64_t offset, int64_t length) = 0;
  // fstat(2) / stat(2) (following symbolic links).
  virtual int Stat(int fd, FileStat* stat) = 0;
  virtual int StatPath(const char* path, FileStat* stat) = 0;
  // opendir(3) / readdir(3) / closedir(3): the entry names of a directory, without "." and
  // "..", in no particular order.
  virtual int ListDirectory(const char* path, std::vector<std::string>* names) = 0;
  // readlink(2): the target of the symbolic link `path`, whole (a target longer than 4095
  // bytes fails with -ENAMETOOLONG).
  virtual int ReadLink(const char* path, std::string* target) = 0;
  // mkdir(2).
  virtual int MakeDirectory(const char* path, uint32_t mode) = 0;
};

// The operating system's own calls.
class PosixFileSystem : public FileSystem {
 public:
  int Open(const char* path, int flags, uint32_t mode) override;
  int OpenAt(int dirFd, const char* path, int flags, uint32_t mode) override;
  int OpenAt2(int dirFd, const char* path, int flags, uint64_t resolve) override;
  int Close(int fd) override;
  int64_t Read(int fd, void* buffer, size_t count) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override;
  int64_t Seek(int fd, int64_t offset, int whence) override;
  int Truncate(int fd, int64_t length) override;
  int Lock(int fd, LockRequest request, int64_t offset, int64_t length) override;
  int Stat(int fd, FileStat* stat) override;
  int StatPath(const char* path, FileStat* stat) override;
  int ListDirectory(const char* path, std::vector<std::string>* names) override;
  int ReadLink(const char* path, std::string* target) override;
  int MakeDirectory(const char* path, uint32_t mode) override;
};

// Forwards every call to a target (not owned), in the manner of an EnvWrapper: a subclass
// overrides only the calls it wants to change.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem* target) : target_(target) {}
  FileSystem* target() const { return target_; }

  int Open(const char* path, int flags, uint32_t mode) override {
    return target_->Open(path, flags, mode);
  }
  int OpenAt(int dirFd, const char* path, int flags, uint32_t mode) override {
    return target_->OpenAt(dirFd, path, flags, mode);
  }
  int OpenAt2(int dirFd, const char* path, int flags, uint64_t resolve) override {
    return target_->OpenAt2(dirFd, path, flags, resolve);
  }
  int Close(int fd) override { return target_->Close(fd); }
  int64_t Read(int fd, void* buffer, size_t count) override {
    return target_->Read(fd, buffer, count);
  }
  int64_t Write(int fd, const void* buffer, size_t count) override {
    return target_->Write(fd, buffer, count);
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    return target_->ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override {
    return target_->WriteAt(fd, buffer, count, offset);
  }
  int64_t Seek(int fd, int64_t offset, int whence) override {
    return target_->Seek(fd, offset, whence);
  }
  int Truncate(int fd, int64_t length) override { return target_->Truncate(fd, length); }
  int Lock(int fd, LockRequest request, int64_t offset, int64_t length) override {
    return target_->Lock(fd, request, offset, length);
  }
  int Stat(int fd, FileStat* stat) override { return target_->Stat(fd, stat); }
  int StatPath(const char* path, FileStat* stat) override { return target_->StatPath(path, stat); }
  int ListDirectory(const char* path, std::vector<std::string>* names) override {
    return target_->ListDirectory(path, names);
  }
  int ReadLink(const char* path, std::string* target) override {
    return target_->ReadLink(path, target);
  }
  int MakeDirectory(const char* path, uint32_t mode) override {
    return target_->MakeDirectory(path, mode);
  }

 private:
  FileSystem* target_;
};

// The calls of the seam, for counting and for choosing which call a fault hits.
enum class FsCall {
  kAny,   // every call counts
  kOpen,  // Open, OpenAt and OpenAt2
  kClose,
  kRead,
  kWrite,
  kReadAt,
  kWriteAt,
  kSeek,
  kTruncate,
  kLock,
  kStat,
  kStatPath,
  kListDirectory,
  kReadLink,
  kMakeDirectory,
};

// What an injected fault does to the call it hits.
enum class Fault {
  kEio,         // the call fails with EIO and does nothing
  kEnospc,      // the call fails with ENOSPC and does nothing
  kShortWrite,  // a Write or WriteAt writes only the first half of its bytes (none of a
                // single byte) and returns that count; only writes count for this fault
};

// Fails the Nth matching call with a chosen fault and passes every other call through.
//   FaultInjectingFileSystem faults(DefaultFileSystem());
//   faults.FailNthCall(2, Fault::kEnospc, FsCall::kWrite);  // the second write fails
//   ScopedFileSystem use(&faults);
// Thread-safe.
class FaultInjectingFileSystem : public FileSystemWrapper {
 public:
  explicit FaultInjectingFileSystem(FileSystem* target) : FileSystemWrapper(target) {}

  // Arms one fault: counting from 1, the nth call of kind `call` made from now on gets
  // `fault`. With `persistent`, every matching call from the nth on gets it. Replaces any
  // fault armed before and restarts the count.
  void FailNthCall(int n, Fault fault, FsCall call = FsCall::kAny, bool persistent = false);
  // Disarms; every call passes through from now on.
  void Clear();
  // How many faults have been injected since the last FailNthCall or Clear.
  int FaultsInjected() const;
  // Calls of `call` seen since construction (kAny: all calls).
  int CallCount(FsCall call) const;

  int Open(const char* path, int flags, uint32_t mode) override;
  int OpenAt(int dirFd, const char* path, int flags, uint32_t mode) override;
  int OpenAt2(int dirFd, const char* path, int flags, uint64_t resolve) override;
  int Close(int fd) override;
  int64_t Read(int fd, void* buffer, size_t count) override;
  int64_t Write(int fd, const void* buffer, size_t count) override;
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override;
  int64_t Seek(int fd, int64_t offset, int whence) override;
  int Truncate(int fd, int64_t length) override;
  int Lock(int fd, LockRequest request, int64_t offset, int64_t length) override;
  int Stat(int fd, FileStat* stat) override;
  int StatPath(const char* path, FileStat* stat) override;
  int ListDirectory(const char* path, std::vector<std::string>* names) override;
  int ReadLink(const char* path, std::string* target) override;
  int MakeDirectory(const char* path, uint32_t mode) override;

 private:
  // Counts the call; returns true when it is to fail, with the fault in *fault.
  bool Hit(FsCall call, Fault* fault);
  // Applies a fault to a call that is not a write: -EIO or -ENOSPC (a short-write fault
  // never reaches here).
  static int ErrorOf(Fault fault);
  int64_t ShortWrite(int fd, const void* buffer, size_t count, int64_t offset, bool positioned);

  mutable std::mutex mu_;
  int calls_[static_cast<int>(FsCall::kMakeDirectory) + 1] = {};
  bool armed_ = false;
  int nth_ = 0;
  Fault fault_ = Fault::kEio;
  FsCall faultCall_ = FsCall::kAny;
  bool persistent_ = false;
  int matched_ = 0;
  int injected_ = 0;
};

// The process's PosixFileSystem.
FileSystem* DefaultFileSystem();
// The FileSystem the layer uses now.
FileSystem* GetFileSystem();
// Installs `fs` (not owned; null puts the default back) and returns the one it replaces.
FileSystem* SetFileSystem(FileSystem* fs);

// Installs a FileSystem for the life of the guard and puts the previous one back.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem* fs) : previous_(SetFileSystem(fs)) {}
  ~ScopedFileSystem() { SetFileSystem(previous_); }
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace slothost::platform
