// WalCheckpointer: copies a database's write-ahead log back into the database on a thread of
// its own, so that the thread that writes (the room's) never waits for the disk.
//
// With SQLite's default, the commit that brings the log past 1,000 pages runs the checkpoint
// itself, and a checkpoint syncs the log and the database file: tens of milliseconds on a
// busy disk, taken by whichever spin happened to commit. Here the writer's commits only tell
// this thread how long the log has grown; the thread checkpoints through a connection of its
// own, in the passive mode, which never blocks the writer, each time the log has grown by
// kPages.
//
// SQLite starts the log over at the first commit that finds every frame of it copied. In a
// quiet room that is the next commit after a checkpoint; beside a writer that commits
// hundreds of times a second, a checkpoint never copies the commits made while it ran, and
// the log would grow for ever. So once it holds kRestartPages, the thread checkpoints again
// in the restart mode, which holds new writes back while it copies those last frames and
// syncs both files, and makes the next commit start the log over. The thread syncs the
// database after every passive step and the log just before the restart, so that the
// restart's syncs find little to write: new writes wait a sync's time, some 10 ms on a quiet
// disk, once every kRestartPages (seconds apart in the busiest room), where SQLite's default
// costs a commit a copy and two longer syncs every 1,000 pages. On a disk that other work
// keeps busy that sync takes far longer, and it holds every spin meanwhile: a room of 9,900
// players, whose history's commits bring some 50 MB of log a second, restarting every 16 or
// 64 MiB spent most of its time waiting (spin p50 from 4 ms to 1 to 3 s); hence the restart
// only every kRestartPages.
//
// The log is so bounded: it holds at most about kRestartPages (and what the writer adds while
// a restart waits), and the writer's journal size limit (kLogLimitBytes, which the database's
// owner sets) cuts the file back when the log starts over, so the disk is not kept full by
// the log of a burst once it is over.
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
  // Pages of the log at which it is started over (256 MiB of 4 KiB pages).
  static constexpr int kRestartPages = 64 * kPages;
  // What the file of a log started over keeps (PRAGMA journal_size_limit of the writer).
  static constexpr int64_t kLogLimitBytes = 16 << 20;
  // How long the restart waits for the writer and for readers before it leaves the log to
  // the next call.
  static constexpr int kRestartWaitMs = 1000;

  // Takes the checkpoints of `writer`, a connection in WAL mode to the database at `path`,
  // from now on. Null (and *error set) when the database cannot be opened a second time;
  // the writer then checkpoints itself, as SQLite does by default.
  // `restartPages` other than kRestartPages is for tests.
  static std::unique_ptr<WalCheckpointer> Start(sqlite3* writer,
                                                const std::filesystem::path& path,
                                                std::string* error,
                                                int restartPages = kRestartPages);
  // Waits for a checkpoint under way, then gives the checkpoints back to the writer.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Takes the checkpoints of `another` connection that writes to the same database too, on
  // its own thread; it is closed before this checkpointer goes.
  void Watch(sqlite3* another);

  // Checkpoints done so far, and how many of them started the log over.
  uint64_t checkpoints() const;
  uint64_t restarts() const;

 private:
  WalCheckpointer(sqlite3* writer, sqlite3* own, int restartPages)
      : writer_(writer), own_(own), restartPages_(restartPages) {}
  static int Committed(void* self, sqlite3* db, const char* name, int pages);
  void Run();
  // Syncs the database (SQLITE_FCNTL_FILE_POINTER) or its log (SQLITE_FCNTL_JOURNAL_POINTER)
  // through the thread's connection.
  void Sync(int which);

  sqlite3* const writer_;
  sqlite3* const own_;
  const int restartPages_;
  mutable std::mutex mu_;
  int calledAt_ = 0;  // under mu_: pages in the log when the thread was last called
  std::condition_variable wake_;
  bool due_ = false;
  int pages_ = 0;  // in the log at the last commit's call
  bool stop_ = false;
  uint64_t checkpoints_ = 0;
  uint64_t restarts_ = 0;
  std::thread thread_;
};

}  // namespace slothost::room
