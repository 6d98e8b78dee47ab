/*
 * Runs password hashing and checking on worker threads and hands the results back through an
 * io_context. Hash and Verify pack their arguments into a job on one of two queues and wake a
 * worker; Work takes a job, runs it outside the lock and the job posts `done`. The queues, the
 * count of running sign-ups and the stop flag share one mutex. The io_context must outlive the
 * pool, since jobs post to it by reference.
 */
#include "room/accounts/hash_pool.h"

#include <sodium.h>

#include <algorithm>

#include <boost/asio/post.hpp>

namespace slothost::room {
namespace {

// clear() alone would leave the characters in the buffer, and a plain memset before it could be
// optimised away; sodium_memzero is not.
void Wipe(std::string* s) {
  if (!s->empty()) sodium_memzero(s->data(), s->size());
  s->clear();
}

}  // namespace

// Half the threads, rounded down, may hash sign-ups: 5 threads give 2, and 1 thread still gives 1.
HashPool::HashPool(boost::asio::io_context& ioc, PwHashCost cost, int threads, size_t maxPending,
                   size_t maxPendingSignups)
    : ioc_(ioc),
      cost_(cost),
      maxPending_(maxPending),
      maxPendingSignups_(maxPendingSignups),
      signupWorkers_(std::max(1, threads / 2)) {
  // Started last, when the queues, mutex and counters that Work uses are all constructed.
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

HashPool::~HashPool() {
  {
    // The flag is set under the mutex so that a worker between testing Ready and falling asleep
    // cannot miss the wake-up. Waiting jobs are dropped, while one already running is finished
    // before its thread joins.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    checks_.clear();
    signups_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// The text returned carries its own salt and cost settings, which is why VerifyNow needs no cost
// and hashes made at another cost still verify.
std::optional<std::string> HashPool::HashNow(const std::string& password, PwHashCost cost) {
  unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (cost == PwHashCost::kModerate) {
    ops = crypto_pwhash_OPSLIMIT_MODERATE;
    mem = crypto_pwhash_MEMLIMIT_MODERATE;
  } else if (cost == PwHashCost::kTest) {
    ops = crypto_pwhash_OPSLIMIT_MIN;
    mem = crypto_pwhash_MEMLIMIT_MIN;
  }
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return std::nullopt;
  }
  return std::string(out);
}

bool HashPool::VerifyNow(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool HashPool::Hash(std::string password, std::function<void(std::optional<std::string>)> done) {
  std::lock_guard lock(mutex_);
  // Counts waiting jobs; those a worker has already taken have left the queue.
  if (stopping_ || signups_.size() >= maxPendingSignups_) {
    Wipe(&password);
    return false;
  }
  // `mutable` lets the job wipe its captured password as soon as the hash is made, before the
  // result is posted.
  signups_.push_back([this, password = std::move(password), done = std::move(done)]() mutable {
    auto hash = HashNow(password, cost_);
    Wipe(&password);
    boost::asio::post(ioc_, [done = std::move(done), hash = std::move(hash)] { done(hash); });
  });
  wake_.notify_one();
  return true;
}

bool HashPool::Verify(std::string hash, std::string password, std::function<void(bool)> done) {
  std::lock_guard lock(mutex_);
  if (stopping_ || checks_.size() >= maxPending_) {
    Wipe(&password);
    return false;
  }
  checks_.push_back([this, hash = std::move(hash), password = std::move(password),
                   done = std::move(done)]() mutable {
    const bool ok = VerifyNow(hash, password);
    Wipe(&password);
    boost::asio::post(ioc_, [done = std::move(done), ok] { done(ok); });
  });
  wake_.notify_one();
  return true;
}

void HashPool::Work() {
  for (;;) {
    std::function<void()> job;
    bool signup = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return Ready(); });
      if (stopping_) return;
      // A login waiting goes first.
      auto& queue = checks_.empty() ? signups_ : checks_;
      // Ready held under this same lock, so with no check waiting there is a sign-up and a free
      // place for it. Counting it before the lock is released keeps two workers from taking the
      // same last place.
      signup = &queue == &signups_;
      if (signup) ++hashing_;
      job = std::move(queue.front());
      queue.pop_front();
    }
    // Run without the lock, so that other workers and callers can reach the queues during the slow
    // hash.
    job();
    if (signup) {
      {
        // The wake-up sent by Hash may have gone to a worker that found the share full and slept
        // again. This worker may pick a login check next, so another has to be woken for the
        // sign-up.
        std::lock_guard lock(mutex_);
        --hashing_;
      }
      // A sign-up that waited for a worker of its share may go now.
      wake_.notify_one();
    }
  }
}

}  // namespace slothost::room
