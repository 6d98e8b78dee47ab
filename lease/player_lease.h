// PlayerLease: one player plays in one place at a time, across every process on a score file.
//
// The lease of player id N is an exclusive lock on byte N (the id as an unsigned 32-bit
// offset) of the lease file beside the score file: the score file's name with the extension
// ".LCK", empty, created on first use. The lock is an open-file-description lock
// (F_OFD_SETLK): the kernel drops it when the description closes, and so when the process
// dies however it dies, and no stale lease outlives a crash. It conflicts with every other
// description's lock, in this process or any other, and network file systems that carry byte-
// range locks to their server (NFS through its lock protocol) hold it across machines.
//
// A process opens the file once (LeaseFile) and takes every lease through that one
// description; the ids it holds are kept beside it, because locks of one description never
// conflict with each other: a second take of an id held here is refused as well. Taking and
// giving back are one fcntl each, and never wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>

namespace slothost::lease {

inline constexpr const char* kLeaseFileExtension = ".LCK";

// The lease file of the score file at `scoreFile`.
std::filesystem::path LeaseFilePath(const std::filesystem::path& scoreFile);

class LeaseFile;

// A lease held: given back when destroyed (or by Release).
class PlayerLease {
 public:
  PlayerLease() = default;
  PlayerLease(PlayerLease&& other) noexcept { *this = std::move(other); }
  PlayerLease& operator=(PlayerLease&& other) noexcept;
  ~PlayerLease() { Release(); }
  PlayerLease(const PlayerLease&) = delete;
  PlayerLease& operator=(const PlayerLease&) = delete;

  bool held() const { return file_ != nullptr; }
  int32_t playerId() const { return id_; }
  void Release();

 private:
  friend class LeaseFile;
  PlayerLease(LeaseFile* file, int32_t id) : file_(file), id_(id) {}
  LeaseFile* file_ = nullptr;
  int32_t id_ = 0;
};

class LeaseFile {
 public:
  // Opens (creating it when missing) the lease file of `scoreFile`; null with *error set when
  // it cannot be opened.
  static std::unique_ptr<LeaseFile> Open(const std::filesystem::path& scoreFile,
                                         std::string* error);
  // Closing the file gives back every lease still held through it.
  ~LeaseFile();
  LeaseFile(const LeaseFile&) = delete;
  LeaseFile& operator=(const LeaseFile&) = delete;

  enum class Result {
    kTaken,
    kHeld,    // by another process, or already through this file
    kFailed,  // the lock could not be asked for (errno in *error)
  };
  // Takes the lease of `playerId` without waiting. A lease outlives neither this file nor
  // the process.
  Result Take(int32_t playerId, PlayerLease* lease, std::string* error = nullptr);
  // Whether `playerId` is held, here or by another process, at the moment of asking.
  bool IsHeld(int32_t playerId);

  // Opens the file anew, for a room that lost its file system's connection: the locks of
  // the old description may be gone on the server, and its next lock may fail. Only while
  // no lease is held; false with *error set otherwise, or when it cannot be opened (every
  // take then fails until a reopen goes through).
  bool Reopen(std::string* error);

  const std::filesystem::path& path() const { return path_; }
  size_t held() const { return held_.size(); }

 private:
  friend class PlayerLease;
  LeaseFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void Give(int32_t playerId);

  int fd_;
  const std::filesystem::path path_;
  std::unordered_set<int32_t> held_;
};

}  // namespace slothost::lease
