#include "room/operator/console_client.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <editline/readline.h>

#include "room/operator/control_records.h"

namespace slothost::room {
namespace {

void Out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Reads the room's records from the socket.
class RecordReader {
 public:
  explicit RecordReader(int fd) : fd_(fd) {}
  // The next record; false when the room closed the connection or broke the framing.
  bool Next(std::string* kind, std::string* text) {
    size_t nl;
    while ((nl = buffer_.find('\n')) == std::string::npos) {
      if (buffer_.size() > kMaxControlLine || !Fill()) return false;
    }
    const std::string header = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    const size_t space = header.find(' ');
    if (space == std::string::npos) return false;
    *kind = header.substr(0, space);
    size_t length = 0;
    const char* digits = header.data() + space + 1;
    const auto [at, ec] = std::from_chars(digits, header.data() + header.size(), length);
    if (ec != std::errc() || at != header.data() + header.size() || length > kMaxControlRecord) {
      return false;
    }
    while (buffer_.size() < length) {
      if (!Fill()) return false;
    }
    *text = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return true;
  }

 private:
  bool Fill() {
    char chunk[65536];
    for (;;) {
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
      return true;
    }
  }

  int fd_;
  std::string buffer_;
};

bool SendLine(int fd, std::string line) {
  line += '\n';
  size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// One line of standard input, read a byte at a time so that nothing after it is taken from
// whoever reads next; nullopt at its end.
std::optional<std::string> ReadInputLine() {
  std::string line;
  for (;;) {
    char c;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (c == '\n') break;
    if (line.size() < kMaxControlLine) line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A line typed without echo on a terminal.
std::optional<std::string> ReadSecretLine(const std::string& prompt) {
  Out(prompt);
  const bool tty = isatty(STDIN_FILENO);
  termios saved{};
  const bool quiet = tty && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (quiet) {
    termios noEcho = saved;
    noEcho.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
  }
  std::optional<std::string> line = ReadInputLine();
  if (quiet) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    Out("\n");
  }
  return line;
}

// A line of the terminal with editing, or of standard input shown after its prompt.
std::optional<std::string> ReadEditedLine(const std::string& prompt, bool remember) {
  if (!isatty(STDIN_FILENO)) {
    Out(prompt);
    return ReadInputLine();
  }
  char* typed = readline(prompt.c_str());
  if (typed == nullptr) {
    Out("\n");
    return std::nullopt;
  }
  std::string line = typed;
  std::free(typed);
  if (remember && line.find_first_not_of(" \t") != std::string::npos) add_history(line.c_str());
  return line;
}

enum class Outcome { kDone, kDetached, kLost };

// Reads the records of one command until it ends, answering its questions with `answer`;
// the command's status in `status`. What it prints is shown at once, or kept in `held`.
template <typename Answer>
Outcome FollowCommand(RecordReader& reader, int fd, Answer answer, int* status,
                      std::string* held = nullptr) {
  std::string kind, text;
  while (reader.Next(&kind, &text)) {
    if (kind == "text") {
      if (held != nullptr) {
        *held += text;
      } else {
        Out(text);
      }
    } else if (kind == "ask" || kind == "secret") {
      const std::optional<std::string> line = answer(kind == "secret", text);
      // None: the console sends no more, and the room takes it that no answer comes.
      if (!line) {
        shutdown(fd, SHUT_WR);
      } else if (!SendLine(fd, *line)) {
        return Outcome::kLost;
      }
    } else if (kind == "done") {
      *status = std::atoi(text.c_str());
      return Outcome::kDone;
    } else if (kind == "bye") {
      Out(text);
      return Outcome::kDetached;
    }
  }
  return Outcome::kLost;
}

// The room's first record: welcome, or why it refused; false for the latter.
bool Admitted(RecordReader& reader, std::string* greeting) {
  std::string kind;
  if (!reader.Next(&kind, greeting)) {
    std::fputs("slotroom: the room closed the control socket\n", stderr);
    return false;
  }
  if (kind == "welcome") return true;
  std::fprintf(stderr, "slotroom: %s", greeting->c_str());
  return false;
}

}  // namespace

int ConnectToRoom(const std::filesystem::path& dataDir, bool* noRoom, std::string* error) {
  *noRoom = false;
  std::string path = (dataDir / kControlSocketName).string();
  // A long path is reached through a descriptor of the directory.
  int dirFd = -1;
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    dirFd = open(dataDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      *noRoom = errno == ENOENT;
      *error = "cannot open " + dataDir.string() + ": " + std::strerror(errno);
      return -1;
    }
    path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + kControlSocketName;
  }
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int failure = fd < 0 ? errno : 0;
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failure = errno;
  }
  if (dirFd >= 0) close(dirFd);
  if (failure == 0) return fd;
  if (fd >= 0) close(fd);
  *noRoom = failure == ENOENT || failure == ECONNREFUSED;
  *error = "cannot reach the room's control socket " + (dataDir / kControlSocketName).string() +
           ": " + std::strerror(failure);
  return -1;
}

int AttachConsole(int fd) {
  RecordReader reader(fd);
  std::string greeting;
  if (!Admitted(reader, &greeting)) {
    close(fd);
    return 1;
  }
  Out(greeting);
  const bool tty = isatty(STDIN_FILENO);
  std::string historyFile;
  if (const char* home = std::getenv("HOME"); tty && home != nullptr && *home != '\0') {
    historyFile = std::string(home) + "/.slotroom_history";
    using_history();
    stifle_history(1000);
    read_history(historyFile.c_str());
  }
  const auto answer = [](bool secret, const std::string& prompt) {
    return secret ? ReadSecretLine(prompt) : ReadEditedLine(prompt, false);
  };
  int exitStatus = 0;
  for (;;) {
    const std::optional<std::string> line = ReadEditedLine(tty ? "slotroom> " : "", true);
    if (!line) break;  // end of input: detach
    if (line->find_first_not_of(" \t") == std::string::npos) continue;
    if (!SendLine(fd, *line)) {
      exitStatus = 1;
      break;
    }
    int status = 0;
    const Outcome outcome = FollowCommand(reader, fd, answer, &status);
    if (outcome == Outcome::kDetached) break;
    if (outcome == Outcome::kLost) {
      std::fputs("slotroom: the room closed the console\n", stderr);
      exitStatus = 1;
      break;
    }
  }
  if (!historyFile.empty()) write_history(historyFile.c_str());
  close(fd);
  return exitStatus;
}

int RunRoomCommand(int fd, const std::string& line) {
  RecordReader reader(fd);
  std::string greeting;
  int status = 1;
  if (Admitted(reader, &greeting) && SendLine(fd, line)) {
    const auto answer = [](bool secret, const std::string& prompt) {
      return secret ? ReadSecretLine(prompt) : ReadEditedLine(prompt, false);
    };
    // The answer of a command that was not done goes to standard error, as the command
    // line's own failures do.
    std::string held;
    if (FollowCommand(reader, fd, answer, &status, &held) == Outcome::kLost) {
      std::fputs("slotroom: the room closed the control socket\n", stderr);
      status = 1;
    }
    if (status == 0) {
      Out(held);
    } else if (!held.empty()) {
      std::fprintf(stderr, "slotroom: %s", held.c_str());
    }
  }
  close(fd);
  return status;
}

}  // namespace slothost::room
