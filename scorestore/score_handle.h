// ScoreHandle: the process's one read/write handle of one score file, shared by every
// BTreeScore over that file (the same device and inode) and closed with the last of them.
//
// Every instance still opens the score file by its own path at its start; Share then gives
// it the process's handle of that file and closes the one it opened, so a process holds one
// descriptor per score file however many instances use it. A file replaced under its name
// is another file: the instances that open it afterwards share a handle of their own.
//
// Locks. The score file's locks (ScoreFileLock) are open-file-description locks, and all the
// holders of one ScoreHandle use one description, so they no longer exclude each other. That
// is sound because the module runs on the host's one thread and every lock of the score file
// is taken and given back within one operation (an append, the start of a new file, a
// jackpot change: each a ScoreFileLock that lives inside one function or one command): no
// lock is ever held across calls, so no two users of the description hold one at a time.
// Locks against other processes, and against other handles (descriptions) of this process,
// exclude as before.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace slothost {

// Which file a handle leads to.
struct ScoreFileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator<(const ScoreFileKey& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

class ScoreHandle : public std::enable_shared_from_this<ScoreHandle> {
 public:
  // The process's handle of the file that `file` (open for reading and writing) leads to.
  // When the process holds one already, `file` is closed and that one is returned; otherwise
  // `file` becomes it. Null when the file cannot be identified (platform::LastError() tells
  // why). When null is returned or std::bad_alloc thrown, `file` is still the caller's and
  // open.
  static std::shared_ptr<ScoreHandle> Share(platform::HFILE file);
  // A handle that owns `file` alone and is never shared (for a file that cannot be
  // identified). Throws std::bad_alloc with `file` still the caller's.
  static std::shared_ptr<ScoreHandle> Own(platform::HFILE file);
  // Number of shared handles the process holds: one per score file in use.
  static size_t Count();

  ScoreHandle(const ScoreHandle&) = delete;
  ScoreHandle& operator=(const ScoreHandle&) = delete;
  // Closes the file.
  ~ScoreHandle();

  platform::HFILE file() const { return file_; }
  // The file's identity; nothing for a handle that is not shared.
  const std::optional<ScoreFileKey>& key() const { return key_; }

 private:
  using Registry = std::map<ScoreFileKey, ScoreHandle*>;

  explicit ScoreHandle(std::optional<ScoreFileKey> key) : key_(key) {}
  static Registry& Handles();

  std::optional<ScoreFileKey> key_;
  platform::HFILE file_ = platform::HFILE_ERROR;
};

}  // namespace slothost
