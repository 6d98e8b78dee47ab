/*
 * Takes an flock on a file in the data directory and holds it for as long as the DataDirLock
 * object keeps the descriptor open.
 */
#include "room/base/data_dir_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

namespace slothost::room {

std::unique_ptr<DataDirLock> DataDirLock::Take(const std::filesystem::path& dataDir, Mode mode,
                                               std::string* error) {
  const std::filesystem::path path = dataDir / kDataDirLockName;
  // Without O_CLOEXEC a program started from this process would inherit the descriptor and could
  // keep the lock held after it is closed here.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  const int how = (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  int rc;
  do {
    rc = flock(fd, how);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may change errno, so the reason is saved first.
    const int saved = errno;
    close(fd);
    if (saved == EWOULDBLOCK) {
      *error = mode == Mode::kShared
                   ? "the data directory " + dataDir.string() + " is being restored"
                   : "a room holds the data directory " + dataDir.string() + ": stop it first";
    } else {
      *error = "cannot lock " + path.string() + ": " + std::strerror(saved);
    }
    return nullptr;
  }
  return std::unique_ptr<DataDirLock>(new DataDirLock(fd));
}

// Closing gives up the lock. The file stays: were it deleted, two processes could lock different
// files of the same name.
DataDirLock::~DataDirLock() { close(fd_); }

}  // namespace slothost::room
