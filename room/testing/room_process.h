// The real slotroom as a child process, for the end-to-end and the process tests: its
// standard input is a pipe the test writes console lines into (or /dev/null), its standard
// output a pipe the test reads, its standard error a file. Waits are on what the program
// prints or on its end, never on the clock; a limit only keeps a broken program from hanging
// the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace slothost::room::testing {

class RoomProcess {
 public:
  RoomProcess() = default;
  ~RoomProcess();  // kills the program if it still runs
  RoomProcess(const RoomProcess&) = delete;
  RoomProcess& operator=(const RoomProcess&) = delete;

  // Starts `program` with `args` (again, once an earlier start has been waited for or is
  // killed first). With `console` false its standard input is /dev/null.
  // Standard error is appended to `stderrPath`. The program gets `environment` when given,
  // this process's environment otherwise.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             bool console = true, const std::string& stderrPath = "/dev/null",
             const std::vector<std::string>* environment = nullptr);
  // Later starts run the program with both limits of open files (RLIMIT_NOFILE) at `n`.
  void LimitOpenFiles(uint64_t n) { openFiles_ = n; }
  // Reads standard output until a line starting with "http://" or "https://" and returns it (the room's
  // address); nullopt if the program ends first.
  std::optional<std::string> WaitForAddress();
  // Reads standard output until `text` has appeared (counting from the last match); false
  // if the program ends first.
  bool WaitForOutput(const std::string& text);
  // Everything read from standard output so far.
  const std::string& output() const { return output_; }

  // From here on standard output is read and dropped on a thread of its own, so that a
  // program that goes on printing never blocks; output() keeps what was read before.
  void DrainOutput();

  void Type(const std::string& line);  // writes line + "\n" to standard input
  void CloseInput();
  void Signal(int signal);
  // Waits for the program to end: its exit status, or -signal when a signal ended it.
  int Wait();
  // Signal, then Wait.
  int Stop(int signal);
  pid_t pid() const { return pid_; }

 private:
  bool ReadMore();

  pid_t pid_ = -1;
  std::optional<uint64_t> openFiles_;
  int input_ = -1;
  int output_fd_ = -1;
  std::string output_;
  size_t consumed_ = 0;
  bool exited_ = false;
  int status_ = 0;
  std::thread drain_;
};

// The port of an address line "http://HOST:PORT/…" (or https://) (the digits after the host's last
// colon); 0 when there are none.
uint16_t PortOf(std::string_view address);

// Runs `program` to its end with `input` on standard input; the exit status and both
// outputs.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult RunToEnd(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = "");

}  // namespace slothost::room::testing
