/*
 * Moves checkpoints off the writing thread: a commit hook raises a flag under the mutex and wakes
 * a thread, which checkpoints through a second connection. The writer connection must outlive the
 * object, whose destructor still calls into it.
 */
#include "room/wal_checkpointer.h"

namespace slothost::room {

std::unique_ptr<WalCheckpointer> WalCheckpointer::Start(sqlite3* writer,
                                                        const std::filesystem::path& path,
                                                        std::string* error) {
  sqlite3* own = nullptr;
  if (sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *error = own ? sqlite3_errmsg(own) : "out of memory";
    // A failed open can still leave a handle to close; its message is copied first, and closing
    // null does nothing.
    sqlite3_close(own);
    return nullptr;
  }
  std::unique_ptr<WalCheckpointer> c(new WalCheckpointer(writer, own));
  c->thread_ = std::thread([p = c.get()] { p->Run(); });
  // Replaces the writer's own checkpoints after a commit (sqlite3_wal_autocheckpoint is
  // this same hook).
  sqlite3_wal_hook(writer, &WalCheckpointer::Committed, c.get());
  return c;
}

WalCheckpointer::~WalCheckpointer() {
  // Comes first because it replaces the hook, so no later commit reaches a destroyed object.
  sqlite3_wal_autocheckpoint(writer_, kPages);
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_close(own_);
}

uint64_t WalCheckpointer::checkpoints() const {
  std::lock_guard lock(mu_);
  return checkpoints_;
}

int WalCheckpointer::Committed(void* self, sqlite3*, const char*, int pages) {
  if (pages >= kPages) {
    auto* c = static_cast<WalCheckpointer*>(self);
    {
      std::lock_guard lock(c->mu_);
      c->due_ = true;
    }
    c->wake_.notify_one();
  }
  return SQLITE_OK;
}

void WalCheckpointer::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stop_; });
    if (stop_) return;
    // Cleared before the checkpoint, so a commit during it raises the flag again and earns another
    // round.
    due_ = false;
    // Released so that Committed, inside the writer's commit, never waits out the disk work.
    lock.unlock();
    // Busy (another checkpoint under way, a backup of the file, say) leaves it to the next
    // commit's call.
    sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    ++checkpoints_;
  }
}

}  // namespace slothost::room
