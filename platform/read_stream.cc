// The buffered binary read stream.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace slothost::platform {

namespace {

using internal::Fail;
using internal::IoKind;

// Reads through positioned reads, so the descriptor's own offset matters only at the start.
class BufferedReadStream : public ReadStream {
 public:
  static constexpr size_t kBufferSize = 16384;

  BufferedReadStream(int fd, int64_t start) : fd_(fd), position_(start), buffer_(kBufferSize) {}
  ~BufferedReadStream() override { GetFileSystem()->Close(fd_); }
  BufferedReadStream(const BufferedReadStream&) = delete;
  BufferedReadStream& operator=(const BufferedReadStream&) = delete;

  // Only position_ changes; the buffer stays, so a later Read is still served from memory when the
  // new position lies inside it. A target past the end of the file is accepted, and the next Read
  // then returns 0.
  bool Seek(int64_t offset, int origin) override {
    int64_t base = 0;
    if (origin == SEEK_CUR) {
      base = position_;
    } else if (origin == SEEK_END) {
      FileStat st;
      int result = GetFileSystem()->Stat(fd_, &st);
      if (result < 0) {
        Fail(result, IoKind::kSeek);
        return false;
      }
      base = st.size;
    } else if (origin != SEEK_SET) {
      Fail(-EINVAL, IoKind::kOther);
      return false;
    }
    int64_t target = base + offset;
    // This is checked before position_ is assigned, so a refused seek leaves the stream where it
    // was.
    if (target < 0) {
      Fail(-EINVAL, IoKind::kSeek);
      return false;
    }
    position_ = target;
    return true;
  }

  int64_t Tell() override { return position_; }

  // Each round either copies from the buffer or fetches more at position_, until `count` bytes are
  // gathered or a fetch yields nothing. A short count therefore means end of file or a failure;
  // only the failure is passed to Fail, and bytes gathered before it are still returned.
  size_t Read(void* buffer, size_t count) override {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
      // With filled_ at 0 the range is empty, so the first Read always fetches.
      if (position_ >= bufferStart_ && position_ < bufferStart_ + static_cast<int64_t>(filled_)) {
        size_t at = static_cast<size_t>(position_ - bufferStart_);
        size_t n = std::min(count - done, filled_ - at);
        std::memcpy(out + done, buffer_.data() + at, n);
        done += n;
        position_ += static_cast<int64_t>(n);
        continue;
      }
      size_t want = count - done;
      if (want >= kBufferSize) {
        // A large read goes straight into the caller's buffer.
        int64_t n = GetFileSystem()->ReadAt(fd_, out + done, want, position_);
        if (n <= 0) {
          if (n < 0) Fail(n, IoKind::kRead);
          break;
        }
        done += static_cast<size_t>(n);
        position_ += n;
        continue;
      }
      // A small request still asks for a full buffer: 4 bytes wanted at 20000 load up to 16384
      // bytes from there, and the loop then copies the 4.
      int64_t n = GetFileSystem()->ReadAt(fd_, buffer_.data(), kBufferSize, position_);
      if (n <= 0) {
        // The buffer was just handed to the failed or empty read, so its former range is given up.
        filled_ = 0;
        if (n < 0) Fail(n, IoKind::kRead);
        break;
      }
      bufferStart_ = position_;
      filled_ = static_cast<size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  int64_t position_;
  std::vector<char> buffer_;
  int64_t bufferStart_ = 0;  // file offset of buffer_[0]
  size_t filled_ = 0;        // valid bytes in buffer_
};

// The stream over `fd`, which owns the descriptor from here on: when the stream cannot be
// made (memory ran out), the descriptor is closed before the failure goes on.
std::unique_ptr<ReadStream> StreamOwning(int fd, int64_t start) {
  // If the buffer's allocation throws inside the constructor, the destructor does not run, so the
  // handler's close is the only one.
  try {
    return std::make_unique<BufferedReadStream>(fd, start);
  } catch (...) {
    GetFileSystem()->Close(fd);
    throw;
  }
}

}  // namespace

std::unique_ptr<ReadStream> ReadStreamFromFd(int fd) {
  if (fd < 0) return nullptr;
  // A descriptor that cannot report its offset is read from 0.
  int64_t start = GetFileSystem()->Seek(fd, 0, SEEK_CUR);
  return StreamOwning(fd, start < 0 ? 0 : start);
}

std::unique_ptr<ReadStream> OpenReadStream(const char* path) {
  if (path == nullptr) {
    Fail(-ENOENT, IoKind::kOpen);
    return nullptr;
  }
  internal::Resolved resolved = internal::Resolve(path);
  if (resolved.error != 0) {
    Fail(resolved.error, IoKind::kOpen);
    return nullptr;
  }
  FileSystem* fs = GetFileSystem();
  int fd = fs->Open(resolved.path.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    Fail(fd, IoKind::kOpen);
    return nullptr;
  }
  FileStat st;
  int result = fs->Stat(fd, &st);
  // A read-only open of a directory can succeed, so directories are turned away here.
  if (result < 0 || st.isDirectory) {
    fs->Close(fd);
    Fail(result < 0 ? result : -EISDIR, IoKind::kOpen);
    return nullptr;
  }
  return StreamOwning(fd, 0);
}

}  // namespace slothost::platform
