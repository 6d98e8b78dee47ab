// Password hashing off the room thread. Argon2id takes tens of milliseconds and many
// megabytes per check, which would stall every player if it ran on the room thread; a few
// worker threads do it and post each result back to the room's io_context, where the
// completion runs. The workers touch nothing but the password and the hash.
// Sign-ups have a share of their own: a queue of their own, and at most half the workers
// (at least one) hashing for them at once, while a waiting login check goes before every
// sign-up; so no flood of sign-ups fills the queue of the logins or keeps them waiting for a
// worker. Both queues are bounded; what one client may have in them is bounded before it
// gets here, by the tries of its address and name (tries_under_way.h) and the sign-ups of
// its address (signup_rate.h).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "room/base/settings.h"

namespace slothost::room {

class HashPool {
 public:
  // `maxPending` login checks and `maxPendingSignups` sign-ups may wait at once.
  HashPool(boost::asio::io_context& ioc, PwHashCost cost, int threads, size_t maxPending,
           size_t maxPendingSignups);
  // Stops the workers; completions not yet run are dropped.
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // Hashes `password` for a sign-up; `done` gets the crypto_pwhash_str text, or nullopt when
  // out of memory. False when too many sign-ups wait: the job is not taken and `done` is
  // never called.
  bool Hash(std::string password, std::function<void(std::optional<std::string>)> done);
  // Checks `password` against `hash` for a login; `done` gets the answer. False as above,
  // when too many login checks wait.
  bool Verify(std::string hash, std::string password, std::function<void(bool)> done);

  // The same work, done at once on the calling thread.
  static std::optional<std::string> HashNow(const std::string& password, PwHashCost cost);
  static bool VerifyNow(const std::string& hash, const std::string& password);

 private:
  void Work();
  // Whether a worker may take a job now; the caller holds `mutex_`.
  bool Ready() const {
    return stopping_ || !checks_.empty() || (!signups_.empty() && hashing_ < signupWorkers_);
  }

  boost::asio::io_context& ioc_;
  const PwHashCost cost_;
  const size_t maxPending_;
  const size_t maxPendingSignups_;
  const int signupWorkers_;  // workers that may hash for sign-ups at once
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> checks_;   // under mutex_
  std::deque<std::function<void()>> signups_;  // under mutex_
  int hashing_ = 0;                            // under mutex_: workers on a sign-up
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace slothost::room
