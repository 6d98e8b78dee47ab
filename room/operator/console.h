// The operator's console on standard input and output. Lines are read asynchronously on the
// room thread; the Yes/No prompt of the module's message box reads its answer synchronously,
// holding the room thread until the operator answers, as the original host's dialog did.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace slothost::room {

struct OperatorTargets;
class Console;

// The console's commands and what each does, for "help".
extern const char kConsoleHelp[];

// Carries out one line the operator typed (see kConsoleHelp); "quit" calls `quit`, and
// "passwd NAME" reads the password from the next line of `console` (none when it is null).
// Anything else is answered with the list of commands. An empty line does nothing.
void RunConsoleCommand(const std::string& line, OperatorTargets& targets, Console* console,
                       const std::function<void()>& quit);

class Console {
 public:
  using LineHandler = std::function<void(const std::string&)>;
  Console(boost::asio::io_context& ioc, LineHandler onLine);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Starts reading standard input. False when there is none to read (closed, /dev/null, a
  // regular file, or a terminal this process does not own).
  bool Start();
  // Whether an operator can still answer: standard input is open and has not ended.
  bool available() const { return available_; }
  // Stops reading (at shutdown).
  void Stop();

  // Shows "caption: text (y/n)" and waits for an answer line. nullopt when no console is
  // there or input ends first; false (No) when SIGINT or SIGTERM arrives first, the signal
  // then left for the room's handler.
  std::optional<bool> AskYesNo(std::string_view caption, std::string_view text);

  // Shows `prompt` and waits for a line, without echoing it on a terminal. nullopt when no
  // console is there or input ends first.
  std::optional<std::string> ReadSecret(std::string_view prompt);

  // Writes `text` to standard output and flushes it.
  static void Print(std::string_view text);

 private:
  void Read();
  void TakeLines();
  // The next complete line already read, if any.
  std::optional<std::string> PopLine();
  // Adds what standard input holds to the pending text; false once the input has ended or
  // failed (the console is then no longer available).
  bool ReadInput();
  // Waits (holding the room thread) for the next complete line; nullopt when input ends.
  std::optional<std::string> WaitForLine();

  boost::asio::io_context& ioc_;
  LineHandler onLine_;
  std::unique_ptr<boost::asio::posix::stream_descriptor> input_;
  std::string pending_;
  char buffer_[1024];
  bool available_ = false;
  bool reading_ = false;
  bool wasNonBlocking_ = false;
};

}  // namespace slothost::room
