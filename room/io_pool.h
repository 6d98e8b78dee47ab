// The threads that do the room's socket work: accepting, HTTP, WebSocket framing and every
// read and write. Each thread runs an io_context of its own, and a connection is bound to
// one of them for its whole life, so a connection's handlers never run concurrently and need
// no strand. Nothing that touches the room's state runs here: connections hand that work to
// the room's io_context and take the replies back on their own.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace slothost::room {

class IoPool {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // Starts `threads` threads (at least 1).
  explicit IoPool(int threads);
  // Stops and joins the threads; handlers not yet run are destroyed with their contexts.
  ~IoPool();
  IoPool(const IoPool&) = delete;
  IoPool& operator=(const IoPool&) = delete;

  // The executor for a new connection, the threads taken in turn.
  Executor Next();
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
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
};

}  // namespace slothost::room
