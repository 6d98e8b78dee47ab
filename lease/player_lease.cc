/*
 * Grants exclusive leases on player ids by write-locking one byte of a shared file per id. Take
 * locks the byte, records the id in held_ and hands out a PlayerLease pointing back at the
 * LeaseFile. Releasing, destroying or overwriting that lease leads to Give, which undoes both. The
 * LeaseFile must therefore stay at the same address while leases point to it.
 */
#include "lease/player_lease.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace slothost::lease {
namespace {

// Byte `id` of the file, the id taken as unsigned: every id has a byte of its own.
struct flock ByteOf(int32_t id, short type) {
  // Zeroing matters: open-file-description locks require l_pid to be 0.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  // Id -1 becomes offset 4294967295; converted directly it would be a negative offset.
  lock.l_start = static_cast<off_t>(static_cast<uint32_t>(id));
  lock.l_len = 1;
  return lock;
}

}  // namespace

std::filesystem::path LeaseFilePath(const std::filesystem::path& scoreFile) {
  std::filesystem::path path = scoreFile;
  path.replace_extension(kLeaseFileExtension);
  return path;
}

PlayerLease& PlayerLease::operator=(PlayerLease&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = other.file_;
    id_ = other.id_;
    // Emptying the source keeps its destructor from giving back the id that moved here.
    other.file_ = nullptr;
  }
  return *this;
}

void PlayerLease::Release() {
  if (file_ == nullptr) return;
  file_->Give(id_);
  file_ = nullptr;
}

std::unique_ptr<LeaseFile> LeaseFile::Open(const std::filesystem::path& scoreFile,
                                           std::string* error) {
  std::filesystem::path path = LeaseFilePath(scoreFile);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<LeaseFile>(new LeaseFile(fd, std::move(path)));
}

LeaseFile::~LeaseFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool LeaseFile::Reopen(std::string* error) {
  // Closing the descriptor would drop the locks behind leases that still report themselves held.
  if (!held_.empty()) {
    *error = std::to_string(held_.size()) + " leases are held through " + path_.string();
    return false;
  }
  // The old description goes first: a network file system may answer for the file through
  // any description open on it, the one that lost its locks too.
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    *error = "cannot open " + path_.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

LeaseFile::Result LeaseFile::Take(int32_t playerId, PlayerLease* lease, std::string* error) {
  if (held_.count(playerId) != 0) return Result::kHeld;
  struct flock lock = ByteOf(playerId, F_WRLCK);
  if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
    // POSIX lets a conflicting lock be reported with either code.
    if (errno == EAGAIN || errno == EACCES) return Result::kHeld;
    if (error != nullptr) *error = path_.string() + ": " + std::strerror(errno);
    return Result::kFailed;
  }
  held_.insert(playerId);
  *lease = PlayerLease(this, playerId);
  return Result::kTaken;
}

bool LeaseFile::IsHeld(int32_t playerId) {
  if (held_.count(playerId) != 0) return true;
  struct flock lock = ByteOf(playerId, F_WRLCK);
  if (::fcntl(fd_, F_OFD_GETLK, &lock) != 0) return false;
  // F_OFD_GETLK sets l_type to F_UNLCK when nothing conflicts, otherwise it describes the blocking
  // lock.
  return lock.l_type != F_UNLCK;
}

void LeaseFile::Give(int32_t playerId) {
  if (held_.erase(playerId) == 0) return;
  struct flock lock = ByteOf(playerId, F_UNLCK);
  ::fcntl(fd_, F_OFD_SETLK, &lock);
}

}  // namespace slothost::lease
