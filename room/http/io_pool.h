// The threads that do the room's socket work: accepting, HTTP, WebSocket framing and every
// read and write. Each thread runs an io_context of its own, and a connection is bound to
// one of them for its whole life, so a connection's handlers never run concurrently and need
// no strand. Nothing that touches the room's state runs here: connections hand that work to
// the room's io_context and take the replies back on their own.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace slothost::room {

// Jobs handed to one io_context from other threads, run there in the order given. The first
// job of a batch posts one handler, which runs the jobs given until then (at most kBatch,
// posting itself again for the rest). A mailbox that holds the others' wakings (the room's)
// keeps back the handler of every mailbox its jobs give work to until the end of the batch:
// under load the room thread wakes a socket thread once per batch of replies, not once per
// frame. Post may be called from any thread.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  using Job = std::function<void()>;
  static constexpr size_t kBatch = 64;

  Mailbox(boost::asio::io_context::executor_type executor, bool holdsOthers = false)
      : executor_(executor), holdsOthers_(holdsOthers) {}
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  void Post(Job job);
  // Drops the jobs not yet run (for a mailbox whose io_context will not run again).
  void Discard();

 private:
  void Run();
  void Wake();

  const boost::asio::io_context::executor_type executor_;
  const bool holdsOthers_;
  std::mutex mutex_;
  std::deque<Job> jobs_;  // under mutex_
  bool posted_ = false;   // under mutex_: a Run is on its way
};

class IoPool {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // Starts `threads` threads (at least 1).
  explicit IoPool(int threads);
  // Stops and joins the threads; the mailboxes' jobs not yet run are dropped, and handlers not
  // yet run are destroyed with their contexts.
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  // The executor for a new connection, the threads taken in turn.
  Executor Next();
  // The mailbox of the thread that runs `executor`, one of the pool's.
  std::shared_ptr<Mailbox> MailboxOf(const boost::asio::any_io_executor& executor) const;
  // The executor of the first thread, where the acceptor lives.
  Executor First() { return contexts_.front()->get_executor(); }
  int threads() const { return static_cast<int>(contexts_.size()); }
  // Stops the threads and waits for them (idempotent).
  void Stop();

  // The default size: one thread per processor this process may run on.
  static int DefaultThreads();

 private:
  using Guard = boost::asio::executor_work_guard<Executor>;
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  // One per context; destroyed before the contexts, so that the jobs they still hold (and
  // the connections those hold) go while their sockets' contexts exist.
  std::vector<std::shared_ptr<Mailbox>> mailboxes_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
};

}  // namespace slothost::room
