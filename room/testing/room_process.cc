/*
 * Runs a program as a child process and talks to it through pipes. RoomProcess keeps a
 * long-running one: Start forks it, ReadMore adds what it prints to output_, and the two waiting
 * calls search that text from consumed_ on, so each match is used once. Wait reaps the child,
 * records its status and joins the draining thread, after which Start may be called again.
 * RunToEnd does the whole round for a short program in one call.
 */
#include "room/testing/room_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace slothost::room::testing {
namespace {

// Longest wait for output: only a hung program reaches it.
constexpr int kOutputLimitMs = 60000;

// The pointers lead into `program` and `args`, so both must outlive the result and stay unchanged.
// exec needs the closing null to find the end of the list.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Exit codes are 0 to 255 and signals become negative, so the two never collide: exit(3) gives 3,
// a death by SIGKILL gives -9. -1000 stands for neither.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

// End of file comes only when every write end of a pipe is closed, so the caller closes its own
// copy first.
std::string ReadAll(int fd) {
  std::string out;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

RoomProcess::~RoomProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    // Besides reaping the child, this joins the draining thread, which must happen before its
    // descriptor is closed and before the std::thread is destroyed.
    Wait();
  }
  if (input_ >= 0) close(input_);
  if (output_fd_ >= 0) close(output_fd_);
}

bool RoomProcess::Start(const std::string& program, const std::vector<std::string>& args,
                        bool console, const std::string& stderrPath,
                        const std::vector<std::string>* environment) {
  // A process may be started again once its program has ended.
  if (pid_ > 0 && !exited_) Stop(SIGKILL);
  CloseInput();
  if (output_fd_ >= 0) close(output_fd_);
  output_fd_ = -1;
  output_.clear();
  consumed_ = 0;
  exited_ = false;
  status_ = 0;
  int in[2], out[2];
  // O_CLOEXEC keeps the original pipe ends out of the program; only the dup2 copies survive exec.
  // If the child kept the write end of its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  // The suite runs the room with each size of the socket pool it is given.
  std::vector<std::string> words;
  if (const char* threads = std::getenv("SLOTROOM_TEST_THREADS")) {
    words = {"--set", std::string("THREADS=") + threads};
  }
  words.insert(words.end(), args.begin(), args.end());
  // The argument and environment lists are built before the fork, which leaves the child only
  // system calls to make before exec.
  auto argv = Argv(program, words);
  std::vector<char*> envp;
  if (environment != nullptr) {
    for (const std::string& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    int input = in[0];
    if (!console) input = open("/dev/null", O_RDONLY);
    dup2(input, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // If the file cannot be opened, the child keeps the standard error it inherited.
    if (err >= 0) dup2(err, STDERR_FILENO);
    if (openFiles_) {
      // Applied in the child, so the test's own limit is untouched. Exit status 126 marks a
      // failure here, 127 a failed exec.
      const rlimit files{static_cast<rlim_t>(*openFiles_), static_cast<rlim_t>(*openFiles_)};
      if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(126);
    }
    if (environment != nullptr) {
      execve(program.c_str(), argv.data(), envp.data());
    } else {
      execv(program.c_str(), argv.data());
    }
    _exit(127);
  }
  close(in[0]);
  // Without closing this copy, reading the output would never reach its end when the program
  // exits.
  close(out[1]);
  input_ = in[1];
  output_fd_ = out[0];
  if (!console) CloseInput();
  return true;
}

bool RoomProcess::ReadMore() {
  pollfd p{output_fd_, POLLIN, 0};
  for (;;) {
    const int r = poll(&p, 1, kOutputLimitMs);
    if (r < 0 && errno == EINTR) continue;
    // A time-out (0) and an error both count as no more output. When the program closes its end,
    // poll wakes as well and the read below returns 0.
    if (r <= 0) return false;
    break;
  }
  char chunk[4096];
  const ssize_t n = read(output_fd_, chunk, sizeof chunk);
  if (n <= 0) return false;
  output_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> RoomProcess::WaitForAddress() {
  for (;;) {
    size_t start = consumed_;
    for (;;) {
      const size_t nl = output_.find('\n', start);
      if (nl == std::string::npos) break;
      const std::string line = output_.substr(start, nl - start);
      start = nl + 1;
      consumed_ = start;
      if (line.rfind("http://", 0) == 0 || line.rfind("https://", 0) == 0) return line;
    }
    if (!ReadMore()) return std::nullopt;
  }
}

bool RoomProcess::WaitForOutput(const std::string& text) {
  for (;;) {
    const size_t at = output_.find(text, consumed_);
    if (at != std::string::npos) {
      // The next search starts right behind the match, so waiting for a word and then for "\n"
      // finds the end of that same line.
      consumed_ = at + text.size();
      return true;
    }
    if (!ReadMore()) return false;
  }
}

void RoomProcess::DrainOutput() {
  if (drain_.joinable() || output_fd_ < 0) return;
  // The descriptor is captured by value, so the thread touches no member. After this the waiting
  // calls should not be used, since two readers would split the output between them.
  drain_ = std::thread([fd = output_fd_] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
  });
}

void RoomProcess::Type(const std::string& line) {
  const std::string text = line + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(input_, text.data() + done, text.size() - done);
    // A pipe may take only part of the text, so `done` advances by what was written and an
    // interrupted call is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void RoomProcess::CloseInput() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

void RoomProcess::Signal(int signal) {
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

int RoomProcess::Wait() {
  // A child can be reaped only once, so later calls return the saved status. exited_ also keeps
  // Signal from reaching a pid the system may have given to another process.
  if (exited_) return status_;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1000;
  }
  exited_ = true;
  status_ = DecodeStatus(status);
  if (drain_.joinable()) drain_.join();  // the pipe ends with the program
  return status_;
}

int RoomProcess::Stop(int signal) {
  Signal(signal);
  return Wait();
}

uint16_t PortOf(std::string_view address) {
  const size_t start = address.starts_with("http://")    ? 7
                      : address.starts_with("https://") ? 8
                                                        : 0;
  if (start == 0) return 0;
  const std::string_view hostPort = address.substr(start, address.find('/', start) - start);
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return 0;
  unsigned port = 0;
  for (char c : hostPort.substr(colon + 1)) {
    // Testing the range before multiplying keeps the value at 655359 or less, so it cannot
    // overflow however many digits follow.
    if (c < '0' || c > '9' || port > 0xffff) return 0;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  return port > 0xffff ? 0 : static_cast<uint16_t>(port);
}

RunResult RunToEnd(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input) {
  RunResult result;
  char errPath[] = "/tmp/slotroom-errXXXXXX";
  const int errFd = mkstemp(errPath);
  int in[2], out[2];
  if (errFd < 0 || pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return result;
  auto argv = Argv(program, args);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // Standard error goes to a file, so reading standard output to its end below cannot deadlock
    // on a second full pipe.
    dup2(errFd, STDERR_FILENO);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // Inputs are a few bytes: they fit the pipe without waiting for the reader.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) result.err = "write failed";
  // Closing the write end gives the program its end of input; one that reads to the end would
  // otherwise never finish.
  close(in[1]);
  result.out = ReadAll(out[0]);
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = DecodeStatus(status);
  // The child's descriptor is a duplicate sharing this file offset, which its writes have moved to
  // the end.
  lseek(errFd, 0, SEEK_SET);
  result.err += ReadAll(errFd);
  close(errFd);
  unlink(errPath);
  return result;
}

}  // namespace slothost::room::testing
