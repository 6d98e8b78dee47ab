// Password hashing off the room thread. Argon2id takes tens of milliseconds and many
// megabytes per check, which would stall every player if it ran on the room thread; a few
// worker threads do it and post each result back to the room's io_context, where the
// completion runs. The workers touch nothing but the password and the hash.
// The queue is bounded; what one client may have in it is bounded before it gets here, by
// the tries of its address and name (tries_under_way.h).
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
  HashPool(boost::asio::io_context& ioc, PwHashCost cost, int threads, size_t maxPending);
  // Stops the workers; completions not yet run are dropped.
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // Hashes `password`; `done` gets the crypto_pwhash_str text, or nullopt when out of memory.
  // False when too many jobs wait: the job is not taken and `done` is never called.
  bool Hash(std::string password, std::function<void(std::optional<std::string>)> done);
  // Checks `password` against `hash`; `done` gets the answer.
  bool Verify(std::string hash, std::string password, std::function<void(bool)> done);

  // The same work, done at once on the calling thread.
  static std::optional<std::string> HashNow(const std::string& password, PwHashCost cost);
  static bool VerifyNow(const std::string& hash, const std::string& password);

 private:
  void Work();
  // Whether a new job may wait; the caller holds `mutex_`.
  bool Admit() const { return jobs_.size() < maxPending_ && !stopping_; }

  boost::asio::io_context& ioc_;
  const PwHashCost cost_;
  const size_t maxPending_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace slothost::room
