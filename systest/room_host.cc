#include "systest/room_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace slothost::systest {

namespace {

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

// The environment of a room under test. In the sanitizer build the room's own leak check
// is left to the room's end-to-end tests: these tests run a room with a thousand
// connections, where the leak checker's stop-the-world tracer has been seen to crash at
// exit, which would fail a run whose rooms did everything right.
std::vector<std::string> RoomEnvironment() {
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

}  // namespace

RoomHost::~RoomHost() {
  if (pid_ > 0) Stop(SIGKILL);
}

uint16_t RoomHost::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& stderrPath) {
  output_.clear();
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return 0;
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = RoomEnvironment();
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || err < 0) _exit(127);
    dup2(in, STDIN_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    return 0;
  }
  pid_ = pid;
  out_ = pipeFds[0];

  uint16_t port = 0;
  std::string line;
  char c;
  for (;;) {
    const ssize_t n = read(out_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output_ += c;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.rfind("http://", 0) == 0) {
      // http://HOST:PORT/…: the digits after the host's last colon.
      const size_t hostEnd = line.find('/', 7);
      const std::string hostPort =
          line.substr(7, hostEnd == std::string::npos ? hostEnd : hostEnd - 7);
      port = static_cast<uint16_t>(std::atoi(hostPort.c_str() + hostPort.rfind(':') + 1));
      break;
    }
    line.clear();
  }
  drain_ = std::thread([fd = out_] {
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
  });
  if (port == 0) Stop(SIGKILL);
  return port;
}

int RoomHost::Stop(int signal) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  const int status = WaitFor(pid_);
  pid_ = -1;
  if (drain_.joinable()) drain_.join();  // the pipe ends with the program
  if (out_ >= 0) close(out_);
  out_ = -1;
  return status;
}

}  // namespace slothost::systest
