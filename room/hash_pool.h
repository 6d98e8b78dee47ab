// Password hashing off the room thread. Argon2id takes tens of milliseconds and many
// megabytes per check, which would stall every player if it ran on the room thread; a few
// worker threads do it and post each result back to the room's io_context, where the
// completion runs. The workers touch nothing but the password and the hash.
//
// Every job may name the sources it comes from (the client's address, the account name),
// each with the most jobs it may have waiting or running at once, so that one client cannot
// fill the queue that every other player's login waits in.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "room/settings.h"

namespace slothost::room {

class HashPool {
 public:
  HashPool(boost::asio::io_context& ioc, PwHashCost cost, int threads, size_t maxPending);
  // Stops the workers; completions not yet run are dropped.
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  enum class Queued {
    kYes,
    kBusy,        // too many jobs wait in all
    kSourceBusy,  // one of the job's sources has its most jobs waiting or running
  };
  struct Source {
    std::string key;
    size_t limit;  // jobs of this source waiting or running at once, at most
  };
  using Sources = std::vector<Source>;

  // Hashes `password`; `done` gets the crypto_pwhash_str text, or nullopt when out of memory.
  // Anything but kYes: the job is not taken and `done` is never called.
  Queued Hash(std::string password, Sources sources,
              std::function<void(std::optional<std::string>)> done);
  // Checks `password` against `hash`; `done` gets the answer.
  Queued Verify(std::string hash, std::string password, Sources sources,
                std::function<void(bool)> done);
  bool Hash(std::string password, std::function<void(std::optional<std::string>)> done) {
    return Hash(std::move(password), {}, std::move(done)) == Queued::kYes;
  }
  bool Verify(std::string hash, std::string password, std::function<void(bool)> done) {
    return Verify(std::move(hash), std::move(password), {}, std::move(done)) == Queued::kYes;
  }

  // Sources with a job waiting or running (each such source is one small entry).
  size_t busySources();

  // The same work, done at once on the calling thread.
  static std::optional<std::string> HashNow(const std::string& password, PwHashCost cost);
  static bool VerifyNow(const std::string& hash, const std::string& password);

 private:
  void Work();
  // Counts a new job against `sources` if the queue and every source have room; the
  // caller holds `mutex_`.
  Queued Admit(const Sources& sources);
  void Release(const Sources& sources);

  boost::asio::io_context& ioc_;
  const PwHashCost cost_;
  const size_t maxPending_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::unordered_map<std::string, size_t> perSource_;  // only sources with jobs
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace slothost::room
