// Who holds a data directory: every room holds a shared lock on "slotroom.lock" in it for
// its whole run (two rooms may share one directory); a restore takes the lock exclusively, so
// it never replaces files under a running room and no room starts while it works. The lock
// is flock(2) on a file of its own, apart from the POSIX locks SQLite takes on the database.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace slothost::room {

inline constexpr const char* kDataDirLockName = "slotroom.lock";

class DataDirLock {
 public:
  enum class Mode { kShared, kExclusive };
  // Takes the lock of `dataDir` (creating the lock file) without waiting. Null with a reason
  // in `error` when it is held the other way, or the file cannot be made.
  static std::unique_ptr<DataDirLock> Take(const std::filesystem::path& dataDir, Mode mode,
                                           std::string* error);
  ~DataDirLock();
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace slothost::room
