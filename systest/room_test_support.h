// What the process tests share: a scratch directory for the room's data, the arguments that
// start slotroom on it, the io_context the players run on, and the score file read back
// record by record through the score store.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "room/testing/room_process.h"
#include "scorestore/testing/stored_scores.h"
#include "systest/room_client.h"

namespace slothost::systest {

using RoomHost = room::testing::RoomProcess;

// The environment of a room under test. In the sanitizer build the room's own leak check
// is left to the room's end-to-end tests: these tests run a room with a thousand
// connections, where the leak checker's stop-the-world tracer has been seen to crash at
// exit, which would fail a run whose rooms did everything right.
inline std::vector<std::string> RoomEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
#if defined(SLOTHOST_SANITIZE)
  constexpr std::string_view kAsan = "ASAN_OPTIONS=";
  auto asan = std::find_if(env.begin(), env.end(),
                           [&](const std::string& e) { return e.starts_with(kAsan); });
  if (asan == env.end()) asan = env.insert(env.end(), std::string(kAsan));
  if (asan->size() > kAsan.size()) *asan += ':';
  *asan += "detect_leaks=0";
#endif
  return env;
}

// The whole records of the score file at `path`, in file order, read by the score store.
inline std::vector<StoredScores::Entry> ReadScoreRecords(const std::filesystem::path& path) {
  StoredScores scores = ReadStoredScores(path.string());
  EXPECT_TRUE(scores.read) << path << " cannot be read";
  return std::move(scores.records);
}

class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Thousands of connections at once: the soft limit on descriptors goes up to the hard
    // one, for this process and for the rooms it starts.
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "slotroom-sysXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    data_ = base_ / "data";
  }
  void TearDown() override {
    // Players still waiting for a room that a failed test left behind are dropped.
    ioc_.stop();
    StopPlayers();
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  // The arguments of a room on the data directory, listening on `port` (0: any), with
  // TRUSTCLIENTS as `trustClients_` says, and `extra` after them. The players of these tests
  // all come from one address.
  std::vector<std::string> RoomArgs(uint16_t port, const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"--data",   data_.string(),
                                     "--listen", "127.0.0.1:" + std::to_string(port),
                                     "--module", SLOTHOST_MODULE_PATH,
                                     "--set",    "PWHASH=test",
                                     "--set",    "MAXCONNECTIONS=10000",
                                     "--set",    trustClients_ ? "TRUSTCLIENTS=on" : "TRUSTCLIENTS=off",
                                     "--set",    "CHECKSPERADDRESS=100000",
                                     "--set",    "CONNECTIONSPERADDRESS=100000",
                                     "--set",    "SIGNUPSPERADDRESS=1000000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Starts a room, waits for the address it prints once it listens and drains its output
  // from then on; its port, or 0 (the room stopped) when it printed none.
  uint16_t StartRoom(RoomHost* room, uint16_t port = 0, const std::vector<std::string>& extra = {}) {
    const std::vector<std::string> environment = RoomEnvironment();
    uint16_t bound = 0;
    if (room->Start(SLOTROOM_PATH, RoomArgs(port, extra), /*console=*/false,
                    (base_ / "stderr.txt").string(), &environment)) {
      if (const auto address = room->WaitForAddress()) bound = room::testing::PortOf(*address);
      room->DrainOutput();
      if (bound == 0) room->Stop(SIGKILL);
    }
    EXPECT_NE(bound, 0) << "slotroom printed no address:\n" << room->output() << StandardError();
    return bound;
  }
  std::string StandardError() const {
    std::ifstream in(base_ / "stderr.txt");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::filesystem::path ScorePath() const { return data_ / "screens" / "SLOTS.DAT"; }

  // Runs the players' coroutines on a thread of their own.
  template <class Coroutine>
  void Spawn(Coroutine&& coroutine) {
    boost::asio::co_spawn(ioc_, std::forward<Coroutine>(coroutine), boost::asio::detached);
  }
  void RunPlayers() {
    players_ = std::thread([this] { ioc_.run(); });
  }
  // Waits for every coroutine to end.
  void StopPlayers() {
    if (players_.joinable()) players_.join();
  }

  // On unless a test says otherwise: players that save their credits themselves are
  // trusted clients.
  bool trustClients_ = true;
  std::filesystem::path base_;
  std::filesystem::path data_;
  boost::asio::io_context ioc_;
  std::thread players_;
};

}  // namespace slothost::systest
