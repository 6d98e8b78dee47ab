// The real slotroom as a child process of a process test: standard input from /dev/null,
// standard output read for the address the room prints when it listens, standard error
// appended to a file. The waits are on what the program prints or on its end, never on the
// clock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace slothost::systest {

class RoomHost {
 public:
  RoomHost() = default;
  ~RoomHost();  // kills the program if it still runs
  RoomHost(const RoomHost&) = delete;
  RoomHost& operator=(const RoomHost&) = delete;

  // Starts `program` with `args` and waits for the line "http://HOST:PORT…" it prints once
  // it listens. The port, or 0 when the program ended first (its status in `status()`).
  uint16_t Start(const std::string& program, const std::vector<std::string>& args,
                 const std::string& stderrPath);
  // Sends `signal` and waits for the end: the exit status, or -signal when a signal ended it.
  int Stop(int signal);
  bool running() const { return pid_ > 0; }
  // Everything the program printed before its address.
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::thread drain_;  // reads standard output after the address, so the room never blocks
};

}  // namespace slothost::systest
