#include "room/http/io_pool.h"

#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include <boost/asio/post.hpp>

namespace slothost::room {

namespace {

// While a holding mailbox runs its batch on this thread: the mailboxes given work that wait
// for the batch's end to be woken.
thread_local std::vector<std::shared_ptr<Mailbox>>* heldBack = nullptr;

}  // namespace

void Mailbox::Post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (std::exchange(posted_, true)) return;  // the Run on its way takes it
  }
  if (heldBack != nullptr) {
    heldBack->push_back(shared_from_this());
  } else {
    Wake();
  }
}

void Mailbox::Discard() {
  std::deque<Job> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(jobs_);
}

void Mailbox::Wake() {
  boost::asio::post(executor_, [self = shared_from_this()] { self->Run(); });
}

void Mailbox::Run() {
  std::vector<Job> batch;
  bool more;
  {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(jobs_.size(), kBatch);
    batch.reserve(n);
    std::move(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n),
              std::back_inserter(batch));
    jobs_.erase(jobs_.begin(), jobs_.begin() + static_cast<std::ptrdiff_t>(n));
    more = !jobs_.empty();
    posted_ = more;
  }
  std::vector<std::shared_ptr<Mailbox>> woken;
  auto* const outer = heldBack;
  if (holdsOthers_) heldBack = &woken;
  for (Job& job : batch) job();
  heldBack = outer;
  for (const auto& m : woken) m->Wake();
  // The rest waits behind what else the context has to do.
  if (more) Wake();
}

IoPool::IoPool(int threads) {
  const int n = std::max(threads, 1);
  for (int i = 0; i < n; ++i) {
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    mailboxes_.push_back(std::make_shared<Mailbox>(contexts_.back()->get_executor()));
    guards_.emplace_back(contexts_.back()->get_executor());
  }
  for (auto& context : contexts_) {
    threads_.emplace_back([c = context.get()] { c->run(); });
  }
}

IoPool::~IoPool() {
  Stop();
  // A connection holds the mailbox of its thread, and a job for it holds the connection:
  // the jobs that will not run go now, or each would keep the other alive.
  for (const auto& mailbox : mailboxes_) mailbox->Discard();
}

IoPool::Executor IoPool::Next() {
  const size_t i = next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  return contexts_[i]->get_executor();
}

std::shared_ptr<Mailbox> IoPool::MailboxOf(const boost::asio::any_io_executor& executor) const {
  const auto& context = boost::asio::query(executor, boost::asio::execution::context);
  for (size_t i = 0; i < contexts_.size(); ++i) {
    if (&context == contexts_[i].get()) return mailboxes_[i];
  }
  return nullptr;
}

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
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace slothost::room
