/*
 * Runs one io_context on each thread and hands out their executors in turn, so handlers of one
 * context never run at the same time.
 */
#include "room/io_pool.h"

#include <sched.h>

#include <algorithm>

namespace slothost::room {

IoPool::IoPool(int threads) {
  const int n = std::max(threads, 1);
  for (int i = 0; i < n; ++i) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    // Without a guard, run() would return as soon as its context had no work.
    guards_.emplace_back(contexts_.back()->get_executor());
  }
  for (auto& context : contexts_) {
    threads_.emplace_back([c = context.get()] { c->run(); });
  }
}

IoPool::~IoPool() { Stop(); }

IoPool::Executor IoPool::Next() {
  const size_t i = next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  return contexts_[i]->get_executor();
}

// Can be repeated, as the destructor does, but not from a pool thread, which would join itself.
void IoPool::Stop() {
  for (auto& guard : guards_) guard.reset();
  for (auto& context : contexts_) context->stop();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

int IoPool::DefaultThreads() {
  // The processors this process may run on (taskset, a container's CPU set), not all the
  // machine's.
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0) return std::max(1, CPU_COUNT(&cpus));
  // hardware_concurrency may return 0 when unknown.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace slothost::room
