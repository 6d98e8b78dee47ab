// WalCheckpointer: copies a database's write-ahead log back into the database on a thread of
// its own, so that the thread that writes (the room's) never waits for the disk.
//
// With SQLite's default, the commit that brings the log past 1,000 pages runs the checkpoint
// itself, and a checkpoint syncs the log and the database file: tens of milliseconds on a
// busy disk, taken by whichever spin happened to commit. Here the writer's commits only tell
// this thread how long the log has grown; the thread checkpoints through a connection of its
// own in the passive mode, which never blocks the writer and never waits for it. SQLite
// starts the log over at the first commit after a checkpoint that copied everything, so the
// log stays about as long as it would have.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace slothost::room {

class WalCheckpointer {
 public:
  // Pages of the log that call for a checkpoint: SQLite's own default.
  static constexpr int kPages = 1000;

  // Takes the checkpoints of `writer`, a connection in WAL mode to the database at `path`,
  // from now on. Null (and *error set) when the database cannot be opened a second time;
  // the writer then keeps checkpointing itself.
  static std::unique_ptr<WalCheckpointer> Start(sqlite3* writer,
                                                const std::filesystem::path& path,
                                                std::string* error);
  // Waits for a checkpoint under way, then gives the checkpoints back to the writer.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Checkpoints done so far.
  uint64_t checkpoints() const;

 private:
  WalCheckpointer(sqlite3* writer, sqlite3* own) : writer_(writer), own_(own) {}
  static int Committed(void* self, sqlite3* db, const char* name, int pages);
  void Run();

  sqlite3* const writer_;
  sqlite3* const own_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stop_ = false;
  uint64_t checkpoints_ = 0;
  std::thread thread_;
};

}  // namespace slothost::room
