/*
 * Reads command lines from standard input and carries them out. Console fills one buffer,
 * pending_, in two ways: asynchronous reads on the event loop pass finished lines to onLine_,
 * while a question or a secret blocks the calling thread and polls the descriptor itself, then
 * posts leftover lines back to the loop. Start() has to succeed first, because questions are
 * turned away while available_ is false. RunConsoleCommand does no reading of its own except
 * through ConsoleIo: it splits a line, checks the word count against a table, and prints what the
 * matching action answers.
 */
#include "room/operator/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include <boost/asio/post.hpp>

#include "room/base/oplog.h"
#include "room/operator/operator_commands.h"
#include "room/operator/stop_watch.h"
#include "room/play/room.h"

namespace slothost::room {
namespace {

// Limits what is kept while no newline has arrived: 4096 pending bytes stay, 4097 are cleared. A
// line that comes in together with its newline is not measured against it.
constexpr size_t kMaxLine = 4096;

}  // namespace

// The descriptor object starts out empty; Start() gives it standard input once that proves usable.
Console::Console(boost::asio::io_context& ioc, LineHandler onLine)
    : ioc_(ioc),
      onLine_(std::move(onLine)),
      input_(std::make_unique<boost::asio::posix::stream_descriptor>(ioc)) {}

// Stop() has to release the descriptor first, since destroying a stream_descriptor that still owns
// it would close standard input.
Console::~Console() {
  Stop();
}

// Flushed at once, so text that doesn't end in a newline is shown too.
void Console::Write(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// False means that standard input can't serve as a console, and nothing is left reading it.
bool Console::Start() {
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0) return false;
  // A pipe, a socket or this process's own terminal; not /dev/null, a file or a terminal
  // that belongs to another job.
  const bool tty = isatty(STDIN_FILENO);
  if (!(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || tty)) return false;
  // A background job that reads its terminal is sent SIGTTIN, which by default would stop the
  // whole process.
  if (tty && tcgetpgrp(STDIN_FILENO) != getpgrp()) return false;
  // Noted before Asio gets the descriptor, so that Stop() can tell a flag that was already set
  // from one Asio added. If the flags can't be read, the input counts as blocking.
  const int flags = fcntl(STDIN_FILENO, F_GETFL);
  wasNonBlocking_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
  boost::system::error_code ec;
  input_->assign(STDIN_FILENO, ec);
  if (ec) return false;
  available_ = true;
  Read();
  return true;
}

// May be called more than once: after release() the descriptor is no longer open, so the
// destructor's call after an explicit one leaves standard input alone.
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
  // One read at a time, because each of them writes into the same buffer_.
  if (reading_ || !input_->is_open()) return;
  reading_ = true;
  input_->async_read_some(boost::asio::buffer(buffer_),
                          [this](const boost::system::error_code& ec, size_t n) {
                            reading_ = false;
                            if (ec) {
                              // An aborted read was cancelled on purpose and says nothing about
                              // the input. Any other error, end of input included, closes the
                              // console for questions too.
                              if (ec != boost::asio::error::operation_aborted) available_ = false;
                              return;
                            }
                            pending_.append(buffer_, n);
                            TakeLines();
                            // Checked again because a command run by TakeLines() may have asked a
                            // question and met the end of input, or may have stopped the console.
                            if (available_) Read();
                          });
}

// Takes the first finished line out of pending_ without its line ending. From "who\r\nqu" it
// returns "who" and leaves "qu" to wait for the rest.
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

// True means keep waiting, not that bytes have arrived. False means the input has ended or failed,
// and the console is marked unavailable.
bool Console::ReadInput() {
  char chunk[256];
  const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
  // Asio leaves the descriptor non-blocking, so a read can come back with EAGAIN even though poll
  // reported input.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;  // nothing yet: poll again
  if (n <= 0) {
    available_ = false;
    return false;
  }
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

// Each line leaves pending_ before its handler runs, so a handler that asks a question finds the
// following line at the front of the buffer.
void Console::TakeLines() {
  while (auto line = PopLine()) onLine_(*line);
}

// Looks in pending_ before polling, since the wanted line may have been read already and poll
// would then wait for input that never comes. Blocks the calling thread without a time limit.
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
    // Bytes already in pending_ wake no read, so something has to come back for them. Posting the
    // call instead of making it here lets the command that wanted this line finish before the next
    // ones run.
    boost::asio::post(ioc_, [this] { TakeLines(); });
  }
  return line;
}

// Returns no value when there is no console or the input ends, so the caller can tell that from a
// No. A line already waiting in pending_ is taken as the answer.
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
      // Without a descriptor from the watch only standard input is polled, and the question works
      // without the signal part.
      if (poll(p, watch.fd() >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        available_ = false;
        return std::nullopt;
      }
      // Tested before the input, so a stop signal wins over an answer that arrives at the same
      // moment.
      if (watch.fd() >= 0 && (p[1].revents & POLLIN) != 0) {
        Print("\n");
        return false;
      }
      if (!ReadInput()) return std::nullopt;
      line = PopLine();
    }
    std::string a;
    for (char c : *line) {
      // Drops blanks anywhere in the line and sets the bit that turns an ASCII capital into its
      // small letter: 'Y' is 0x59 and becomes 0x79, 'y'. So " Yes " is compared as "yes".
      if (c != ' ' && c != '\t') a += static_cast<char>(c | 0x20);
    }
    // Anything else, an empty line included, falls through and the question is printed again.
    if (a == "y" || a == "yes" || a == "n" || a == "no") {
      // Lines typed after the answer are commands again.
      if (pending_.find('\n') != std::string::npos) {
        boost::asio::post(ioc_, [this] { TakeLines(); });
      }
      return a[0] == 'y';
    }
  }
}

// Returns no value when the console is unavailable or the input ends before a line is complete. A
// pipe or socket echoes nothing, so the terminal settings matter only for a tty.
std::optional<std::string> Console::ReadSecret(std::string_view prompt) {
  if (!available_) return std::nullopt;
  Print(prompt);
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  if (tty && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH waits until the prompt is out and discards typed characters the process has not
    // read yet. Lines already in pending_ are not affected.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::optional<std::string> line = WaitForLine();
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // With echo off the Enter key doesn't move the cursor, so the line is ended here.
    Print("\n");
  }
  return line;
}

// The last entry stops after "quit" on purpose: the help command appends io.QuitMeaning(), because
// what quitting does depends on where the console runs.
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
    "quit                 ";

// Splits at spaces and tabs outside quotes: eject "Mia Lee" 5 gives three words. Quotes may begin
// or end inside a word, so a"b c"d is the single word ab cd, and "" is an empty word. A blank line
// gives an empty list, and only an open quote is an error.
std::optional<std::vector<std::string>> SplitConsoleWords(std::string_view line,
                                                          std::string* error) {
  std::vector<std::string> words;
  size_t i = 0;
  const auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
  for (;;) {
    while (i < line.size() && blank(i)) ++i;
    if (i == line.size()) return words;
    std::string word;
    while (i < line.size() && !blank(i)) {
      if (line[i] != '"') {
        word += line[i++];
        continue;
      }
      for (++i;; ++i) {
        if (i == line.size()) {
          *error = "A quote is left open: a name with blanks is written \"Mia Lee\"";
          return std::nullopt;
        }
        if (line[i] == '"') break;
        // Inside quotes a backslash escapes just a quote or another backslash; before other
        // characters it stays as typed. Outside quotes it has no special meaning.
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
          ++i;
        }
        word += line[i];
      }
      // Steps over the closing quote and stays in the same word, which ends only at a blank or at
      // the end of the line.
      ++i;
    }
    words.push_back(std::move(word));
  }
}

// The reverse of SplitConsoleWords: splitting the result gives the word back. An empty word has to
// be quoted or it would vanish from the line, and a"b becomes "a\"b".
std::string QuoteConsoleWord(std::string_view word) {
  if (!word.empty() && word.find_first_of(" \t\"\\") == std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

namespace {

// A console command: its name, its usage after the name, and how many words follow it.
struct CommandForm {
  const char* name;
  const char* usage;
  // Both bounds are inclusive and don't count the command itself, so eject takes one or two words.
  size_t least;
  size_t most;
};

// A new command needs a row here and a branch in RunConsoleCommand. With the row alone it would
// land in the last branch, which prints the help text.
constexpr CommandForm kForms[] = {
    {"who", " [NAME]", 0, 1},          {"eject", " NAME [MINUTES]", 1, 2},
    {"accounts", "", 0, 0},            {"passwd", " NAME", 1, 1},
    {"disable", " NAME", 1, 1},        {"enable", " NAME", 1, 1},
    {"credit", " NAME AMOUNT", 2, 2},  {"history", " NAME [N]", 1, 2},
    {"operator", " [--remove] NAME", 1, 2}, {"backup", " DIR", 1, 1},
    {"quit", "", 0, 0},                {"help", "", 0, 0},
};

// Signs, blanks and empty text are refused. The length limit keeps a later std::stoi within range:
// six digits reach 999999 at most.
bool AllDigits(const std::string& text, size_t most) {
  return !text.empty() && text.size() <= most &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Returns 0 when the command worked or the line was blank, kCommandBadInput for a line that can't
// be understood, and otherwise the status of the command. The word count is settled against the
// table before any branch runs, so the branches can index args up to the row's least.
int RunConsoleCommand(const std::string& line, OperatorTargets& targets, ConsoleIo& io,
                      const std::function<void()>& quit) {
  std::string error;
  const auto words = SplitConsoleWords(line, &error);
  if (!words) {
    io.Print(error + "\n");
    return kCommandBadInput;
  }
  if (words->empty()) return 0;
  const std::string& command = words->front();
  const auto form = std::find_if(std::begin(kForms), std::end(kForms),
                                 [&](const CommandForm& f) { return command == f.name; });
  if (form == std::end(kForms)) {
    io.Print("Unknown command \"" + EscapeControl(command) +
             "\" (who, eject NAME [MINUTES], accounts, passwd, disable, enable, credit, history,"
             " operator, backup, quit, help)\n");
    return kCommandBadInput;
  }
  const std::vector<std::string> args(words->begin() + 1, words->end());
  const auto refuse = [&](const std::string& why) {
    io.Print(why + " (usage: " + form->name + form->usage + ")\n");
    return kCommandBadInput;
  };
  if (args.size() > form->most) {
    // "eject mallory jones 60": which words are the name is not for the room to guess.
    return refuse("Too many words: a name with blanks is quoted, as in \"Mia Lee\"");
  }
  if (args.size() < form->least) return refuse("Missing words");
  const std::string name = args.empty() ? std::string() : args[0];
  // What the room's actions answer, with the status of a command line.
  const auto print = [&io](const OperatorActions::Answer& answer) {
    io.Print(answer.text);
    return answer.done ? 0 : kCommandFailed;
  };
  if (command == "who") {
    const OperatorActions& actions = targets.room.operatorActions();
    if (!args.empty()) return print(actions.WhoIs(name));
    io.Print(actions.Who());
  } else if (command == "eject") {
    int minutes = OperatorActions::kEjectMinutes;
    if (args.size() == 2) {
      if (!AllDigits(args[1], 6)) {
        return refuse("Minutes are a whole number; a name with blanks is quoted, as in \"Mia Lee\"");
      }
      minutes = std::stoi(args[1]);
    }
    return print(targets.room.operatorActions().Eject(name, minutes));
  } else if (command == "accounts") {
    io.Print(AccountsText(targets.accounts.List()));
  } else if (command == "passwd") {
    std::optional<std::string> password;
    // The secret is asked for only when the account exists. For an unknown name PasswdCommand is
    // called without a password and its answer is printed like any other.
    if (targets.accounts.Find(name, nullptr)) {
      password = io.ReadSecret("New password for " + EscapeControl(name) + ": ");
    }
    const CommandAnswer answer = PasswdCommand(targets, name, password);
    io.Print(answer.text);
    return answer.status;
  } else if (command == "disable" || command == "enable") {
    const CommandAnswer answer = SetDisabledCommand(targets, name, command == "disable");
    io.Print(answer.text);
    return answer.status;
  } else if (command == "credit") {
    const CommandAnswer answer = CreditCommand(targets, name, args[1]);
    io.Print(answer.text);
    return answer.status;
  } else if (command == "history") {
    const CommandAnswer answer = HistoryCommand(targets, name, args.size() == 2 ? args[1] : "");
    io.Print(answer.text);
    return answer.status;
  } else if (command == "operator") {
    // Two words are allowed only for the option: "operator --remove Ann" removes Ann, while
    // "operator Mia Lee" is refused as an unquoted name. The name is the last word in both forms,
    // hence args.back() below.
    const bool remove = args.size() == 2;
    if (remove && args[0] != "--remove") {
      return refuse("Too many words: a name with blanks is quoted, as in \"Mia Lee\"");
    }
    // The operators are an optional pointer, unlike the accounts and the log, so it has to be
    // tested before it is dereferenced.
    if (targets.operators == nullptr) {
      io.Print("This room keeps no operators\n");
      return kCommandFailed;
    }
    const CommandAnswer answer = OperatorCommand(targets.accounts, *targets.operators,
                                                 &targets.log, args.back(), remove, "console");
    io.Print(answer.text);
    return answer.status;
  } else if (command == "backup") {
    const CommandAnswer answer = BackupCommand(targets, name);
    io.Print(answer.text);
    return answer.status;
  } else if (command == "quit") {
    // Only calls the given function; the status 0 is still returned to the caller afterwards.
    quit();
  } else {
    io.Print(std::string(kConsoleHelp) + io.QuitMeaning() +
             "\nA name with blanks is quoted: eject \"Mia Lee\" 5\n");
  }
  return 0;
}

}  // namespace slothost::room
