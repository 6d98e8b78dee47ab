#include "room/operator/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <boost/asio/post.hpp>

#include "room/base/oplog.h"
#include "room/operator/operator_commands.h"
#include "room/play/room.h"

namespace slothost::room {
namespace {

constexpr size_t kMaxLine = 4096;

// The stop signal that came while a question waited, and the pipe that wakes the wait.
volatile sig_atomic_t stopSignal = 0;
int stopPipe = -1;

void OnStopSignal(int number) {
  const int saved = errno;
  stopSignal = number;
  const char byte = 1;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = write(stopPipe, &byte, 1);
  errno = saved;
}

// For its life, SIGINT and SIGTERM are caught into a pipe that fd() reads; afterwards the
// handlers before it are back, and a signal caught meanwhile is raised again.
class StopWatch {
 public:
  StopWatch() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd_ = ends[0];
    stopPipe = ends[1];
    stopSignal = 0;
    struct sigaction catchIt {};
    catchIt.sa_handler = OnStopSignal;
    sigemptyset(&catchIt.sa_mask);
    sigaction(SIGINT, &catchIt, &previousInt_);
    sigaction(SIGTERM, &catchIt, &previousTerm_);
  }
  ~StopWatch() {
    if (readEnd_ < 0) return;
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    close(readEnd_);
    close(stopPipe);
    stopPipe = -1;
    if (stopSignal != 0) raise(stopSignal);
  }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;
  int fd() const { return readEnd_; }

 private:
  int readEnd_ = -1;
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

}  // namespace

Console::Console(boost::asio::io_context& ioc, LineHandler onLine)
    : ioc_(ioc),
      onLine_(std::move(onLine)),
      input_(std::make_unique<boost::asio::posix::stream_descriptor>(ioc)) {}

Console::~Console() {
  Stop();
}

void Console::Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool Console::Start() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0) return false;
  // A pipe, a socket or this process's own terminal; not /dev/null, a file or a terminal
  // that belongs to another job.
  const bool tty = isatty(STDIN_FILENO);
  if (!(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || tty)) return false;
  if (tty && tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  wasNonBlocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
  boost::system::error_code ec;
  input_->assign(STDIN_FILENO, ec);
  if (ec) return false;
  available_ = true;
  Read();
  return true;
}

void Console::Stop() {
  if (input_ && input_->is_open()) {
    boost::system::error_code ec;
    input_->cancel(ec);
    input_->release();  // standard input stays open for the process
    // Asio made the descriptor non-blocking, and the terminal or pipe is shared with the
    // shell that started the room: hand it back as it was found.
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0 && !wasNonBlocking_) fcntl(STDIN_FILENO, F_SETFL, flags & ~O_NONBLOCK);
  }
  available_ = false;
}

void Console::Read() {
  if (reading_ || !input_->is_open()) return;
  reading_ = true;
  input_->async_read_some(boost::asio::buffer(buffer_),
                          [this](const boost::system::error_code& ec, size_t n) {
                            reading_ = false;
                            if (ec) {
                              if (ec != boost::asio::error::operation_aborted) available_ = false;
                              return;
                            }
                            pending_.append(buffer_, n);
                            TakeLines();
                            if (available_) Read();
                          });
}

std::optional<std::string> Console::PopLine() {
  const size_t nl = pending_.find('\n');
  if (nl == std::string::npos) {
    if (pending_.size() > kMaxLine) pending_.clear();  // a runaway line is dropped
    return std::nullopt;
  }
  std::string line = pending_.substr(0, nl);
  pending_.erase(0, nl + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

bool Console::ReadInput() {
  char chunk[256];
  const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;  // nothing yet: poll again
  if (n <= 0) {
    available_ = false;
    return false;
  }
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

void Console::TakeLines() {
  while (auto line = PopLine()) onLine_(*line);
}

std::optional<std::string> Console::WaitForLine() {
  std::optional<std::string> line = PopLine();
  while (!line) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      available_ = false;
      return std::nullopt;
    }
    if (!ReadInput()) return std::nullopt;
    line = PopLine();
  }
  // Lines typed after this one are commands again.
  if (pending_.find('\n') != std::string::npos) {
    boost::asio::post(ioc_, [this] { TakeLines(); });
  }
  return line;
}

std::optional<bool> Console::AskYesNo(std::string_view caption, std::string_view text) {
  if (!available_) return std::nullopt;
  // A stop signal answers the question No. While the question waits, SIGINT and SIGTERM
  // reach a handler of the console's own, whichever thread they arrive on; once the answer
  // is given the room's handlers are put back and the signal is raised again for them, so
  // the room stops.
  StopWatch watch;
  for (;;) {
    Print(EscapeControl(caption) + ": " + EscapeControl(text) + " (y/n) ");
    std::optional<std::string> line = PopLine();
    while (!line) {
      pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
      if (poll(p, watch.fd() >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        available_ = false;
        return std::nullopt;
      }
      if (watch.fd() >= 0 && (p[1].revents & POLLIN) != 0) {
        Print("\n");
        return false;
      }
      if (!ReadInput()) return std::nullopt;
      line = PopLine();
    }
    std::string a;
    for (char c : *line) {
      if (c != ' ' && c != '\t') a += static_cast<char>(c | 0x20);
    }
    if (a == "y" || a == "yes" || a == "n" || a == "no") {
      // Lines typed after the answer are commands again.
      if (pending_.find('\n') != std::string::npos) {
        boost::asio::post(ioc_, [this] { TakeLines(); });
      }
      return a[0] == 'y';
    }
  }
}

std::optional<std::string> Console::ReadSecret(std::string_view prompt) {
  if (!available_) return std::nullopt;
  Print(prompt);
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::optional<std::string> line = WaitForLine();
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    Print("\n");
  }
  return line;
}

const char kConsoleHelp[] =
    "who                  the players, their states, balances, status texts and the jackpot\n"
    "who NAME             one player's details\n"
    "eject NAME [MINUTES] ask the game to eject a player, kept out for MINUTES\n"
    "                     (default 10; 0 lets the player come back at once)\n"
    "accounts             every account with its last login\n"
    "passwd NAME          set a player's password (typed on the next line) and end the\n"
    "                     account's sessions and connections\n"
    "disable NAME         refuse the player's logins and close their connections\n"
    "enable NAME          let a disabled player log in again\n"
    "credit NAME AMOUNT   add credits (or take them, with a negative AMOUNT); the balance\n"
    "                     stays within 0 and 2147483647\n"
    "history NAME [N]     the player's last N spins, refills and credits by hand, the\n"
    "                     latest first (default 20, at most 500)\n"
    "operator NAME        let the player use the operator's page (/operator)\n"
    "operator --remove NAME\n"
    "                     no longer\n"
    "backup DIR           copy the room's state into the new or empty DIR (relative to the\n"
    "                     data directory) while the room plays\n"
    "quit                 close the room\n";

void RunConsoleCommand(const std::string& line, OperatorTargets& targets, Console* console,
                       const std::function<void()>& quit) {
  const size_t space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  // The last word of "credit NAME AMOUNT": names may hold blanks.
  const size_t last = rest.rfind(' ');
  if (command.empty()) return;
  if (command == "who") {
    const OperatorActions& actions = targets.room.operatorActions();
    Console::Print(rest.empty() ? actions.Who() : actions.WhoIs(rest));
  } else if (command == "eject" && !rest.empty()) {
    // NAME [MINUTES]; a name that itself ends in a number is taken whole when it plays.
    std::string name = rest;
    int minutes = OperatorActions::kEjectMinutes;
    const size_t cut = rest.find_last_of(' ');
    const std::string tail = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    if (!tail.empty() && tail.size() <= 6 &&
        tail.find_first_not_of("0123456789") == std::string::npos &&
        !targets.room.operatorActions().IsPlaying(rest)) {
      name = rest.substr(0, rest.find_last_not_of(' ', cut) + 1);
      minutes = std::stoi(tail);
    }
    Console::Print(targets.room.operatorActions().Eject(name, minutes));
  } else if (command == "accounts" && rest.empty()) {
    Console::Print(AccountsText(targets.accounts.List()));
  } else if (command == "passwd" && !rest.empty()) {
    if (!targets.accounts.Find(rest, nullptr)) {
      Console::Print(PasswdCommand(targets, rest, std::nullopt));
      return;
    }
    std::optional<std::string> password;
    if (console != nullptr) password = console->ReadSecret("New password for " + EscapeControl(rest) + ": ");
    Console::Print(PasswdCommand(targets, rest, password));
  } else if ((command == "disable" || command == "enable") && !rest.empty()) {
    Console::Print(SetDisabledCommand(targets, rest, command == "disable"));
  } else if (command == "credit" && last != std::string::npos && last > 0) {
    Console::Print(CreditCommand(targets, rest.substr(0, last), rest.substr(last + 1)));
  } else if (command == "history" && !rest.empty()) {
    // NAME [N]; a name that itself ends in a number is taken whole when it is an account's.
    std::string name = rest;
    std::string count;
    const std::string tail = last == std::string::npos ? std::string() : rest.substr(last + 1);
    if (!tail.empty() && tail.find_first_not_of("0123456789") == std::string::npos &&
        !targets.accounts.Find(rest, nullptr)) {
      name = rest.substr(0, rest.find_last_not_of(' ', last) + 1);
      count = tail;
    }
    Console::Print(HistoryCommand(targets, name, count));
  } else if (command == "operator" && !rest.empty() && targets.operators != nullptr) {
    const bool remove = rest.rfind("--remove ", 0) == 0;
    Console::Print(OperatorCommand(targets.accounts, *targets.operators, &targets.log,
                                   remove ? rest.substr(9) : rest, remove, "console"));
  } else if (command == "backup" && !rest.empty()) {
    Console::Print(BackupCommand(targets, rest));
  } else if (command == "quit") {
    quit();
  } else if (command == "help") {
    Console::Print(kConsoleHelp);
  } else {
    Console::Print("Unknown command \"" + EscapeControl(line) +
                   "\" (who, eject NAME [MINUTES], accounts, passwd, disable, enable, credit, history,"
                   " operator, backup, quit, help)\n");
  }
}

}  // namespace slothost::room
