#include "room/accounts/wal_checkpointer.h"

#include <pthread.h>

#include <algorithm>

#include "room/accounts/sqlite_statement.h"

namespace slothost::room {

std::unique_ptr<WalCheckpointer> WalCheckpointer::Start(sqlite3* writer,
                                                        const std::filesystem::path& path,
                                                        std::string* error,
                                                        int restartPages) {
  sqlite3* own = nullptr;
  if (sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *error = own ? sqlite3_errmsg(own) : "out of memory";
    sqlite3_close(own);
    return nullptr;
  }
  // The restart waits for the writer's transaction under way, which is short.
  SetBusyWait(own, kRestartWaitMs);
  // A connection checkpoints only once it has opened the log: it reads the database's mode
  // on first use.
  if (sqlite3_exec(own, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(own);
    sqlite3_close(own);
    return nullptr;
  }
  std::unique_ptr<WalCheckpointer> c(new WalCheckpointer(writer, own, restartPages));
  c->thread_ = std::thread([p = c.get()] { p->Run(); });
  // Replaces the writer's own checkpoints after a commit (sqlite3_wal_autocheckpoint is
  // this same hook).
  sqlite3_wal_hook(writer, &WalCheckpointer::Committed, c.get());
  return c;
}

WalCheckpointer::~WalCheckpointer() {
  sqlite3_wal_autocheckpoint(writer_, kPages);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_close(own_);
}

void WalCheckpointer::Sync(int which) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(own_, "main", which, &file) == SQLITE_OK && file != nullptr &&
      file->pMethods != nullptr) {
    file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
  }
}

uint64_t WalCheckpointer::checkpoints() const {
  std::lock_guard lock(mu_);
  return checkpoints_;
}

uint64_t WalCheckpointer::restarts() const {
  std::lock_guard lock(mu_);
  return restarts_;
}

void WalCheckpointer::Watch(sqlite3* another) {
  sqlite3_wal_hook(another, &WalCheckpointer::Committed, this);
}

int WalCheckpointer::Committed(void* self, sqlite3*, const char*, int pages) {
  auto* c = static_cast<WalCheckpointer*>(self);
  c->logPages_.store(pages, std::memory_order_relaxed);
  {
    std::lock_guard lock(c->mu_);
    // A shorter log than at the last call was started over.
    if (pages < c->calledAt_) c->calledAt_ = 0;
    // Every kPages more: each passive step copies about as much.
    if (pages - c->calledAt_ < kPages) return SQLITE_OK;
    c->calledAt_ = pages;
    c->due_ = true;
    c->pages_ = pages;
  }
  c->wake_.notify_one();
  return SQLITE_OK;
}

bool WalCheckpointer::Passive(int* uncopied) {
  int log = 0;
  int copied = 0;
  if (sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
      SQLITE_OK) {
    return false;
  }
  // A passive step that could not copy the log's last frames leaves the database unsynced:
  // its pages would wait for the restart's sync, which holds every write back meanwhile.
  Sync(SQLITE_FCNTL_FILE_POINTER);
  // What the writer committed since the step began is uncopied too (a log started over
  // since then is shorter than what the step copied).
  *uncopied = std::max(log, logPages_.load(std::memory_order_relaxed)) - copied;
  return true;
}

void WalCheckpointer::Run() {
  pthread_setname_np(pthread_self(), "checkpoint");
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stop_; });
    if (stop_) return;
    due_ = false;
    const bool restart = pages_ >= restartPages_;
    lock.unlock();
    bool restarted = false;
    // Busy (another checkpoint under way, a backup of the file, say) leaves it to the next
    // commit's call.
    int uncopied = 0;
    bool copied = Passive(&uncopied);
    if (copied && restart) {
      // What a step leaves is what the writer committed while it ran (or what a reader still
      // needs): steps follow each other until that is little, since the restart copies and
      // syncs it with every write held back. A disk too slow for that leaves the log to grow
      // until the next call, rather than holding the room's writes for the disk's time.
      for (int step = 1; copied && uncopied > kRestartFrames && step < kCatchUpSteps; ++step) {
        copied = Passive(&uncopied);
      }
      if (copied && uncopied <= kRestartFrames) {
        // Likewise the log's frames since the last step began: the restart then syncs what
        // the writer committed in the last moments alone.
        Sync(SQLITE_FCNTL_JOURNAL_POINTER);
        // Busy (the writer or a reader held on past the short wait): the next call tries
        // again.
        restarted = sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr,
                                              nullptr) == SQLITE_OK;
      }
    }
    lock.lock();
    ++checkpoints_;
    if (restarted) ++restarts_;
  }
}

}  // namespace slothost::room
