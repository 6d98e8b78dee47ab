// The operator's console commands, and the console on standard input and output. Lines are
// read asynchronously on the room thread; the Yes/No prompt of the module's message box reads
// its answer synchronously, holding the room thread until the operator answers, as the
// original host's dialog did. The consoles attached over the control socket
// (control_socket.h) run the same commands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace slothost::room {

struct OperatorTargets;

// Where a console command prints and asks: the terminal of the room (Console) or a console
// attached over the control socket.
class ConsoleIo {
 public:
  virtual ~ConsoleIo() = default;
  virtual void Print(std::string_view text) = 0;
  // Shows "caption: text (y/n)" and waits for the answer; nullopt when nobody can answer.
  virtual std::optional<bool> AskYesNo(std::string_view caption, std::string_view text) = 0;
  // Shows `prompt` and waits for a line that is not echoed; nullopt when none comes.
  virtual std::optional<std::string> ReadSecret(std::string_view prompt) = 0;
  // What "quit" does here, for "help".
  virtual const char* QuitMeaning() const { return "close the room"; }
};

// The console's commands and what each does, for "help", up to the name "quit" whose meaning
// the console gives (ConsoleIo::QuitMeaning).
extern const char kConsoleHelp[];

// Splits a console line into words: blanks separate them, and double quotes hold blanks
// within one ("mallory 60" is one word; within quotes \" and \\ stand for " and \). nullopt
// with a reason in `error` for a quote left open.
std::optional<std::vector<std::string>> SplitConsoleWords(std::string_view line,
                                                          std::string* error);
// The word as a console line spells it: quoted when it holds a blank, a quote or a
// backslash, or is empty.
std::string QuoteConsoleWord(std::string_view word);

// Carries out one line of the operator's (see kConsoleHelp), printing to `io` and asking
// there: "quit" calls `quit`, "passwd NAME" reads the password as a secret from `io`. A
// command with more words than it takes is refused (a name with blanks is quoted), and so is
// an unknown one, with the list of commands. An empty line does nothing. Returns the status
// of the command (0, kCommandFailed, kCommandBadInput).
int RunConsoleCommand(const std::string& line, OperatorTargets& targets, ConsoleIo& io,
                      const std::function<void()>& quit);

class Console : public ConsoleIo {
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
  std::optional<bool> AskYesNo(std::string_view caption, std::string_view text) override;

  // Shows `prompt` and waits for a line, without echoing it on a terminal. nullopt when no
  // console is there or input ends first.
  std::optional<std::string> ReadSecret(std::string_view prompt) override;

  void Print(std::string_view text) override { Write(text); }
  // Writes `text` to standard output and flushes it.
  static void Write(std::string_view text);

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
