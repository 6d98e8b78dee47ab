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
// in the restart mode, which holds new writes back while it copies the frames still
// uncopied, syncs the log and the database, and waits for readers of the old frames; the
// next commit then starts the log over. That hold is what every commit, and so every spin's
// answer, waits for: a restart that copied and synced the thousand frames or so that a room
// of thousands of players commits during one passive step took 20 to 250 ms on a busy disk,
// past what a write that must not wait long waits (kShortBusyTimeoutMs). So before the
// restart the thread takes passive steps, each followed
// by a sync of the database, until a step leaves at most kRestartFrames uncopied (what the
// writer committed while it ran), at most kCatchUpSteps of them, and syncs the log: the
// restart then copies and syncs a few hundred kilobytes. Its wait for the writer's
// transaction and for readers is kRestartWaitMs, short: a reader holding an old snapshot
// (a backup, say) makes the restart give up rather than hold the writes back, and the next
// call tries again. A disk too slow for the steps to catch up leaves the log to grow past
// the bound until one does.
//
// The log is so bounded: it holds about kRestartPages (and what the writer adds while the
// steps before a restart run), and the writer's journal size limit (kLogLimitBytes, which
// the database's owner sets) cuts the file back when the log starts over, so the disk is
// not kept full by the log of a burst once it is over.
#pragma once

#include <sqlite3.h>

#include <atomic>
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
  // Pages of the log at which it is started over (some 16 MiB of 4 KiB pages).
  static constexpr int kRestartPages = 4 * kPages;
  // Frames a passive step may leave uncopied for the restart to follow it, and the steps
  // taken at most before a restart.
  static constexpr int kRestartFrames = 64;
  static constexpr int kCatchUpSteps = 8;
  // What the file of a log started over keeps (PRAGMA journal_size_limit of the writer).
  static constexpr int64_t kLogLimitBytes = 16 << 20;
  // How long the restart waits for the writer and for readers before it leaves the log to
  // the next call: it holds the writer back while it waits for readers.
  static constexpr int kRestartWaitMs = 10;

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
  // A passive step, then a sync of the database; false when it was busy, else
  // *uncopied is the log's frames it could not copy.
  bool Passive(int* uncopied);
  // Syncs the database (SQLITE_FCNTL_FILE_POINTER) or its log (SQLITE_FCNTL_JOURNAL_POINTER)
  // through the thread's connection.
  void Sync(int which);

  sqlite3* const writer_;
  sqlite3* const own_;
  const int restartPages_;
  std::atomic<int> logPages_{0};  // in the log at the last commit of any connection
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
